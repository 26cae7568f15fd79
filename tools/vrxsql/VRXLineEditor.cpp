/*
 * Wraps libedit's readline for the shell: history capped at kHistoryLines entries, loaded from and
 * saved to a file under HOME when HOME is set, and each line read added to it unless blank.
 */
#include "tools/vrxsql/VRXLineEditor.h"

#include <cstdio>
#include <cstdlib>

#include <editline/readline.h>

namespace vrx::shell {

namespace {
constexpr int kHistoryLines = 1000;
}

TVRXLineEditor::TVRXLineEditor() {
  using_history();
  stifle_history(kHistoryLines);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    historyFile_ = std::string(home) + "/.vrxsql_history";
    read_history(historyFile_.c_str());
  }
}

TVRXLineEditor::~TVRXLineEditor() {
  if (!historyFile_.empty()) write_history(historyFile_.c_str());
}

bool TVRXLineEditor::ReadLine(const std::string& prompt, std::string& line) {
  char* text = readline(prompt.c_str());
  if (text == nullptr) return false;
  line = text;
  std::free(text);
  // Lines of only spaces and tabs stay out of the history.
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  return true;
}

}  // namespace vrx::shell
