/*
 * Collects SQL input lines until IsComplete finds a closing ";", then runs the collected text as
 * one script through Run and the engine's SQL processor. The processor gets its session from
 * DatabaseOwner each time a statement runs. After each statement it calls PrintResult, which
 * writes a change count and the rows of any result cursor with FormatRow in the shell's current
 * format. Run catches a failing script and writes it as one error line. EndOfInput runs leftover
 * text and rolls back a transaction left open.
 */
#include "tools/vrxsql/VRXShellSql.h"

#include <optional>
#include <stdexcept>

#include "engine/base/VRXExcept.h"
#include "engine/components/VRXDatabase.h"
#include "engine/query/cursor/VRXBaseCursor.h"
#include "engine/query/sql/VRXSQLDataChange.h"
#include "engine/query/sql/VRXSQLProcessor.h"
#include "engine/storage/records/VRXRecordManager.h"

namespace vrx::shell {

namespace {

// The processor's owner: the engine session of the shell's database
// component, asked for each time a statement runs.
class DatabaseOwner final : public TVRXSQLSessionOwner {
 public:
  explicit DatabaseOwner(TVRXDatabase& database) : database_(database) {}
  TVRXLocalSession& Session() override {
    // Throws when the database component has no engine session, so a statement run before
    // connecting fails with this error.
    if (database_.EngineSession() == nullptr) throw EVRXException("Nil pointer occured", 30541);
    return *database_.EngineSession();
  }
  std::string DatabaseName() const override { return database_.DatabaseName(); }

 private:
  TVRXDatabase& database_;
};

}  // namespace

TVRXShellSql::TVRXShellSql(TVRXDatabase& database, std::function<std::ostream&()> out,
                           std::ostream& err, const TVRXOutputFormat& format)
    : database_(database),
      out_(std::move(out)),
      err_(err),
      format_(format),
      owner_(std::make_unique<DatabaseOwner>(database)),
      processor_(std::make_unique<TVRXSQLProcessor>(*owner_)) {
  // Each statement's result is printed as soon as it runs, before the next statement of the
  // script; `this` owns the processor, so the capture lives as long as the hook.
  processor_->afterStatement = [this](const TVRXSQLCommand& statement) { PrintResult(statement); };
}

TVRXShellSql::~TVRXShellSql() = default;

bool TVRXShellSql::IsComplete(const std::string& text) {
  char quote = 0;        // the closing character of the quoted text we are in
  bool lineComment = false;
  bool blockComment = false;
  char last = 0;         // the last character outside quotes and comments
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : 0;
    if (lineComment) {
      if (c == '\n') lineComment = false;
    } else if (blockComment) {
      if (c == '*' && next == '/') {
        blockComment = false;
        ++i;
      }
    } else if (quote != 0) {
      // Inside a backtick name a backslash skips the next character, so "`a\`b`" stays open until
      // its last backtick.
      if (c == '\\' && quote == '`') {
        ++i;
      } else if (c == quote) {
        // A doubled closing character stands for itself.
        if (next == quote)
          ++i;
        else
          quote = 0;
      }
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      // The opening quote counts as the last character, so "SELECT 1; 'x'" is not complete.
      last = c;
    } else if (c == '[') {
      // A bracketed name closes on "]", and "]]" inside it stands for a bracket.
      quote = ']';
      last = c;
    } else if (c == '-' && next == '-') {
      lineComment = true;
      ++i;
    } else if (c == '/' && next == '*') {
      blockComment = true;
      ++i;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      last = c;
    }
  }
  // Comment text never updates `last`, so "SELECT 1; -- note" is complete, while "SELECT ';'" is
  // not.
  return quote == 0 && !blockComment && last == ';';
}

bool TVRXShellSql::AddLine(const std::string& line) {
  // Lines are joined by a line feed, so a "--" comment ends where its line did and quoted text
  // keeps its line breaks.
  if (!pending_.empty()) pending_ += '\n';
  pending_ += line;
  if (!IsComplete(pending_)) return true;
  std::string text;
  // pending_ is emptied before the run, so a failing script is not kept for the next line.
  text.swap(pending_);
  return Run(text);
}

bool TVRXShellSql::Flush() {
  if (pending_.empty()) return true;
  std::string text;
  text.swap(pending_);
  // Blank lines and comments alone are no statement.
  bool blank = true;
  for (char c : text) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  return blank || Run(text);
}

bool TVRXShellSql::Run(const std::string& text) {
  try {
    processor_->SetSQL(text);
    processor_->Execute();
  } catch (const std::exception& e) {
    std::string message = e.what();
    // The message is made one line, so each failure prints exactly one "Error:" line.
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    // Rows already written reach the output before the error line.
    out_().flush();
    err_ << "Error: " << message << "\n";
    return false;
  }
  out_().flush();
  return true;
}

void TVRXShellSql::Setting(const std::string& name, const std::string& value) {
  if (value != "on" && value != "off") throw std::runtime_error("usage: " + name + " on|off");
  (name == ".headers" ? headers_ : changes_) = value == "on";
}

void TVRXShellSql::EndOfInput() {
  Flush();
  if (!database_.InTransaction()) return;
  try {
    database_.Rollback();
    err_ << "The transaction left open at the end of the input was rolled back\n";
  } catch (const std::exception& e) {
    err_ << "Error: " << e.what() << "\n";
  }
}

void TVRXShellSql::PrintResult(const TVRXSQLCommand& statement) {
  std::ostream& out = out_();
  // The count is printed only for INSERT, UPDATE and DELETE commands.
  if (changes_ && (dynamic_cast<const TVRXSQLInsert*>(&statement) != nullptr ||
                   dynamic_cast<const TVRXSQLUpdate*>(&statement) != nullptr ||
                   dynamic_cast<const TVRXSQLDelete*>(&statement) != nullptr))
    out << "changes: " << statement.RowsAffected() << '\n';
  TVRXCursor* cursor = const_cast<TVRXSQLCommand&>(statement).GetResultCursor();
  if (cursor == nullptr) return;
  const int32_t count = cursor->fieldDefs.Count();
  // One row vector holds the header names and then each record's values.
  std::vector<std::optional<std::string>> row(static_cast<size_t>(count));
  if (headers_) {
    for (int32_t i = 0; i < count; ++i) row[static_cast<size_t>(i)] = cursor->fieldDefs.Field(i).Name();
    out << FormatRow(row, format_);
  }
  TVRXRecordBuffer buffer(*cursor);
  const std::span<uint8_t> saved = cursor->recordBuffer;
  // The cursor reads into a local buffer while printing; the saved buffer is put back and the
  // cursor rewound afterwards.
  cursor->recordBuffer = buffer.Span();
  TVRXVariant value;
  cursor->First();
  while (cursor->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
    for (int32_t i = 0; i < count; ++i) {
      // A false result from GetFieldValue means NULL, written as the format writes a missing
      // value.
      if (cursor->GetFieldValue(value, i, buffer.Span()))
        row[static_cast<size_t>(i)] = value.GetAsString();
      else
        row[static_cast<size_t>(i)].reset();
    }
    out << FormatRow(row, format_);
  }
  cursor->recordBuffer = saved;
  cursor->First();
}

}  // namespace vrx::shell
