// The tournament data module on real database files: opening and creating
// the tournament file and its tables, refusals that name the file and the
// cause, the current round and the seating window's round filter, and the
// operations that write many records at once (players, seating, points).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/DataModulUnit.h"
#include "platform/data/DataSet.h"
#include "tools/vrxcheck/VRXCheck.h"
#include "tests/support/TestSupport.h"

namespace pelvaro {
namespace {

using pelvaro::test::WriteFile;

// Runs the call and returns the message of the std::exception it throws, or "no exception" when it
// returns normally, so tests can match the exact wording of a refusal; anything thrown that is not
// a std::exception passes through.
std::string Error(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets a fresh TData on its own, and the global Data points at it for the length of the
// test.
class DataModulTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = std::make_unique<TData>();
    Data = data.get();
  }
  void TearDown() override {
    data.reset();
    // The module is destroyed before Data is cleared, so Data is only ever null or points at a
    // live module.
    Data = nullptr;
  }

  // Names come in the order the database reports them; the tests compare them as an ordered list.
  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    data->Database->GetTableNames(names);
    return names;
  }

  // ReplaceSeating swaps out the whole seating table, so a second AddSeating in one test discards
  // the records of the first.
  void AddSeating(std::vector<SeatingRecord> records) { data->ReplaceSeating(records); }

  std::unique_ptr<TData> data;
};

TEST_F(DataModulTest, OpenOrCreateMakesTheFileWithItsThreeTables) {
  data->OpenOrCreate("kestrin");
  EXPECT_TRUE(std::filesystem::exists("kestrin"));
  EXPECT_TRUE(data->IsConnected());
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"hraci", "seskupeni", "param"}));
  // All four data sets, including the window over the seating table, must be open and empty on a
  // new file.
  for (vrx::data::TDataSet* set : {static_cast<vrx::data::TDataSet*>(data->tblHraci.get()),
                                   static_cast<vrx::data::TDataSet*>(data->tblSeskupeni.get()),
                                   static_cast<vrx::data::TDataSet*>(data->tblSeskupeniWin.get()),
                                   static_cast<vrx::data::TDataSet*>(data->tblParam.get())}) {
    EXPECT_TRUE(set->Active());
    EXPECT_TRUE(set->IsEmpty());
  }
  // The fields of the grids, in their order, with the lookup and the
  // calculated field.
  std::vector<std::string> fields;
  for (int i = 0; i < data->tblSeskupeniWin->FieldCount(); ++i)
    fields.push_back(data->tblSeskupeniWin->Fields(i).FieldName());
  EXPECT_EQ(fields, (std::vector<std::string>{"id_hrace", "Jmeno", "Stul", "Kolo", "Body",
                                              "Skore", "SumBody"}));
  EXPECT_EQ(data->tblHraci->Fields(0).FieldName(), "id");
  EXPECT_EQ(data->tblHraci->Fields(1).FieldName(), "Jmeno");

  // The tables as the file holds them: names, types and sizes.
  auto defs = [](vrx::TVRXTable& table) {
    std::string text;
    table.UpdateFieldDefs();
    const vrx::data::TFieldDefs& fieldDefs = table.FieldDefs();
    for (int i = 0; i < fieldDefs.Count(); ++i) {
      // A size is printed only when it is above zero, so Integer and AutoInc fields appear without
      // brackets.
      text += fieldDefs[i].name + ":" + std::string(vrx::data::FieldTypeName(fieldDefs[i].dataType)) +
              (fieldDefs[i].size > 0 ? "(" + std::to_string(fieldDefs[i].size) + ")" : "") + " ";
    }
    return text;
  };
  // The file stores id last, unlike the data set's field order checked above (id first).
  EXPECT_EQ(defs(*data->tblHraci), "Jmeno:String(20) Rating:Integer id:AutoInc ");
  EXPECT_EQ(defs(*data->tblSeskupeni), "id_hrace:Integer Stul:Integer Kolo:Integer Body:Integer Skore:Integer ");
  EXPECT_EQ(defs(*data->tblParam), "Kolo:Integer ");

  // The file is closed before the checker reads it; the report is shown only when the check fails.
  data->CloseDatabase();
  std::ostringstream report;
  EXPECT_EQ(vrx::check::CheckDatabaseFile("kestrin", report), vrx::check::kSound) << report.str();
}

TEST_F(DataModulTest, OpenOrCreateKeepsWhatIsThereAndAddsOnlyMissingTables) {
  data->OpenOrCreate("kestrin");
  data->ReplacePlayers({{1, "Anna"}, {2, "Bedřich"}});
  data->SetCurrentRound(1);
  data->CloseDatabase();
  // Reopening with OpenOrCreate must keep the players and round that were written.
  data->OpenOrCreate("kestrin");
  EXPECT_EQ(data->ReadPlayers(), (std::vector<PlayerEntry>{{1, "Anna"}, {2, "Bedřich"}}));
  EXPECT_EQ(data->CurrentRound(), 1);

  // A file without "param" gets "param" alone.
  data->tblParam->Close();
  data->tblParam->DeleteTable();
  data->CloseDatabase();
  // Only the param table is recreated; the new one has no record, so the round reads as 0 while
  // the players remain.
  data->OpenOrCreate("kestrin");
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"hraci", "seskupeni", "param"}));
  EXPECT_EQ(data->ReadPlayers().size(), 2u);
  EXPECT_EQ(data->CurrentRound(), 0);
}

TEST_F(DataModulTest, OpenRefusesFilesThatAreNoTournament) {
  // Missing file.
  std::string error = Error([&] { data->OpenExisting("missing"); });
  EXPECT_TRUE(Contains(error, "Soubor turnaje \"missing\"")) << error;
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_FALSE(data->IsConnected());

  // Not a database: refused by both, and never overwritten.
  const std::string text(5000, 'x');
  WriteFile("notes", text);
  // Both open functions are called through member pointers on the same module; each must refuse
  // the file, leave it unconnected and leave the 5000 bytes unchanged.
  for (auto open : {&TData::OpenExisting, &TData::OpenOrCreate}) {
    error = Error([&] { (data.get()->*open)("notes"); });
    EXPECT_TRUE(Contains(error, "Soubor turnaje \"notes\": ")) << error;
    EXPECT_FALSE(data->IsConnected());
    EXPECT_EQ(pelvaro::test::ReadFile("notes"), text);
  }

  // A database without the tournament's tables.
  data->OpenOrCreate("partial");
  data->tblParam->Close();
  data->tblParam->DeleteTable();
  data->CloseDatabase();
  error = Error([&] { data->OpenExisting("partial"); });
  // The message names every missing table after the file name.
  EXPECT_EQ(error, "Soubor turnaje \"partial\": není to soubor turnaje, chybí tabulky: param");
  EXPECT_FALSE(data->IsConnected());

  // After a failed open there is no database, so activating the tables is refused with the fixed
  // message.
  EXPECT_EQ(Error([&] { data->ActivateTables(); }), std::string(kNotConnectedError));
}

TEST_F(DataModulTest, TheFirstRoundChangeAppendsTheParamRecord) {
  data->OpenOrCreate("kestrin");
  EXPECT_EQ(data->CurrentRound(), 0);
  data->SetCurrentRound(1);
  // The first round change appends the single param record; later changes edit that record, so the
  // count stays 1.
  EXPECT_EQ(data->tblParam->RecordCount(), 1);
  data->SetCurrentRound(3);
  EXPECT_EQ(data->tblParam->RecordCount(), 1);
  EXPECT_EQ(data->CurrentRound(), 3);
}

TEST_F(DataModulTest, RoundFilterFollowsTheCurrentRound) {
  data->OpenOrCreate("kestrin");
  // Fields are id_hrace, Stul, Kolo, Body, Skore, so one record is in round 1 and two are in round
  // 2.
  AddSeating({{1, 1, 1, 8, 40}, {2, 1, 2, 6, 30}, {3, 1, 2, 4, 20}});
  vrx::TVRXTable& win = *data->tblSeskupeniWin;
  win.SetFiltered(true);
  win.SetFilter("Kolo = 1");
  // Round 0 (and an empty round) leave the filter as it was.
  data->ApplyRoundFilter();
  EXPECT_EQ(win.Filter(), "Kolo = 1");
  // With filtering on, a round change rewrites the filter text and the window shows only the 2
  // records of round 2.
  data->SetCurrentRound(2);
  EXPECT_EQ(win.Filter(), "Kolo = 2");
  EXPECT_EQ(win.RecordCount(), 2);
  // Unfiltered, the round changes nothing.
  win.SetFiltered(false);
  // With filtering off, the round change leaves the filter text and all 3 records are visible.
  data->SetCurrentRound(1);
  EXPECT_EQ(win.Filter(), "Kolo = 2");
  EXPECT_EQ(win.RecordCount(), 3);
}

TEST_F(DataModulTest, SeatingIsReplacedWholeAndAwardedByRound) {
  data->OpenOrCreate("kestrin");
  data->ReplacePlayers({{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}});
  AddSeating({{1, 3, 2, std::nullopt, 40}, {2, 3, 2, std::nullopt, 30},
              {3, 3, 2, std::nullopt, 30}, {4, 3, 2, 99, std::nullopt},
              {1, 1, 1, 5, 10}});
  // RoundsPaired is the highest Kolo present (2), and MaxPlayerId is the highest id_hrace (4).
  EXPECT_EQ(data->RoundsPaired(), 2);
  EXPECT_EQ(data->MaxPlayerId(), 4);
  // At table 3 of round 2, the test expects score 40 to earn 8 and the two tied 30s to earn 5
  // each.
  data->AwardPoints(2);
  const std::vector<SeatingRecord> after = data->ReadSeating();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0].body, 8);
  EXPECT_EQ(after[1].body, 5);
  EXPECT_EQ(after[2].body, 5);
  EXPECT_EQ(after[3].body, 99);  // no score: kept
  EXPECT_EQ(after[4].body, 5);   // other round: kept

  // The looked-up name and the totals of SumBody.
  vrx::TVRXTable& win = *data->tblSeskupeniWin;
  win.First();
  EXPECT_EQ(win.FieldByName("Jmeno").AsString(), "A");
  EXPECT_TRUE(win.FieldByName("SumBody").IsNull());
  data->FillPointTotals(2);
  win.First();
  // Player 1's total is 8 from round 2 plus 5 from round 1, giving 13.
  EXPECT_EQ(win.FieldByName("SumBody").AsInteger(), 13);

  // A score without a table: nothing is awarded.
  AddSeating({{1, 1, 1, std::nullopt, 40}, {2, std::nullopt, 1, std::nullopt, 30}});
  // Player 2 has a score but no table, so the award is refused with a message naming the player
  // and the round.
  EXPECT_TRUE(Contains(Error([&] { data->AwardPoints(1); }), "hráče 2 v kole 1"));
  // Nothing is written, not even the points of player 1, who does have a table.
  for (const SeatingRecord& r : data->ReadSeating()) EXPECT_FALSE(r.body);
}

TEST_F(DataModulTest, PlayersAreReplacedWithTheirNumbers) {
  data->OpenOrCreate("kestrin");
  data->ReplacePlayers({{1, "A"}, {2, "B"}, {3, "C"}});
  // The second call drops player 3 and keeps the names as given, commas and surrounding spaces
  // included.
  data->ReplacePlayers({{1, "Jan, ml."}, {2, "  Eva "}});
  EXPECT_EQ(data->ReadPlayers(), (std::vector<PlayerEntry>{{1, "Jan, ml."}, {2, "  Eva "}}));
  EXPECT_EQ(data->MaxPlayerId(), 2);
}

TEST_F(DataModulTest, SortingByATitleReplacesTheUserIndex) {
  data->OpenOrCreate("kestrin");
  AddSeating({{1, 2, 1, 4, 0}, {2, 1, 1, 8, 0}, {3, 2, 1, 2, 0}, {4, 1, 1, 6, 0}});
  data->SortSeating("Stul");
  vrx::TVRXTable& win = *data->tblSeskupeniWin;
  std::vector<int> order;
  for (win.First(); !win.Eof(); win.Next())
    order.push_back(static_cast<int>(win.FieldByName("id_hrace").AsInteger()));
  // The order is by Stul and then by Body ascending: table 1 holds 6 and 8 (players 4, 2), and
  // table 2 holds 2 and 4 (players 3, 1).
  EXPECT_EQ(order, (std::vector<int>{4, 2, 3, 1}));  // table, then points
  // The new sort replaces the previous one, so only Body decides: 2, 4, 6, 8 gives players 3, 1,
  // 4, 2.
  data->SortSeating("Body");
  order.clear();
  for (win.First(); !win.Eof(); win.Next())
    order.push_back(static_cast<int>(win.FieldByName("id_hrace").AsInteger()));
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2}));
  // Changing the window's sort leaves the underlying seating table open.
  EXPECT_TRUE(data->tblSeskupeni->Active());
}

}  // namespace
}  // namespace pelvaro
