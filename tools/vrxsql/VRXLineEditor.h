// Line editing with history for the shell on a terminal, over libedit (the
// BSD editline library): the arrow keys move through the line and through
// the lines typed before, which are kept in ~/.vrxsql_history between runs.
// Used by the vrxsql program only when standard input is a terminal.
#pragma once

#include <string>

namespace vrx::shell {

class TVRXLineEditor {
 public:
  // Loads the history file when there is one.
  TVRXLineEditor();
  // Saves the history.
  ~TVRXLineEditor();
  TVRXLineEditor(const TVRXLineEditor&) = delete;
  TVRXLineEditor& operator=(const TVRXLineEditor&) = delete;

  // Shows `prompt` and reads one line; false at the end of the input.
  bool ReadLine(const std::string& prompt, std::string& line);

 private:
  std::string historyFile_;
};

}  // namespace vrx::shell
