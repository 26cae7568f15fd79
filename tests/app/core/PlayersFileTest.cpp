// The players file: comma-text splitting, the line written for a player, and
// a file read whole or refused with the line that is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/CoreErrors.h"
#include "app/core/PlayersFile.h"
#include "app/core/TextLines.h"

namespace pelvaro {
namespace {

// Commas or blanks separate the values. Quotes keep commas and inner blanks, a doubled quote
// inside quotes reads as one quote, and blanks around values are dropped. An unterminated quote
// runs to the end of the line, and an empty or blank line gives no values.
TEST(PlayersFileTest, SplitsByCommaTextRules) {
  struct Case {
    std::string line;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"7,\"Novák\"", {"7", "Novák"}},
      {"7,\"Novák, Jan\"", {"7", "Novák, Jan"}},
      {"  7 , \"Jan  Novák\"  ", {"7", "Jan  Novák"}},
      {"7 Novák Jan", {"7", "Novák", "Jan"}},
      {"7,\"a \"\"b\"\" c\"", {"7", "a \"b\" c"}},
      {"7,,x", {"7", "", "x"}},
      {"7,\"\"", {"7", ""}},
      {"7,\"unterminated", {"7", "unterminated"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommaText(c.line), c.values) << c.line;
}

TEST(PlayersFileTest, WritesNumberCommaAndQuotedName) {
  EXPECT_EQ(FormatPlayerLine(7, "Novák"), "7,\"Novák\"");
  EXPECT_EQ(FormatPlayerLine(12, "Jan Novák, ml."), "12,\"Jan Novák, ml.\"");
  // A double quote inside the name is doubled so that it reads back.
  EXPECT_EQ(FormatPlayerLine(3, "a\"b"), "3,\"a\"\"b\"");
}

// A leading blank, an embedded quote, an empty name and multi-byte letters each survive
// formatting, saving, loading and parsing unchanged.
TEST(PlayersFileTest, RoundTripsThroughAFile) {
  const std::vector<PlayerEntry> players = {
      {1, "Novák"}, {2, "Jan Novák, ml."}, {3, " leading blank"}, {4, "quote \" in"},
      {5, ""},      {6, "Žluťoučký kůň"},
  };
  TextLines lines;
  for (const PlayerEntry& p : players) lines.push_back(FormatPlayerLine(p.id, p.name));
  SaveLinesToFile(lines, "players.txt");
  EXPECT_EQ(ParsePlayerLines(LoadLinesFromFile("players.txt"), "players.txt"), players);
}

// Empty and space-only lines are skipped rather than refused, and they do not count as players.
TEST(PlayersFileTest, SkipsBlankLines) {
  const TextLines lines = {"1,\"A\"", "", "  ", "2,\"B\""};
  EXPECT_EQ(ParsePlayerLines(lines, "f"), (std::vector<PlayerEntry>{{1, "A"}, {2, "B"}}));
}

TEST(PlayersFileTest, RefusesABrokenLineNamingIt) {
  struct Case {
    std::string bad;
    std::string says;
  };
  const Case cases[] = {
      {"3", "řádek 2: chybí jméno hráče"},
      {"x,\"Name\"", "řádek 2: číslo hráče \"x\" není celé číslo"},
      {"0,\"Name\"", "řádek 2: číslo hráče musí být větší než 0"},
      {"-4,\"Name\"", "řádek 2: číslo hráče musí být větší než 0"},
      {"1,\"Again\"", "řádek 2: číslo hráče 1 už bylo"},
      {"3,\"123456789012345678901\"", "řádek 2: jméno \"123456789012345678901\" je delší než 20"},
      // 11 two-byte letters are 22 bytes: too long for the field.
      {"3,\"ččččččččččč\"", "řádek 2: jméno"},
  };
  for (const Case& c : cases) {
    try {
      // The first good line already uses player 1, which is what makes "1,\"Again\"" a duplicate.
      ParsePlayerLines({"1,\"First\"", c.bad, "2,\"Last\""}, "hraci.txt");
      ADD_FAILURE() << c.bad << " was accepted";
    } catch (const EConvertError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("Soubor hráčů \"hraci.txt\""), std::string::npos) << text;
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }
  // Exactly twenty bytes fit.
  EXPECT_NO_THROW(ParsePlayerLines({"1,\"12345678901234567890\""}, "f"));
}

}  // namespace
}  // namespace pelvaro
