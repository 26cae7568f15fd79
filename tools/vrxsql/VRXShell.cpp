#include "tools/vrxsql/VRXShell.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/base/VRXExcept.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"
#include "engine/storage/locks/VRXTableLockManager.h"
#include "tools/vrxcheck/VRXCheck.h"
#include "tools/vrxsql/VRXShellSql.h"
#include "tools/vrxsql/VRXShellTables.h"

namespace vrx::shell {

namespace {

// Nested .read files deeper than this are refused (a file reading itself).
constexpr int kMaxReadDepth = 16;

std::string Trimmed(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// The next word of a command line from `i` on into `word`; the position
// after it, or npos when only blanks are left. Words are separated by
// blanks; a word in double quotes may hold blanks (a doubled quote inside
// stands for one).
size_t NextWord(const std::string& line, size_t i, std::string& word) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size()) return std::string::npos;
  word.clear();
  if (line[i] != '"') {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    return i;
  }
  ++i;
  for (;;) {
    if (i >= line.size()) throw std::runtime_error("unterminated quote in: " + line);
    if (line[i] == '"') {
      if (i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        i += 2;
        continue;
      }
      return i + 1;
    }
    word += line[i++];
  }
}

// The first `count` words of a command line (all of them when `count` is
// npos) and, with `rest`, the rest of the line as typed (trimmed) as one
// more element; the rest is never split into words.
std::vector<std::string> SplitLine(const std::string& line, size_t count, bool rest) {
  std::vector<std::string> words;
  std::string word;
  size_t i = 0;
  while (words.size() < count && (i = NextWord(line, i, word)) != std::string::npos)
    words.push_back(word);
  if (rest) words.push_back(i == std::string::npos ? "" : Trimmed(line.substr(i)));
  return words;
}

// The name of the shell's database component: what its table components
// and SQL's qualified names refer to.
constexpr const char* kDatabaseName = "vrxsql";

std::string NameOf(const std::string& command) {
  const size_t end = command.find_first_of(" \t");
  return end == std::string::npos ? command : command.substr(0, end);
}

}  // namespace

// One dot command: its usage line (also its line of .help), the number of
// arguments it takes and, for .filter, that the text after them is one
// argument as typed.
struct TVRXShell::Command {
  const char* name;
  const char* usage;
  const char* help;
  size_t least;
  size_t most;
  bool rawRest;
  void (TVRXShell::*run)(const Words&);
};

const std::vector<TVRXShell::Command>& TVRXShell::Commands() {
  static const std::vector<Command> commands = {
      {".changes", ".changes on|off", "after INSERT, UPDATE and DELETE the records changed", 1,
       1, false, &TVRXShell::Changes},
      {".check", ".check", "check the integrity of the database file", 0, 0, false,
       &TVRXShell::Check},
      {".count", ".count TABLE", "the number of records of TABLE", 1, 1, false,
       &TVRXShell::Count},
      {".dump", ".dump [TABLE]", "the records, one row each (see .mode)", 0, 1, false,
       &TVRXShell::Dump},
      {".exit", ".exit [CODE]", "exit the shell, with the exit status CODE", 0, 1, false,
       &TVRXShell::Exit},
      {".filter", ".filter TABLE EXPRESSION",
       "the records of TABLE for which the SQL expression is true", 1, 1, true,
       &TVRXShell::Filter},
      {".headers", ".headers on|off", "a first line of column names over SQL results", 1, 1,
       false, &TVRXShell::Headers},
      {".help", ".help", "show this list", 0, 0, false, &TVRXShell::Help},
      {".import", ".import CSVFILE TABLE",
       "append the records of a CSV file to TABLE (created when missing)", 2, 2, false,
       &TVRXShell::Import},
      {".indexes", ".indexes TABLE", "the indexes of TABLE", 1, 1, false, &TVRXShell::Indexes},
      {".mode", ".mode tabs|csv|list", "how rows are written (tabs: TAB-separated, NULL as \\N)",
       1, 1, false, &TVRXShell::Mode},
      {".output", ".output [FILE]", "write rows and reports to FILE, or again to the screen", 0,
       1, false, &TVRXShell::Output},
      {".quit", ".quit", "exit the shell", 0, 0, false, &TVRXShell::Quit},
      {".range", ".range TABLE INDEX FROM TO",
       "the records whose first INDEX field lies in [FROM, TO], in index order; - for an open "
       "bound",
       4, 4, false, &TVRXShell::Range},
      {".read", ".read FILE", "execute the lines of FILE", 1, 1, false, &TVRXShell::Read},
      {".schema", ".schema [TABLE]", "the tables (or TABLE) as CREATE TABLE statements", 0, 1,
       false, &TVRXShell::Schema},
      {".separator", ".separator CHARACTER",
       "the field separator of .import, csv and list (\\t for TAB)", 1, 1, false,
       &TVRXShell::Separator},
      {".tables", ".tables", "list the tables in the order they were created", 0, 0, false,
       &TVRXShell::Tables},
      {".timeout", ".timeout MS",
       "wait at most MS milliseconds for a table another program has locked", 1, 1, false,
       &TVRXShell::Timeout},
  };
  return commands;
}

TVRXShell::TVRXShell(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), rows_(out.rdbuf()) {
  static std::atomic<int> shells{0};
  session_ = std::make_unique<TVRXSession>();
  session_->SetSessionName("vrxsql_" + std::to_string(++shells));
  database_ = std::make_unique<TVRXDatabase>();
  database_->SetSessionName(session_->SessionName());
  database_->SetDatabaseName(kDatabaseName);
  sql_ = std::make_unique<TVRXShellSql>(
      *database_, [this]() -> std::ostream& { return rows_; }, err, format_);
}

TVRXShell::~TVRXShell() {
  if (database_->Connected()) {
    if (!sql_->Flush()) anyFailed_ = true;
    sql_->EndOfInput();
  }
  rows_.flush();
  sql_.reset();
  try {
    database_->Close();
  } catch (const std::exception& e) {
    err_ << "Error: " << e.what() << "\n";
  }
  database_.reset();
}

void TVRXShell::Fail(const std::string& message) {
  // One line, whatever the message holds.
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  err_ << "Error: " << line << "\n";
  anyFailed_ = true;
}

std::ostream& TVRXShell::Out() { return rows_; }

int TVRXShell::ExitStatus() const {
  if (exitCode_) return *exitCode_;
  return anyFailed_ ? 1 : 0;
}

bool TVRXShell::Open(const std::string& fileName, TVRXOpenMode mode) {
  fileName_ = fileName;
  try {
    std::error_code error;
    if (std::filesystem::is_directory(fileName, error))
      throw std::runtime_error(fileName + " is a directory");
    database_->SetDatabaseFileName(fileName);
    if (!database_->Exists()) database_->CreateDatabase();
    // Multi-user: other processes may use the file at the same time, every
    // table access under the file's table locks.
    database_->multiUser = mode == TVRXOpenMode::kMultiUser;
    database_->Open();
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  // What a killed .import left goes now, when nobody can be importing
  // beside this process: it has the file to itself, or no other process
  // has it open. A file this process may only read keeps it, and that is no
  // reason to refuse the file.
  try {
    auto* disk = dynamic_cast<TVRXDiskDatabaseData*>(&database_->EngineSession()->DatabaseData());
    if (!database_->multiUser || (disk != nullptr && !disk->OtherProcessesConnected()))
      DropInterruptedImports(*database_);
  } catch (const std::exception&) {
  }
  return true;
}

bool TVRXShell::Execute(const std::string& line) {
  const std::string command = Trimmed(line);
  if (command.empty()) return true;
  try {
    if (command[0] != '.') return ExecuteSql(command);
    const std::string name = NameOf(command);
    for (const Command& known : Commands()) {
      if (name != known.name) continue;
      // The words after the name; a command's raw rest is one more.
      Words words = SplitLine(command, known.rawRest ? known.most + 1 : std::string::npos,
                              known.rawRest);
      words.erase(words.begin());
      const size_t given = known.rawRest ? words.size() - 1 : words.size();
      const bool restMissing = known.rawRest && words.back().empty();
      if (given < known.least || given > known.most || restMissing)
        throw std::runtime_error(std::string("usage: ") + known.usage);
      (this->*known.run)(words);
      Out().flush();
      return true;
    }
    Fail("unknown command: \"" + name + "\". Enter \".help\" for the commands");
    return false;
  } catch (const std::exception& e) {
    Out().flush();
    Fail(e.what());
    return false;
  }
}

bool TVRXShell::ExecuteSql(const std::string& text) {
  if (sql_->Run(text)) return true;
  anyFailed_ = true;
  return false;
}

bool TVRXShell::ExecuteLine(const std::string& line) {
  if (!sql_->Pending()) {
    const std::string command = Trimmed(line);
    if (command.empty() || command[0] == '.') return Execute(line);
  }
  if (sql_->AddLine(line)) return true;
  anyFailed_ = true;
  return false;
}

void TVRXShell::RunLines(const std::function<bool(std::string&)>& next) {
  std::string line;
  while (!quit_ && next(line)) ExecuteLine(line);
  if (!sql_->Flush()) anyFailed_ = true;
}

void TVRXShell::Run(std::istream& in, const std::string& prompt) {
  RunLines([&](std::string& line) {
    if (!prompt.empty()) out_ << prompt << std::flush;
    return static_cast<bool>(std::getline(in, line));
  });
  if (!prompt.empty() && !quit_) out_ << "\n";
}

// --- the commands ------------------------------------------------------------------

void TVRXShell::Tables(const Words&) {
  std::vector<std::string> names;
  database_->GetTableNames(names);
  for (const std::string& table : names) Out() << table << "\n";
}

void TVRXShell::Schema(const Words& words) {
  PrintSchema(*database_, words.empty() ? "" : words[0], Out());
}

void TVRXShell::Dump(const Words& words) {
  DumpRecords(*database_, words.empty() ? "" : words[0], format_, Out());
}

void TVRXShell::Import(const Words& words) {
  ImportCsv(*database_, words[0], words[1], format_.CsvSeparator());
}

void TVRXShell::Indexes(const Words& words) { PrintIndexes(*database_, words[0], Out()); }

void TVRXShell::Count(const Words& words) { PrintCount(*database_, words[0], Out()); }

void TVRXShell::Range(const Words& words) {
  const auto bound = [](const std::string& word) {
    return word == "-" ? std::nullopt : std::optional<std::string>(word);
  };
  DumpRange(*database_, words[0], words[1], bound(words[2]), bound(words[3]), format_, Out());
}

void TVRXShell::Filter(const Words& words) {
  // The expression is the rest of the line as typed: its quotes are SQL's,
  // and the engine's line and column point into it.
  DumpFiltered(*database_, words[0], words[1], format_, Out());
}

void TVRXShell::Check(const Words&) {
  if (check::CheckDatabaseFile(fileName_, Out()) != check::kSound)
    throw std::runtime_error("the integrity check found problems");
}

void TVRXShell::Mode(const Words& words) {
  const std::optional<TVRXOutputMode> mode = OutputModeNamed(words[0]);
  if (!mode) throw std::runtime_error("usage: .mode tabs|csv|list");
  format_.mode = *mode;
}

void TVRXShell::Separator(const Words& words) {
  const std::string& text = words[0];
  const char separator = text == "\\t" ? '\t' : text.size() == 1 ? text[0] : '\0';
  // A quote or a line break would make the CSV text ambiguous.
  if (separator == '\0' || separator == '"' || separator == '\r' || separator == '\n')
    throw std::runtime_error("usage: .separator CHARACTER (one character, \\t for TAB)");
  format_.separator = separator;
}

void TVRXShell::Timeout(const Words& words) {
  const std::string& text = words[0];
  int64_t milliseconds = -1;
  if (!text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    milliseconds = std::stoll(text);
  if (milliseconds < 0) throw std::runtime_error("usage: .timeout MS (a number of milliseconds)");
  TVRXDatabaseTableLockManager::SetWaitLimitMs(static_cast<int32_t>(milliseconds));
}

void TVRXShell::Output(const Words& words) {
  rows_.flush();
  rows_.rdbuf(out_.rdbuf());
  if (outputFile_) {
    outputFile_->close();
    outputFile_.reset();
  }
  if (words.empty()) return;
  const std::string& file = words[0];
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) throw std::runtime_error(file + " is a directory");
  auto stream = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*stream) throw std::runtime_error("cannot write " + file);
  outputFile_ = std::move(stream);
  rows_.rdbuf(outputFile_->rdbuf());
}

void TVRXShell::Read(const Words& words) {
  if (readDepth_ >= kMaxReadDepth)
    throw std::runtime_error(".read nested deeper than " + std::to_string(kMaxReadDepth) +
                             " files: " + words[0]);
  std::istringstream lines(ReadShellFile(words[0]));
  // Each failing line reports itself and counts for the exit status.
  ++readDepth_;
  RunLines([&](std::string& line) { return static_cast<bool>(std::getline(lines, line)); });
  --readDepth_;
}

void TVRXShell::Help(const Words&) {
  for (const Command& command : Commands()) {
    std::string usage = command.usage;
    if (usage.size() < 28) usage.resize(28, ' ');
    else usage += ' ';
    Out() << usage << command.help << "\n";
  }
}

void TVRXShell::Headers(const Words& words) { sql_->Setting(".headers", words[0]); }

void TVRXShell::Changes(const Words& words) { sql_->Setting(".changes", words[0]); }

void TVRXShell::Quit(const Words&) { quit_ = true; }

void TVRXShell::Exit(const Words& words) {
  if (!words.empty()) {
    const std::string& code = words[0];
    const bool number = !code.empty() && code.size() <= 3 &&
                        code.find_first_not_of("0123456789") == std::string::npos &&
                        std::stoi(code) <= 255;
    if (!number) throw std::runtime_error("usage: .exit [CODE] (CODE from 0 to 255)");
    exitCode_ = std::stoi(code);
  }
  quit_ = true;
}

}  // namespace vrx::shell
