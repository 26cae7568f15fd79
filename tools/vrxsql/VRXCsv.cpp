#include "tools/vrxsql/VRXCsv.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vrx::shell {

namespace {

// Checks UTF-8 sequence by sequence, in pieces of a text that may arrive in
// blocks: a sequence cut at the end of a block waits for the next one.
class Utf8Checker {
 public:
  // Checks `text` after what came before; false at the first byte that does
  // not belong to a well-formed sequence (no overlong forms, no surrogates,
  // nothing past U+10FFFF), whose line Line() then gives. `last`: nothing
  // follows.
  bool Feed(std::string_view text, bool last) {
    carry_.append(text);
    const auto* p = reinterpret_cast<const unsigned char*>(carry_.data());
    const size_t n = carry_.size();
    size_t i = 0;
    while (i < n) {
      const unsigned char c = p[i];
      if (c < 0x80) {
        if (c == '\n') ++line_;
        ++i;
        continue;
      }
      int length = 0;
      unsigned char low = 0x80;
      unsigned char high = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
      } else {
        return false;
      }
      if (i + static_cast<size_t>(length) > n) {
        if (last) return false;
        break;  // the rest of the sequence is in the next block
      }
      if (p[i + 1] < low || p[i + 1] > high) return false;
      for (int k = 2; k < length; ++k)
        if ((p[i + static_cast<size_t>(k)] & 0xC0) != 0x80) return false;
      i += static_cast<size_t>(length);
    }
    carry_.erase(0, i);
    return true;
  }
  int64_t Line() const { return line_; }

 private:
  std::string carry_;
  int64_t line_ = 1;
};

// The line of the first byte that is not UTF-8; 0 when the text is UTF-8.
int64_t FirstNonUtf8Line(std::string_view text) {
  Utf8Checker checker;
  return checker.Feed(text, true) ? 0 : checker.Line();
}

// The text of a string, for the parser.
class StringSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  bool AtEnd() { return i_ >= text_.size(); }
  char Peek() { return text_[i_]; }
  void Skip() { ++i_; }
  // Appends characters up to the next of `stops` (or the end) to `out`.
  template <typename Stop>
  void TakeUntil(std::string& out, Stop stop) {
    const size_t start = i_;
    while (i_ < text_.size() && !stop(text_[i_])) ++i_;
    out.append(text_.substr(start, i_ - start));
  }

 private:
  std::string_view text_;
  size_t i_ = 0;
};

// One record from `source` (not at its end), the rules of ParseCsv.
// `line`: the line the record starts on; moved on past it.
template <typename Source>
void ParseRecord(Source& source, char separator, int64_t& line, TCsvRecord& record) {
  record.line = line;
  record.fields.clear();
  for (;;) {
    if (!source.AtEnd() && source.Peek() == '"') {
      const int64_t opened = line;
      std::string value;
      source.Skip();
      for (;;) {
        if (source.AtEnd()) throw ECsvError(opened, "the quoted field is not closed");
        const char c = source.Peek();
        source.Skip();
        if (c == '"') {
          if (!source.AtEnd() && source.Peek() == '"') {
            value += '"';
            source.Skip();
            continue;
          }
          break;
        }
        if (c == '\n' || (c == '\r' && (source.AtEnd() || source.Peek() != '\n'))) ++line;
        value += c;
      }
      if (!source.AtEnd() && source.Peek() != separator && source.Peek() != '\r' &&
          source.Peek() != '\n')
        throw ECsvError(line, "text after the closing quote of a field");
      record.fields.emplace_back(std::move(value));
    } else {
      std::string value;
      source.TakeUntil(value, [separator](char c) {
        return c == separator || c == '\r' || c == '\n' || c == '"';
      });
      if (!source.AtEnd() && source.Peek() == '"')
        throw ECsvError(line, "a quote inside an unquoted field");
      if (value.empty())
        record.fields.emplace_back(std::nullopt);
      else
        record.fields.emplace_back(std::move(value));
    }
    if (!source.AtEnd() && source.Peek() == separator) {
      source.Skip();
      continue;
    }
    // A line break ends the record: CR LF, LF or CR.
    if (!source.AtEnd() && source.Peek() == '\r') {
      source.Skip();
      if (!source.AtEnd() && source.Peek() == '\n') source.Skip();
      ++line;
    } else if (!source.AtEnd() && source.Peek() == '\n') {
      source.Skip();
      ++line;
    }
    return;
  }
}

}  // namespace

std::vector<TCsvRecord> ParseCsv(std::string_view text, char separator) {
  if (const int64_t bad = FirstNonUtf8Line(text); bad != 0)
    throw ECsvError(bad, "the text is not UTF-8");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<TCsvRecord> records;
  StringSource source(text);
  int64_t line = 1;
  while (!source.AtEnd()) {
    TCsvRecord record;
    ParseRecord(source, separator, line, record);
    records.push_back(std::move(record));
  }
  return records;
}

// --- files ------------------------------------------------------------------------

namespace {
constexpr size_t kBlockSize = 1 << 20;

std::ifstream OpenCsvFile(const std::string& fileName) {
  std::error_code error;
  if (std::filesystem::is_directory(fileName, error))
    throw std::runtime_error(fileName + " is a directory");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + fileName);
  return in;
}
}  // namespace

void CheckCsvFileUtf8(const std::string& fileName) {
  std::ifstream in = OpenCsvFile(fileName);
  std::string block(kBlockSize, '\0');
  Utf8Checker checker;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) throw std::runtime_error("cannot read " + fileName);
    const bool last = got < block.size();
    if (!checker.Feed(std::string_view(block.data(), got), last))
      throw ECsvError(checker.Line(), "the text is not UTF-8");
    if (last) return;
  }
}

// The file's bytes in blocks, for the parser.
class TCsvFileReader::Source {
 public:
  Source(const std::string& fileName) : fileName_(fileName), in_(OpenCsvFile(fileName)) {
    Fill();
    if (block_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
  }
  bool AtEnd() { return i_ >= block_.size() && !Fill(); }
  char Peek() { return block_[i_]; }
  void Skip() { ++i_; }
  template <typename Stop>
  void TakeUntil(std::string& out, Stop stop) {
    while (!AtEnd()) {
      const size_t start = i_;
      while (i_ < block_.size() && !stop(block_[i_])) ++i_;
      out.append(block_, start, i_ - start);
      if (i_ < block_.size()) return;
    }
  }

 private:
  // The next block, when the current one is used up; false at the end.
  bool Fill() {
    if (i_ < block_.size()) return true;
    block_.resize(kBlockSize);
    in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
    if (in_.bad()) throw std::runtime_error("cannot read " + fileName_);
    block_.resize(static_cast<size_t>(in_.gcount()));
    i_ = 0;
    return !block_.empty();
  }

  std::string fileName_;
  std::ifstream in_;
  std::string block_;
  size_t i_ = 0;
};

TCsvFileReader::TCsvFileReader(const std::string& fileName, char separator)
    : source_(std::make_unique<Source>(fileName)), separator_(separator) {}

TCsvFileReader::~TCsvFileReader() = default;

bool TCsvFileReader::Next(TCsvRecord& record) {
  if (source_->AtEnd()) return false;
  ParseRecord(*source_, separator_, line_, record);
  return true;
}

}  // namespace vrx::shell
