// Reading CSV text for the shell's .import: RFC 4180 records (fields
// separated by commas, records by CR LF, LF or CR, fields in double quotes
// holding commas, line breaks and doubled quotes), in UTF-8 with an
// optional byte order mark. An empty unquoted field is NULL; a quoted
// empty field is the empty text.
//
// A file is read through before anything is imported, so a text that is
// refused changes nothing; TCsvFileReader reads it a block at a time, so an
// import of any size holds one record in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vrx::shell {

struct TCsvRecord {
  int64_t line = 0;  // line the record starts on, from 1
  std::vector<std::optional<std::string>> fields;
};

// A text that is not CSV: the line (from 1) and what is wrong there.
class ECsvError : public std::runtime_error {
 public:
  ECsvError(int64_t line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int64_t Line() const { return line_; }

 private:
  int64_t line_;
};

// The records of `text`, fields separated by `separator` (a comma unless
// the shell's .separator says otherwise; never a quote or a line break).
// Raises ECsvError for bytes that are not UTF-8, a quote inside an
// unquoted field, text after a closing quote and a quoted field the text
// ends in. A line break at the end of the text ends the last record and
// starts none.
std::vector<TCsvRecord> ParseCsv(std::string_view text, char separator = ',');

// The ParseCsv check of UTF-8 for a whole file, read a block at a time:
// ECsvError "the text is not UTF-8" for the first line that is not.
// std::runtime_error "cannot read FILE" or "FILE is a directory".
void CheckCsvFileUtf8(const std::string& fileName);

// The records of a CSV file one at a time, by the rules of ParseCsv (the
// UTF-8 check is CheckCsvFileUtf8's), holding one block of the file.
class TCsvFileReader {
 public:
  // Throws std::runtime_error "cannot read FILE" or "FILE is a directory".
  TCsvFileReader(const std::string& fileName, char separator = ',');
  ~TCsvFileReader();
  TCsvFileReader(const TCsvFileReader&) = delete;
  TCsvFileReader& operator=(const TCsvFileReader&) = delete;
  // The next record; false at the end of the file. ECsvError as ParseCsv.
  bool Next(TCsvRecord& record);

 private:
  class Source;
  std::unique_ptr<Source> source_;
  char separator_;
  int64_t line_ = 1;
};

}  // namespace vrx::shell
