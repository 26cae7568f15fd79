/*
 * Reads and writes the players file one line at a time. SplitCommaText breaks a line into values.
 * ParsePlayerLines takes the first two values of each line as number and name and throws
 * EConvertError naming the file and line at the first bad line. FormatPlayerLine writes a line
 * that SplitCommaText splits back into the same number and name.
 */
#include "app/core/PlayersFile.h"

#include <set>

#include "app/core/CoreErrors.h"
#include "app/core/NumberText.h"

namespace pelvaro {
namespace {

// A blank is any byte from 1 up to the space. UTF-8 bytes are above 127, so they are never blanks.
bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

[[noreturn]] void LineError(std::string_view fileName, size_t line, const std::string& what) {
  throw EConvertError("Soubor hráčů \"" + std::string(fileName) + "\", řádek " +
                      std::to_string(line) + ": " + what);
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view line) {
  std::vector<std::string> values;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  while (i < n) {
    std::string value;
    // A quoted value runs to its closing quote; without one, it takes the rest of the line.
    if (line[i] == '"') {
      ++i;
      while (i < n) {
        if (line[i] == '"') {
          // Two quotes inside a quoted value stand for one, so "a""b" gives a"b.
          if (i + 1 < n && line[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += line[i++];
      }
    } else {
      while (i < n && !IsBlank(line[i]) && line[i] != ',' && line[i] != '\0') value += line[i++];
    }
    values.push_back(std::move(value));
    while (i < n && IsBlank(line[i])) ++i;
    // Only one comma is eaten after a value, so "1,,x" gives 1, an empty value and x.
    if (i < n && line[i] == ',') {
      ++i;
      while (i < n && IsBlank(line[i])) ++i;
    }
  }
  return values;
}

std::string FormatPlayerLine(int id, std::string_view name) {
  std::string line = std::to_string(id) + ",\"";
  for (char c : name) {
    // This is the inverse of the split's doubled-quote rule, so a"b is written as "a""b".
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
  return line;
}

std::string CheckPlayerName(std::string_view name) {
  // The limit counts bytes, so a name with accented letters may fail below 20 characters.
  if (name.size() <= static_cast<size_t>(kPlayerNameSize)) return {};
  return "jméno \"" + std::string(name) + "\" je delší než " + std::to_string(kPlayerNameSize) +
         " znaků (bajtů UTF-8)";
}

std::vector<PlayerEntry> ParsePlayerLines(const TextLines& lines, std::string_view fileName) {
  std::vector<PlayerEntry> players;
  std::set<int> seen;
  for (size_t index = 0; index < lines.size(); ++index) {
    const size_t lineNumber = index + 1;
    const std::vector<std::string> values = SplitCommaText(lines[index]);
    // Blank lines give no values and are skipped, but they still count for the line numbers in
    // errors.
    if (values.empty()) continue;
    if (values.size() < 2) LineError(fileName, lineNumber, "chybí jméno hráče");
    PlayerEntry entry;
    try {
      entry.id = StrToInt(values[0]);
    } catch (const EConvertError&) {
      LineError(fileName, lineNumber, "číslo hráče \"" + values[0] + "\" není celé číslo");
    }
    if (entry.id <= 0) {
      LineError(fileName, lineNumber, "číslo hráče musí být větší než 0, ne " + values[0]);
    }
    // A number seen on an earlier line fails on its second line; values after the second are
    // ignored.
    if (!seen.insert(entry.id).second) {
      LineError(fileName, lineNumber, "číslo hráče " + values[0] + " už bylo na dřívějším řádku");
    }
    if (std::string problem = CheckPlayerName(values[1]); !problem.empty()) {
      LineError(fileName, lineNumber, problem);
    }
    entry.name = values[1];
    players.push_back(std::move(entry));
  }
  return players;
}

}  // namespace pelvaro
