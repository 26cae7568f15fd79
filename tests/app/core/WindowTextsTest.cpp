// Captions, export and result texts, the round buttons' arithmetic and the
// seating grid's sorting and shading rules.
#include <gtest/gtest.h>

#include "app/core/WindowTexts.h"

namespace pelvaro {
namespace {

// The seating caption shows the round only when the flag is set and the round text is not empty.
TEST(WindowTextsTest, Captions) {
  EXPECT_EQ(TournamentCaption("kestrin"), "Pelvaro - Kestrin edition [kestrin]");
  EXPECT_EQ(SeatingCaption(true, "3"), "Rozesazení - kolo 3");
  EXPECT_EQ(SeatingCaption(false, "3"), "Rozesazení");
  EXPECT_EQ(SeatingCaption(true, ""), "Rozesazení");
}

// Each points/score pair becomes tab-joined text ending in CR. The result text leaves a ", " after
// every name, the last one included.
TEST(WindowTextsTest, ExportAndResultTexts) {
  EXPECT_EQ(PointsScoresText({{"8", "40"}, {"6", "30"}}), "8\t40\r6\t30\r");
  EXPECT_EQ(PointsScoresText({{"", ""}}), "\t\r");
  EXPECT_EQ(PointsScoresText({}), "");
  EXPECT_EQ(SqlResultText({"Anna", "Bob"}), "Result: Anna, Bob, ");
  EXPECT_EQ(SqlResultText({}), "Result: ");
}

// Leading blanks are skipped and a sign is taken. Reading stops at the first non-digit. No digits
// give 0, and so does 99999999999, a value beyond a 32-bit int.
TEST(WindowTextsTest, LeadingNumber) {
  const std::pair<const char*, int> cases[] = {
      {"3", 3}, {"  12x", 12}, {"", 0}, {"x3", 0}, {"-2", -2}, {"+4", 4}, {"99999999999", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingNumber(text), value) << text;
}

// An empty text means the change is allowed. With nothing paired yet, round 1 is still allowed,
// and the message then names 1 as the last paired round.
TEST(WindowTextsTest, RoundMayNotPassTheRoundsPaired) {
  EXPECT_EQ(CheckRoundChange(1, 0), "");  // a new file: round 1 is the first
  EXPECT_EQ(CheckRoundChange(4, 4), "");
  EXPECT_EQ(CheckRoundChange(2, 0),
            "Kolo 2 ještě nebylo nalosováno: poslední nalosované kolo je 1.");
  EXPECT_EQ(CheckRoundChange(5, 4),
            "Kolo 5 ještě nebylo nalosováno: poslední nalosované kolo je 4.");
}

// Only Stul and Skore of the fields shown here are sortable, and sorting by Stul also orders by
// Body. In every shading case shown, a row is shaded only when the first number is present and
// below the second.
TEST(WindowTextsTest, SortingAndShading) {
  EXPECT_TRUE(IsSortableField("Stul"));
  EXPECT_TRUE(IsSortableField("Skore"));
  EXPECT_FALSE(IsSortableField("Jmeno"));
  EXPECT_FALSE(IsSortableField("SumBody"));
  EXPECT_EQ(SortIndexFields("Stul"), "Stul;Body");
  EXPECT_EQ(SortIndexFields("Body"), "Body");

  EXPECT_TRUE(IsShadedRow("", 2, 3));
  EXPECT_FALSE(IsShadedRow("", 3, 2));
  EXPECT_TRUE(IsShadedRow("id_hrace", -4, 1));
  EXPECT_FALSE(IsShadedRow("", std::nullopt, 2));
  EXPECT_TRUE(IsShadedRow("Stul", 1, 2));
  EXPECT_FALSE(IsShadedRow("Stul", 2, 1));
  EXPECT_FALSE(IsShadedRow("Stul", 2, std::nullopt));
  EXPECT_FALSE(IsShadedRow("Body", 2, 2));
}

}  // namespace
}  // namespace pelvaro
