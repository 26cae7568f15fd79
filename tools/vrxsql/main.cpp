// vrxsql [OPTION...] FILE [COMMAND...]: the engine's shell. Opens the
// database file, creating it when it does not exist, and executes the
// commands given as arguments or, without any, the lines of standard input
// (on a terminal with a prompt, line editing and history). Errors are single
// lines on standard error; the exit status is 1 when a command failed, 2 for
// wrong usage or a database that cannot be opened.
//
// Options come before FILE; a FILE whose name starts with "-" is written
// with a directory in front (./-name).
#include <unistd.h>

#include <iostream>
#include <string>

#include "tools/vrxsql/VRXLineEditor.h"
#include "tools/vrxsql/VRXShell.h"

namespace {

constexpr const char* kUsage = "usage: vrxsql [--single-user] FILE [COMMAND...]\n";

constexpr const char* kHelp =
    "Opens the database FILE (creating it when missing) and executes the COMMANDs,\n"
    "or else the lines of standard input; .help lists the commands.\n"
    "A FILE whose name starts with - is written as ./-name.\n"
    "\n"
    "  --help          show this text\n"
    "  --single-user   open the database for this program alone\n"
    "\n"
    "Without --single-user several programs can work on the file at once: every\n"
    "table access takes a lock in the file and reads again the pages another\n"
    "program changed (a few system calls each), and a command whose table stays\n"
    "locked by another program for about a minute fails with \"Table is locked\".\n"
    "With --single-user none of that is paid, but while this program runs no\n"
    "other program can open the file shared, and a second --single-user program\n"
    "can only read it.\n"
    "\n"
    "Exit status: 0 when every command succeeded, 1 when one failed, 2 for wrong\n"
    "usage or a database that cannot be opened.\n";

}  // namespace

int main(int argc, char** argv) {
  vrx::shell::TVRXOpenMode mode = vrx::shell::TVRXOpenMode::kMultiUser;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "--help") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (option == "--single-user") {
      mode = vrx::shell::TVRXOpenMode::kSingleUser;
      continue;
    }
    std::cerr << "vrxsql: unknown option: " << option << "\n" << kUsage;
    return 2;
  }
  if (first >= argc) {
    std::cerr << kUsage;
    return 2;
  }
  vrx::shell::TVRXShell shell(std::cout, std::cerr);
  if (!shell.Open(argv[first], mode)) return 2;
  if (argc > first + 1) {
    for (int i = first + 1; i < argc && !shell.QuitRequested(); ++i) shell.Execute(argv[i]);
  } else if (isatty(STDIN_FILENO)) {
    vrx::shell::TVRXLineEditor editor;
    shell.RunLines([&](std::string& line) { return editor.ReadLine("vrxsql> ", line); });
    if (!shell.QuitRequested()) std::cout << "\n";
  } else {
    shell.Run(std::cin, "");
  }
  return shell.ExitStatus();
}
