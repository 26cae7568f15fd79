// TVRXShell: the engine's command-line shell behind the vrxsql program. It
// holds one database file open through a database component of a session
// component of its own for its whole run (creating the file when it does
// not exist); its table commands work through table components on that
// database and its SQL through the engine session the database component
// owns. It executes commands one line at a time:
//   .tables   the table list in creation order, one name a line
//   .schema, .dump, .import, .indexes, .count, .range, .filter   the
//             table commands (VRXShellTables.h)
//   .check    the integrity check of vrxcheck, its report on the output
//   .mode MODE, .separator SEP   how rows are written (VRXShellFormat.h);
//             the separator also separates the fields .import reads
//   .output [FILE]   rows and reports go to FILE (emptied first), or back
//             to standard output
//   .read FILE   the lines of FILE as commands
//   .headers on|off, .changes on|off   settings of SQL results
//             (VRXShellSql.h)
//   .help     the commands
//   .quit, .exit [CODE]   stop reading commands (.exit with CODE sets the
//             program's exit status)
// Arguments of a command are separated by blanks; an argument holding
// blanks is written in double quotes. The expression of .filter, like every
// SQL statement, is the rest of the line as typed. Lines of input that are
// SQL are collected until their statement ends with ";" (VRXShellSql.h);
// a command-line argument is one SQL text of its own.
// Every failure is one line "Error: ..." on the error stream; the shell
// remembers that a command failed, for the program's exit status.
#pragma once

#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/components/VRXDatabase.h"
#include "tools/vrxsql/VRXShellFormat.h"

namespace vrx::shell {

class TVRXShellSql;

// How the shell opens its database (vrxsql --single-user).
enum class TVRXOpenMode { kMultiUser, kSingleUser };

class TVRXShell {
 public:
  TVRXShell(std::ostream& out, std::ostream& err);
  ~TVRXShell();
  TVRXShell(const TVRXShell&) = delete;
  TVRXShell& operator=(const TVRXShell&) = delete;

  // Opens (or creates) the database; false after reporting the error.
  bool Open(const std::string& fileName, TVRXOpenMode mode = TVRXOpenMode::kMultiUser);
  // Executes one command (a "." command or one SQL text); false when it
  // failed. Empty lines do nothing.
  bool Execute(const std::string& line);
  // One line of input: SQL collects lines until its statement ends with
  // ";"; a "." command outside a statement runs at once.
  bool ExecuteLine(const std::string& line);
  // Executes the lines `next` delivers (false: no more) until .quit, as
  // ExecuteLine; SQL still waiting for its ";" at the end runs then.
  void RunLines(const std::function<bool(std::string&)>& next);
  // Executes the lines of `in` until its end or .quit, writing `prompt`
  // before each line when it is not empty.
  void Run(std::istream& in, const std::string& prompt);

  bool QuitRequested() const { return quit_; }
  bool AnyFailed() const { return anyFailed_; }
  // The program's exit status: the code of .exit CODE, else 1 when a
  // command failed, else 0.
  int ExitStatus() const;

 private:
  using Words = std::vector<std::string>;
  struct Command;
  static const std::vector<Command>& Commands();

  void Fail(const std::string& message);
  // Where rows and reports go: the .output file or the output stream.
  std::ostream& Out();
  // A line that is no dot command: an SQL statement, as typed.
  bool ExecuteSql(const std::string& text);

  void Tables(const Words& words);
  void Schema(const Words& words);
  void Dump(const Words& words);
  void Import(const Words& words);
  void Indexes(const Words& words);
  void Count(const Words& words);
  void Range(const Words& words);
  void Filter(const Words& words);
  void Check(const Words& words);
  void Mode(const Words& words);
  void Separator(const Words& words);
  void Timeout(const Words& words);
  void Output(const Words& words);
  void Read(const Words& words);
  void Help(const Words& words);
  void Headers(const Words& words);
  void Changes(const Words& words);
  void Quit(const Words& words);
  void Exit(const Words& words);

  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<std::ofstream> outputFile_;
  // Rows and reports: writes into out_'s buffer or the .output file's, so
  // that SQL results follow .output too.
  std::ostream rows_;
  std::string fileName_;
  // The shell's own session, so that several shells of one process never
  // share a database name; it outlives the database component.
  std::unique_ptr<TVRXSession> session_;
  std::unique_ptr<TVRXDatabase> database_;
  TVRXOutputFormat format_;
  std::unique_ptr<TVRXShellSql> sql_;
  int readDepth_ = 0;
  bool quit_ = false;
  bool anyFailed_ = false;
  std::optional<int> exitCode_;
};

}  // namespace vrx::shell
