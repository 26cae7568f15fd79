// The SQL side of the vrxsql shell: statements typed over one or more
// lines, run as they come.
//
// Input lines are collected until the text ends with ";" at the end of a
// line outside any quoted text or comment (a statement may span lines, also
// inside a quoted text). The collected text then runs as one script: each
// statement in turn through the engine's SQL processor on the engine
// session of the shell's database component, a SELECT printing its rows as .dump writes records
// (TAB between fields, \N for NULL, TAB, line feed and backslash escaped),
// in the order of its result. Settings:
//   .headers on|off   a first line with the column names (off by default)
//   .changes on|off   "changes: N" after each INSERT, UPDATE or DELETE
//                     (off by default)
// A failed script prints one line "Error: <the engine's message>" on the
// error stream and the shell goes on. At the end of the input a
// transaction still open is rolled back, with a line on the error stream.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/vrxsql/VRXShellFormat.h"

namespace vrx {
class TVRXDatabase;
class TVRXSQLCommand;
class TVRXSQLSessionOwner;
class TVRXSQLProcessor;
}  // namespace vrx

namespace vrx::shell {

class TVRXShellSql {
 public:
  // `out` gives the stream rows go to now; `format` is the shell's.
  // Statements run on the engine session of `database`, which must be
  // connected when one runs.
  TVRXShellSql(TVRXDatabase& database, std::function<std::ostream&()> out, std::ostream& err,
               const TVRXOutputFormat& format);
  ~TVRXShellSql();
  TVRXShellSql(const TVRXShellSql&) = delete;
  TVRXShellSql& operator=(const TVRXShellSql&) = delete;

  // A line of input that belongs to SQL: the line continues a statement
  // or is no "." command. False when a statement it completed failed.
  bool AddLine(const std::string& line);
  // Text is waiting for the end of its statement.
  bool Pending() const { return !pending_.empty(); }
  // Runs what is waiting although its ";" never came (the input ended).
  bool Flush();
  // Runs `text` as one script (a command-line argument); false on failure.
  bool Run(const std::string& text);
  // `name` ".headers" or ".changes" set to `value` "on" or "off";
  // std::runtime_error for another value.
  void Setting(const std::string& name, const std::string& value);
  // The end of the input: an open transaction is rolled back and the error
  // stream says so.
  void EndOfInput();

  // `text` ends a statement: its last non-blank character is a ";" outside
  // quotes and comments.
  static bool IsComplete(const std::string& text);

 private:
  void PrintResult(const TVRXSQLCommand& statement);

  TVRXDatabase& database_;
  std::function<std::ostream&()> out_;
  std::ostream& err_;
  const TVRXOutputFormat& format_;
  std::unique_ptr<TVRXSQLSessionOwner> owner_;
  std::unique_ptr<TVRXSQLProcessor> processor_;
  std::string pending_;
  bool headers_ = false;
  bool changes_ = false;
};

}  // namespace vrx::shell
