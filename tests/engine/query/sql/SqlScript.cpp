/*
 * Splits a script into records, runs each record's text through one vrxsql shell against one
 * database file in script order, and checks what the shell reports against what the record
 * expects. ParseScript turns the lines into Record values and throws on a malformed record.
 * RunSqlScript runs records only when the whole script parsed. The shell writes to two string
 * streams that are emptied before each record, so each check sees only that record's output and
 * errors. The shell is closed at the end of an inner block, so anything it writes while closing
 * can be reported as a last failure.
 */
#include "tests/engine/query/sql/SqlScript.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "tools/vrxsql/VRXShell.h"

namespace pelvaro::test {

namespace {

// One parsed record holds its kind, the 1-based line of its header, and its text with lines joined
// by "\n". For a query it also holds the expected rows and whether they are compared sorted.
struct Record {
  enum Kind { kStatementOk, kStatementError, kQuery } kind = kStatementOk;
  int line = 0;
  std::string message;  // statement error
  bool rowsort = false;
  std::string text;
  std::vector<std::string> rows;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a trailing carriage return lets scripts with CRLF line ends compare equal to the
    // shell's output.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

std::string Join(const std::vector<std::string>& lines) {
  std::string joined;
  // Every line, the last included, ends with "\n"; callers that need no final newline remove it.
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

std::vector<Record> ParseScript(const std::string& script) {
  const std::vector<std::string> lines = Lines(script);
  std::vector<Record> records;
  size_t i = 0;
  while (i < lines.size()) {
    // Blank and "#" lines are skipped only here, between records. Inside a record, a blank line
    // ends the text and a "#" line is kept as text.
    if (Blank(lines[i]) || lines[i][0] == '#') {
      ++i;
      continue;
    }
    Record record;
    record.line = static_cast<int>(i + 1);
    const std::string& header = lines[i];
    if (header == "statement ok") {
      record.kind = Record::kStatementOk;
    } else if (header.rfind("statement error", 0) == 0) {
      record.kind = Record::kStatementError;
      // 15 is the length of "statement error". The rest, with leading spaces removed, is the
      // expected message, and an empty one is found in any error text.
      record.message = header.substr(15);
      record.message.erase(0, record.message.find_first_not_of(' '));
    } else if (header == "query" || header == "query rowsort") {
      record.kind = Record::kQuery;
      record.rowsort = header == "query rowsort";
    } else {
      throw std::runtime_error("line " + std::to_string(i + 1) + ": unknown record \"" + header + "\"");
    }
    ++i;
    std::vector<std::string> text;
    while (i < lines.size() && !Blank(lines[i]) && lines[i] != "----") text.push_back(lines[i++]);
    if (text.empty())
      throw std::runtime_error("line " + std::to_string(record.line) + ": a record without text");
    record.text = Join(text);
    // Drops the newline Join put after the last line.
    record.text.pop_back();
    if (record.kind == Record::kQuery) {
      if (i >= lines.size() || lines[i] != "----")
        throw std::runtime_error("line " + std::to_string(record.line) + ": a query without ----");
      ++i;
      while (i < lines.size() && !Blank(lines[i])) record.rows.push_back(lines[i++]);
    } else if (i < lines.size() && lines[i] == "----") {
      throw std::runtime_error("line " + std::to_string(record.line) + ": rows after a statement");
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::vector<std::string> RunSqlScript(const std::string& script, const std::string& databaseFile) {
  std::vector<std::string> failures;
  std::vector<Record> records;
  try {
    records = ParseScript(script);
  } catch (const std::exception& e) {
    // A malformed script yields one message, and nothing is executed.
    return {e.what()};
  }
  std::ostringstream out;
  std::ostringstream err;
  {
    vrx::shell::TVRXShell shell(out, err);
    if (!shell.Open(databaseFile)) return {"cannot open " + databaseFile + ": " + err.str()};
    for (const Record& record : records) {
      out.str("");
      err.str("");
      const bool ok = shell.Execute(record.text);
      const std::string at = "line " + std::to_string(record.line) + " (" + record.text + "): ";
      const std::string errors = err.str();
      switch (record.kind) {
        case Record::kStatementOk:
          // A "statement ok" record fails on a false result, on any error text, or on any printed
          // output.
          if (!ok || !errors.empty()) failures.push_back(at + "failed: " + errors);
          else if (!out.str().empty()) failures.push_back(at + "printed: " + out.str());
          break;
        case Record::kStatementError: {
          const std::string prefix = "Error: ";
          // A false result without an error line beginning with "Error: " is reported the same way
          // as a success.
          if (ok || errors.rfind(prefix, 0) != 0) {
            failures.push_back(at + "succeeded, expected the error " + record.message);
            break;
          }
          std::string message = errors.substr(prefix.size());
          if (!message.empty() && message.back() == '\n') message.pop_back();
          // The expected message only has to occur somewhere in the error, after one trailing
          // newline is cut.
          if (message.find(record.message) == std::string::npos)
            failures.push_back(at + "failed with\n  " + message + "\nexpected\n  " + record.message);
          break;
        }
        case Record::kQuery: {
          if (!ok || !errors.empty()) {
            failures.push_back(at + "failed: " + errors);
            break;
          }
          // Output is split the same way as the script, so a trailing newline adds no empty row.
          std::vector<std::string> actual = Lines(out.str());
          std::vector<std::string> expected = record.rows;
          // With rowsort, both sides are sorted as whole lines before the comparison.
          if (record.rowsort) {
            std::sort(actual.begin(), actual.end());
            std::sort(expected.begin(), expected.end());
          }
          if (actual != expected)
            failures.push_back(at + "printed\n" + Join(actual) + "expected\n" + Join(expected));
          break;
        }
      }
    }
    // Clearing here leaves in err only what the shell writes while it closes.
    out.str("");
    err.str("");
  }
  // What the shell says when it closes (an open transaction rolled back).
  if (!err.str().empty()) failures.push_back("at the end: " + err.str());
  return failures;
}

}  // namespace pelvaro::test
