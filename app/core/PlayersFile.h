// The players file: the list of players saved by "SaveAll" and read back by
// "LoadAll" of the players window. One line per player, ended by CR LF: the
// player number, a comma, and the name in double quotes ("7,"Novák"").
// Text is UTF-8, the narrow text of the desktop.
//
// Reading follows the comma-text rules: values are separated by commas or
// blanks; a value in double quotes may hold commas and blanks, and two
// double quotes inside it stand for one. Writing doubles a double quote
// inside a name, so every name comes back as it was saved (names without a
// double quote are written exactly as they always were).
//
// A file is checked whole before anything uses it: the players window empties
// the table only once every line has been read, so a broken line leaves the
// players as they were. Used by the players window; no Qt here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/TextLines.h"

namespace pelvaro {

// The size of the field "Jmeno", in bytes of UTF-8.
inline constexpr int kPlayerNameSize = 20;

struct PlayerEntry {
  int id = 0;
  std::string name;

  bool operator==(const PlayerEntry&) const = default;
};

// Splits one line by the comma-text rules.
std::vector<std::string> SplitCommaText(std::string_view line);

// One line of the file, without its line end.
std::string FormatPlayerLine(int id, std::string_view name);

// The players from the lines of a file. Blank lines are skipped. A line with
// fewer than two values, a player number that is not an integer above 0 or
// that an earlier line already had, or a name longer than kPlayerNameSize
// bytes raises EConvertError naming the file (`fileName`) and the line
// number, counted from 1.
std::vector<PlayerEntry> ParsePlayerLines(const TextLines& lines, std::string_view fileName);

// The error text for a name that does not fit the field, or empty when it
// fits; the players window uses it for typed names as well.
std::string CheckPlayerName(std::string_view name);

}  // namespace pelvaro
