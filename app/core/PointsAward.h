// The points of a round from its scores: at each table the players are
// placed by score, highest first, and place 1 earns 8 points, place 2 six,
// place 3 four and place 4 two. Players with equal scores share the places
// they hold together and each gets the average of those places' points,
// rounded to the nearest integer with halves to the even neighbour (30, 25,
// 25, 10 give 8, 5, 5, 2; two tied players at a table of two get 7 each).
// A place beyond the fourth (a table of five) earns 0.
//
// Pure functions, used by the seating window's "Uděl body dle skóre" and by
// pelvaro-pair --award, so that both award exactly alike.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelvaro {

inline constexpr std::array<int, 4> kPlacePoints = {8, 6, 4, 2};

// The points of a player with `higher` players of a higher score and
// `equal` players of the same score (the player included, so at least 1)
// at the same table.
int PlacePoints(int higher, int equal);

// The points of every player of one table, in the order of `scores`; a
// player without a score gets none and places nobody.
std::vector<std::optional<int>> AwardTablePoints(std::span<const std::optional<int64_t>> scores);

}  // namespace pelvaro
