// TData, the tournament data module: the database component "turnaj" on the
// tournament file, one table component per use on the tables "hraci"
// (players), "seskupeni" (seating: one record per player and round) and
// "param" (the current round), the data sources the windows bind to, and
// the query component SQL for aggregate questions and the SQL window.
//
// One instance, created at program start and reached through `Data`; the
// windows use its components and the operations below. Every operation
// that writes several records runs in one transaction: it is stored whole
// or not at all. A single posted edit is committed at once by the engine.
//
// Schema (the component field definitions create the tables):
//   hraci      Jmeno STRING(20), Rating INTEGER, id AUTOINC
//   seskupeni  id_hrace, Stul, Kolo, Body, Skore: INTEGER
//   param      Kolo INTEGER (one record: the current round)
//
// Not thread-safe: the user-interface thread owns it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/PlayersFile.h"
#include "app/core/SeatingTransfer.h"
#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "platform/data/DataSource.h"
#include "engine/components/VRXQuery.h"

namespace pelvaro {

inline constexpr std::string_view kNotConnectedError =
    "Database neni otevrena, nelze aktivizovat tabulky";

class TData : public vrx::data::TComponent {
 public:
  TData();
  ~TData() override;

  // --- components -----------------------------------------------------------------------
  std::unique_ptr<vrx::TVRXDatabase> Database;
  std::unique_ptr<vrx::TVRXTable> tblHraci;
  std::unique_ptr<vrx::data::TDataSource> dsHraci;
  std::unique_ptr<vrx::TVRXTable> tblSeskupeni;
  std::unique_ptr<vrx::TVRXTable> tblSeskupeniWin;
  std::unique_ptr<vrx::data::TDataSource> dsSeskupeniWin;
  std::unique_ptr<vrx::TVRXTable> tblParam;
  std::unique_ptr<vrx::data::TDataSource> dsParam;
  std::unique_ptr<vrx::TVRXQuery> SQL;

  // --- opening ------------------------------------------------------------------------------
  // Opens the tournament file, creating the file when it is missing and
  // each table that is missing; a file that is there is never truncated.
  void OpenOrCreate(const std::string& fileName);
  // Opens an existing tournament file that holds all three tables; else
  // refuses with a message naming the file and the cause, disconnected.
  void OpenExisting(const std::string& fileName);
  void CloseDatabase();
  bool IsConnected() const;
  // Opens the four table components ("Database neni otevrena, nelze
  // aktivizovat tabulky" while disconnected).
  void ActivateTables();
  // With tblSeskupeniWin filtered and a current round K above 0: its filter
  // becomes "Kolo = K". Otherwise nothing changes.
  void ApplyRoundFilter();
  const std::string& FileName() const { return fileName_; }

  // --- the current round ---------------------------------------------------------------------
  // The Kolo of the "param" record; 0 when there is none or it is empty.
  int CurrentRound() const;
  // Stores k as the current round (appending the "param" record when the
  // table is empty) and renews the round filter.
  void SetCurrentRound(int k);

  // --- questions -------------------------------------------------------------------------------
  // The highest Kolo of "seskupeni" (0 when it has none) and the highest id
  // of "hraci" (0 when it has no players).
  int RoundsPaired();
  int MaxPlayerId();

  // --- players -----------------------------------------------------------------------------------
  std::vector<PlayerEntry> ReadPlayers();
  // Empties "hraci" and stores `players` with their numbers, in one
  // transaction.
  void ReplacePlayers(const std::vector<PlayerEntry>& players);

  // --- seating ------------------------------------------------------------------------------------
  // The records of "seskupeni" in table order.
  std::vector<SeatingRecord> ReadSeating();
  // Deletes the records whose id_hrace is empty.
  void DeleteEmptySeating();
  // Replaces the content of "seskupeni" with `records`, in one transaction.
  void ReplaceSeating(const std::vector<SeatingRecord>& records);
  // Awards the points of `round` from its scores (8, 6, 4, 2 by place, ties
  // share the average); other records keep their points. One transaction.
  void AwardPoints(int round);
  // Fills the totals that the calculated field SumBody shows: each player's
  // points over rounds 1..round. They stay until the next call or until the
  // tables are opened again.
  void FillPointTotals(int round);
  // Sorts tblSeskupeniWin by a stored field through the index "userindex"
  // on it (on "Stul" then "Body" for "Stul").
  void SortSeating(const std::string& field);

  // --- SQL ------------------------------------------------------------------------------------------
  // Runs the text once through the query SQL. A statement with a result
  // gives the first field of every row as text; one without (a data
  // change) gives no rows, rows == false and the records it changed.
  struct SqlResult {
    bool rows = true;
    std::vector<std::string> values;
    int64_t rowsAffected = 0;
  };
  SqlResult RunUserSql(const std::string& text);

  // --- transactions ------------------------------------------------------------------------------------
  // Runs `work` in a transaction: committed when it returns, rolled back
  // when it raises (the exception passes on). Nested calls join the outer
  // transaction.
  template <class Work>
  void InTransaction(Work&& work) {
    BeginWork();
    try {
      work();
    } catch (...) {
      AbortWork();
      throw;
    }
    EndWork();
  }

 private:
  void BuildComponents();
  void CreateMissingTables();
  void BeginWork();
  void EndWork();
  void AbortWork();
  void EmptySeatingRecords();
  void CalcSeatingFields(vrx::data::TDataSet& dataSet);
  // The integer of a query's first field, 0 for NULL.
  int QueryInteger(const std::string& text);

  std::string fileName_;
  int transactionDepth_ = 0;
  std::map<int, int> pointTotals_;
};

// The one data module of the program (nullptr before it is created).
extern TData* Data;

}  // namespace pelvaro
