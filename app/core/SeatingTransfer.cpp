/*
 * Moves the per-player-per-round seating records into and out of the pairing engine's grid, and
 * computes points from them. Each player's row holds, for round k, table, points and score in
 * columns 3k−2, 3k−1 and 3k. SeatingToGrid and GridToSeating use that layout in opposite
 * directions, and CellValue turns cell text back into optional integers. AwardRoundPoints and
 * PointTotals work on the records alone and never touch the grid.
 */
#include "app/core/SeatingTransfer.h"

#include <string>

#include "app/core/CoreErrors.h"
#include "app/core/NumberText.h"
#include "app/core/PairingEngine.h"
#include "app/core/PointsAward.h"

namespace pelvaro {
namespace {

// An absent value becomes an empty cell, the inverse of CellValue's empty-cell rule.
std::string FieldText(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string();
}

// Missing player or round fields get placeholder text, so the message can always be built.
std::string RecordName(const SeatingRecord& record) {
  return "záznam hráče " + (record.idHrace ? std::to_string(*record.idHrace) : std::string("?")) +
         " v kole " + (record.kolo ? std::to_string(*record.kolo) : std::string("(prázdné)"));
}

// An empty cell is an absent field, not zero. A conversion error is rethrown with the row and
// column, so the user can find the bad cell.
std::optional<int> CellValue(const PairingEngine& engine, int row, int col) {
  const std::string& text = engine.Grid().Cell(row, col);
  if (text.empty()) return std::nullopt;
  try {
    return StrToInt(text);
  } catch (const EConvertError&) {
    throw EConvertError("Mřížka, řádek " + std::to_string(row) + ", sloupec " +
                        std::to_string(col) + ": \"" + text + "\" není celé číslo");
  }
}

}  // namespace

void SeatingToGrid(const std::vector<SeatingRecord>& records, int roundCount, int playerCount,
                   PairingEngine& engine) {
  // All records are checked before the counts or cells change, so a bad record throws with the
  // grid untouched. With no rounds, records are neither checked nor written.
  if (roundCount > 0) {
    for (const SeatingRecord& record : records) {
      if (!record.kolo || *record.kolo < 1 || *record.kolo > roundCount) {
        throw EConvertError("Nelze přenést " + RecordName(record) + ": kolo musí být 1 až " +
                            std::to_string(roundCount));
      }
      if (!record.idHrace || *record.idHrace < 1 || *record.idHrace > playerCount) {
        throw EConvertError("Nelze přenést " + RecordName(record) +
                            ": hráč musí mít číslo 1 až " + std::to_string(playerCount) +
                            " (hráči v tabulce hraci)");
      }
    }
  }
  engine.SetRoundCount(roundCount);
  engine.SetPlayerCount(playerCount);
  if (roundCount > 0) {
    // Clearing first means cells of players or rounds without a record end up empty rather than
    // keeping old text.
    engine.ClearGrid();
    PairingGrid& grid = engine.Grid();
    for (const SeatingRecord& record : records) {
      const int row = *record.idHrace;
      // Round 2, for example, gives col 6, so table, points and score land in columns 4, 5 and 6.
      const int col = 3 * *record.kolo;
      grid.SetCell(row, col - 2, FieldText(record.stul));
      grid.SetCell(row, col - 1, FieldText(record.body));
      grid.SetCell(row, col, FieldText(record.skore));
    }
  }
  engine.ShowGridState();
}

std::vector<SeatingRecord> GridToSeating(const PairingEngine& engine) {
  std::vector<SeatingRecord> records;
  const int rounds = engine.RoundCount();
  const int players = engine.PlayerCount();
  records.reserve(static_cast<size_t>(rounds) * static_cast<size_t>(players));
  // Records come out round by round, players ascending within a round. If any cell throws, no
  // records are returned.
  for (int r = 1; r <= rounds; ++r) {
    for (int p = 1; p <= players; ++p) {
      SeatingRecord record;
      record.idHrace = p;
      record.kolo = r;
      record.stul = CellValue(engine, p, 3 * r - 2);
      record.body = CellValue(engine, p, 3 * r - 1);
      record.skore = CellValue(engine, p, 3 * r);
      records.push_back(record);
    }
  }
  return records;
}

std::map<size_t, int> AwardRoundPoints(const std::vector<SeatingRecord>& records, int round) {
  // Scores of each table of the round, with the records they came from.
  std::map<int, std::vector<size_t>> tables;
  for (size_t i = 0; i < records.size(); ++i) {
    const SeatingRecord& record = records[i];
    // A record with no round never equals `round`, so it is skipped like records of other rounds.
    if (record.kolo != round || !record.skore) continue;
    if (!record.stul) {
      throw EConvertError("Nelze udělit body: " + RecordName(record) +
                          " má skóre, ale nemá číslo stolu");
    }
    // std::map keeps tables in ascending number, which makes the order of processing
    // deterministic.
    tables[*record.stul].push_back(i);
  }
  std::map<size_t, int> points;
  for (const auto& [table, members] : tables) {
    std::vector<std::optional<int64_t>> scores;
    scores.reserve(members.size());
    for (size_t i : members) scores.emplace_back(*records[i].skore);
    // AwardTablePoints gets the table's scores in record order, so its k-th result belongs to
    // members[k]. An empty result leaves that record without an entry.
    const std::vector<std::optional<int>> awarded = AwardTablePoints(scores);
    for (size_t k = 0; k < members.size(); ++k) {
      if (awarded[k]) points[members[k]] = *awarded[k];
    }
  }
  return points;
}

std::map<int, int> PointTotals(const std::vector<SeatingRecord>& records, int round) {
  std::map<int, int> totals;
  for (const SeatingRecord& record : records) {
    // Records without a player or round, or later than `round`, are skipped. For example, points
    // 2, none and 4 in rounds 1 to 3 give a total of 2 for round 2.
    if (!record.idHrace || !record.kolo || *record.kolo > round) continue;
    totals[*record.idHrace] += record.body.value_or(0);
  }
  return totals;
}

}  // namespace pelvaro
