// Seating records and the pairing grid: the transfers both ways, refusals
// that leave the grid as it was, points awarded from the scores of a round
// and the totals up to a round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/CoreErrors.h"
#include "app/core/SeatingTransfer.h"
#include "tests/app/core/PairingTestSupport.h"

namespace pelvaro {
namespace {

using testing_support::ScriptedEngine;

// Builds a record in the order id, stul, kolo, body, skore, and any of these may be empty.
SeatingRecord Rec(std::optional<int> id, std::optional<int> stul, std::optional<int> kolo,
                  std::optional<int> body, std::optional<int> skore) {
  return SeatingRecord{id, stul, kolo, body, skore};
}

// Three players over two rounds of three cells each. The records come round by round, so index
// (round - 1) * 3 + (player - 1) holds a given cell. For example, records[5] is player 3 in round
// 2, with table 1, no points and score 7.
TEST(SeatingTransferTest, GridToRecordsAndBack) {
  ScriptedEngine s;
  s.SetRounds(2, {{"1", "8", "40", "2", "", ""},
                  {"1", "6", "30", "2", "", ""},
                  {"1", "4", "20", "1", "", "7"}});
  const std::vector<SeatingRecord> records = GridToSeating(s.engine);
  ASSERT_EQ(records.size(), 6u);
  // Round by round, player by player; empty cells are empty fields.
  EXPECT_EQ(records[0], Rec(1, 1, 1, 8, 40));
  EXPECT_EQ(records[2], Rec(3, 1, 1, 4, 20));
  EXPECT_EQ(records[3], Rec(1, 2, 2, std::nullopt, std::nullopt));
  EXPECT_EQ(records[5], Rec(3, 1, 2, std::nullopt, 7));

  ScriptedEngine t;
  // Rebuilds a fresh engine with 2 rounds and 3 players from the records. Its rows get their
  // numbers and its cells match the source grid.
  SeatingToGrid(records, 2, 3, t.engine);
  EXPECT_EQ(t.engine.RoundCount(), 2);
  EXPECT_EQ(t.engine.PlayerCount(), 3);
  EXPECT_EQ(t.engine.Grid().RowCount(), 4);
  EXPECT_EQ(t.view.round, 2);
  for (int row = 1; row <= 3; ++row) {
    EXPECT_EQ(t.engine.Grid().Cell(row, 0), std::to_string(row));
    for (int col = 1; col <= 6; ++col)
      EXPECT_EQ(t.engine.Grid().Cell(row, col), s.engine.Grid().Cell(row, col)) << row << col;
  }
}

// The grid cell "6.5" sits in row 2, column 2. The error names that position and the text, and it
// stops the whole conversion.
TEST(SeatingTransferTest, ANonIntegerCellIsNamed) {
  ScriptedEngine s;
  s.SetRounds(1, {{"1", "8", "40"}, {"1", "6.5", "30"}});
  try {
    GridToSeating(s.engine);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Mřížka, řádek 2, sloupec 2: \"6.5\" není celé číslo");
  }
}

// The three sets fail in different ways: player 5 is beyond the 2 players, one record has no
// round, and round 3 is past the 2 rounds. In each case the round count and a pre-filled cell stay
// as they were.
TEST(SeatingTransferTest, UnusableRecordsLeaveTheGridAsItWas) {
  const std::vector<std::vector<SeatingRecord>> bad = {
      {Rec(1, 1, 1, 8, 40), Rec(5, 1, 1, 6, 30)},             // no such player
      {Rec(1, 1, 1, 8, 40), Rec(2, 1, std::nullopt, 6, 30)},  // no round
      {Rec(1, 1, 3, 8, 40)},                                  // past the round count
  };
  for (const auto& records : bad) {
    ScriptedEngine s;
    s.SetRounds(1, {{"9", "9", "9"}, {"9", "9", "9"}});
    EXPECT_THROW(SeatingToGrid(records, 2, 2, s.engine), EConvertError);
    EXPECT_EQ(s.engine.RoundCount(), 1);
    EXPECT_EQ(s.engine.Grid().Cell(2, 3), "9");
  }
}

// Zero rounds and no records still set the player count to 4, which gives 5 rows, and the round
// count to 0.
TEST(SeatingTransferTest, NoRoundsKeepsTheCells) {
  ScriptedEngine s;
  s.SetRounds(1, {{"9", "9", "9"}});
  SeatingToGrid({}, 0, 4, s.engine);
  EXPECT_EQ(s.engine.RoundCount(), 0);
  EXPECT_EQ(s.engine.PlayerCount(), 4);
  EXPECT_EQ(s.engine.Grid().RowCount(), 5);
}

// All the records sit at table 3 in round 2, and the result is keyed by record index. Places earn
// 8, 6, 4 and 2, and tied players share the average. For example, three tied at the top get (8 + 6
// + 4) / 3 = 6.
TEST(SeatingTransferTest, AwardsPlacePointsByScore) {
  struct Case {
    std::vector<int> scores;
    std::vector<int> points;
  };
  const Case cases[] = {
      {{40, 30, 20, 10}, {8, 6, 4, 2}},
      {{10, 20, 30, 40}, {2, 4, 6, 8}},
      {{30, 30, 30, 10}, {6, 6, 6, 2}},
      {{25, 25, 25, 25}, {5, 5, 5, 5}},
      {{30, 25, 25, 10}, {8, 5, 5, 2}},
      {{30, 30}, {7, 7}},
      {{30, 20}, {8, 6}},
  };
  for (const Case& c : cases) {
    std::vector<SeatingRecord> records;
    for (size_t k = 0; k < c.scores.size(); ++k)
      records.push_back(Rec(static_cast<int>(k) + 1, 3, 2, std::nullopt, c.scores[k]));
    const std::map<size_t, int> points = AwardRoundPoints(records, 2);
    ASSERT_EQ(points.size(), c.scores.size());
    for (size_t k = 0; k < c.scores.size(); ++k) EXPECT_EQ(points.at(k), c.points[k]) << k;
  }
}

// Record 2 has no score, so it gets no entry and its 99 stays. Record 3 belongs to round 1. Record
// 4 is alone at table 2, so it takes first place and gets 8.
TEST(SeatingTransferTest, AwardTouchesOnlyScoredRecordsOfTheRound) {
  const std::vector<SeatingRecord> records = {
      Rec(1, 1, 2, 0, 40), Rec(2, 1, 2, 0, 30),
      Rec(3, 1, 2, 99, std::nullopt),  // no score yet
      Rec(1, 1, 1, 3, 10),             // another round
      Rec(4, 2, 2, 0, 5),              // alone at table 2
  };
  const std::map<size_t, int> points = AwardRoundPoints(records, 2);
  EXPECT_EQ(points, (std::map<size_t, int>{{0, 8}, {1, 6}, {4, 8}}));
}

// The missing table is found before any points are worked out, so the call throws instead of
// returning a partial map.
TEST(SeatingTransferTest, AScoreWithoutATableStopsBeforeAnyAward) {
  const std::vector<SeatingRecord> records = {Rec(1, 1, 2, 0, 40),
                                              Rec(7, std::nullopt, 2, 0, 30)};
  try {
    AwardRoundPoints(records, 2);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Nelze udělit body: záznam hráče 7 v kole 2 má skóre, ale nemá číslo stolu");
  }
}

// Sums body over each player's records in rounds 1..2. Player 1 gets 8 + 6 = 14, because round 3
// is beyond the limit. Player 2's empty body adds nothing, and player 3's record has no round. A
// limit of 0 gives an empty map.
TEST(SeatingTransferTest, TotalsUpToARound) {
  const std::vector<SeatingRecord> records = {
      Rec(1, 1, 1, 8, 40), Rec(1, 1, 2, 6, 30), Rec(1, 1, 3, 2, 1),
      Rec(2, 1, 1, 4, 20), Rec(2, 1, 2, std::nullopt, 0), Rec(3, 1, std::nullopt, 5, 5),
  };
  EXPECT_EQ(PointTotals(records, 2), (std::map<int, int>{{1, 14}, {2, 4}}));
  EXPECT_EQ(PointTotals(records, 0), (std::map<int, int>{}));
}

}  // namespace
}  // namespace pelvaro
