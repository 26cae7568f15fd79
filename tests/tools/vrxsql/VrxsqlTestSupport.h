// Running the built vrxsql program from the shell tests: its exit status,
// standard output and standard error, with arguments quoted for /bin/sh.
// Each test runs in a temporary directory of its own; the helpers leave
// stdin.txt, stdout.txt and stderr.txt there.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vrx::vrxsql_test {

struct ShellRun {
  int code;
  std::string out;
  std::string err;
};

// `text` as one word for /bin/sh.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs vrxsql with `arguments` (already quoted for /bin/sh) and `input` on
// standard input.
inline ShellRun RunVrxsql(const std::string& arguments, const std::string& input = "") {
  pelvaro::test::WriteFile("stdin.txt", input);
  const std::string command =
      std::string(VRXSQL_PATH) + " " + arguments + " < stdin.txt > stdout.txt 2> stderr.txt";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, pelvaro::test::ReadFile("stdout.txt"),
          pelvaro::test::ReadFile("stderr.txt")};
}

// vrxsql FILE with each of `commands` as one argument.
inline ShellRun RunCommands(const std::string& file, const std::vector<std::string>& commands) {
  std::string arguments = Quoted(file);
  for (const std::string& c : commands) arguments += " " + Quoted(c);
  return RunVrxsql(arguments);
}

}  // namespace vrx::vrxsql_test
