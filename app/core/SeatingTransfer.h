// The seating records of the tournament ("seskupeni": one record per player
// and round) as plain values, and what the windows compute from them without
// a database: the pairing grid filled from the records ("Win > Sys"), the
// records made from the grid ("Sys > Win"), the points awarded from the
// scores of one round and the points totals up to a round.
//
// Each operation checks everything before it changes anything: a record or
// cell it cannot use raises EConvertError naming it, and the grid or the
// records are then as they were. The data module reads and writes the
// records; the main and seating windows call these. No Qt here.
#pragma once

#include <map>
#include <optional>
#include <vector>

namespace pelvaro {

class PairingEngine;

struct SeatingRecord {
  std::optional<int> idHrace;
  std::optional<int> stul;
  std::optional<int> kolo;
  std::optional<int> body;
  std::optional<int> skore;

  bool operator==(const SeatingRecord&) const = default;
};

// "Win > Sys": the grid gets `roundCount` rounds and `playerCount` players,
// and each record its table, points and score in row id_hrace, columns
// 3·Kolo−2 .. 3·Kolo (an empty field an empty cell); then the grid state is
// shown. With no rounds the grid keeps its cells. Records must have
// id_hrace in 1..playerCount and Kolo in 1..roundCount.
void SeatingToGrid(const std::vector<SeatingRecord>& records, int roundCount, int playerCount,
                   PairingEngine& engine);

// "Sys > Win": one record per round 1..RoundCount and player 1..PlayerCount,
// round by round, from the grid's cells (an empty cell an empty field). A
// cell that is not an integer raises EConvertError naming its row and
// column.
std::vector<SeatingRecord> GridToSeating(const PairingEngine& engine);

// Points from the scores of round `round`, for each record of that round that
// has a score (by position in `records`); ties share the average of their
// places. Records of other rounds and records without a score get no entry.
// A record of the round with a score but no table raises EConvertError
// naming the player.
std::map<size_t, int> AwardRoundPoints(const std::vector<SeatingRecord>& records, int round);

// The points total of each player over rounds 1..round (empty points count
// 0); players of those rounds only.
std::map<int, int> PointTotals(const std::vector<SeatingRecord>& records, int round);

}  // namespace pelvaro
