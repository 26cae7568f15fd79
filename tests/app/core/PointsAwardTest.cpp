// The points of a table from its scores: places by score, ties sharing the
// average of their places rounded half to even, players without a score.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/core/PointsAward.h"

namespace pelvaro {
namespace {

using Scores = std::vector<std::optional<int64_t>>;
using Points = std::vector<std::optional<int>>;

TEST(PointsAwardTest, PlacesByScoreWithTiesSharingTheAverage) {
  const struct {
    const char* what;
    Scores scores;
    Points points;
  } cases[] = {
      {"four different scores, in any order", {10, 30, 25, 20}, {2, 8, 6, 4}},
      {"two tied in the middle share 6 and 4", {30, 25, 25, 10}, {8, 5, 5, 2}},
      {"two tied at the top: 7 is odd, 6 and 8 average exactly", {5, 5, 1, 0}, {7, 7, 4, 2}},
      {"three tied at the top: 18 / 3", {9, 9, 9, 1}, {6, 6, 6, 2}},
      {"three tied below the first: 12 / 3", {9, 1, 1, 1}, {8, 4, 4, 4}},
      {"all four tied: 20 / 4 = 5", {3, 3, 3, 3}, {5, 5, 5, 5}},
      {"two tied at the bottom: 3", {9, 8, 0, 0}, {8, 6, 3, 3}},
      {"a table of two, tied: 7 each", {4, 4}, {7, 7}},
      {"a table of two", {4, 9}, {6, 8}},
      {"negative scores place like any other", {-4, 0, -10, 3}, {4, 6, 2, 8}},
      {"a table of five: the fifth place earns 0", {5, 4, 3, 2, 1}, {8, 6, 4, 2, 0}},
      {"a table of five, last two tied: 2 / 2 = 1", {5, 4, 3, 1, 1}, {8, 6, 4, 1, 1}},
      {"a player without a score gets nothing and places nobody",
       {std::nullopt, 7, 3, 5},
       {std::nullopt, 8, 4, 6}},
      {"nobody scored", {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AwardTablePoints(c.scores), c.points);
  }
}

TEST(PointsAwardTest, HalvesRoundToTheEvenNeighbour) {
  // Places 1 and 2 tied: 14 / 2 = 7; places 2..3: 5; places 3..4: 3; two
  // players tied for places 4 and 5 share 2 / 2 = 1; places 3..5: 6 / 3 = 2;
  // places 2..5: 12 / 4 = 3; places 4..6 of a crowded table: 2 / 3 rounds
  // to 1; places 5..6: 0.
  EXPECT_EQ(PlacePoints(0, 2), 7);
  EXPECT_EQ(PlacePoints(1, 2), 5);
  EXPECT_EQ(PlacePoints(2, 2), 3);
  EXPECT_EQ(PlacePoints(3, 2), 1);
  EXPECT_EQ(PlacePoints(2, 3), 2);
  EXPECT_EQ(PlacePoints(1, 4), 3);
  EXPECT_EQ(PlacePoints(3, 3), 1);
  EXPECT_EQ(PlacePoints(4, 2), 0);
  EXPECT_THROW(PlacePoints(0, 0), std::invalid_argument);
  EXPECT_THROW(PlacePoints(-1, 1), std::invalid_argument);
}

}  // namespace
}  // namespace pelvaro
