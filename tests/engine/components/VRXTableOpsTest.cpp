// The table component's index, range, master-detail and table operations:
// picking an index by its fields, ranges and key searches, a detail that
// follows its master, renaming, emptying, copying, importing and
// restructuring (also with a failure injected half-way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "engine/base/VRXMemory.h"
#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "engine/storage/catalog/VRXDatabaseRegistry.h"
#include "engine/storage/file/VRXJournal.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/support/FaultFileSystem.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx::test {
namespace {

using TableOps = ComponentsTest;
using Strings = std::vector<std::string>;

TEST_F(TableOps, IndexFieldNamesPicksTheIndexOnThoseFields) {
  AddSeating({{1, 2, 1, 6, 0}, {2, 1, 1, 8, 0}, {3, 2, 1, 2, 0}, {4, 1, 1, 4, 0}});
  std::unique_ptr<TVRXTable> t = Table("seskupeni");
  // The tuples read as id_hrace, Stul, Kolo, Body, …; the field list picks ByStulBody, which
  // Cursor shows, while IndexName stays empty.
  t->SetIndexFieldNames("Stul;Body");
  t->Open();
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->IndexFieldNames(), "Stul;Body");
  EXPECT_EQ(t->Cursor().indexName, "ByStulBody");
  // Stul 1 holds ids 4 (Body 4) and 2 (Body 8), and Stul 2 holds ids 3 (Body 2) and 1 (Body 6),
  // which gives 4, 2, 3, 1.
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"4", "2", "3", "1"}));

  // IndexName and IndexFieldNames exclude each other: setting one clears the other.
  t->SetIndexName("ByHrac");
  EXPECT_EQ(t->IndexFieldNames(), "");
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"1", "2", "3", "4"}));
  // No index covers Skore alone, so the setting is refused and ByHrac stays.
  EXPECT_EQ(ErrorOf([&] { t->SetIndexFieldNames("Skore"); }), "No index for fields 'Skore'");
  EXPECT_EQ(t->IndexName(), "ByHrac") << "a refused setting changes nothing";
  t->SetIndexName("");
  EXPECT_EQ(t->Cursor().indexName, "");

  // Indexes come and go on the open table; IndexDefs follows.
  t->AddIndex("BySkore", "Skore;id_hrace", data::ixDescending);
  EXPECT_NE(t->IndexDefs().Find("BySkore"), nullptr);
  t->SetIndexName("BySkore");
  // Deleting the current index resets IndexName to empty.
  t->DeleteIndex("BySkore");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->IndexDefs().Find("BySkore"), nullptr);
  // Deleting it a second time throws; only the fact that something is thrown is checked.
  EXPECT_NE(ErrorOf([&] { t->DeleteIndex("BySkore"); }), "no exception");
  t->Close();
  t->DeleteAllIndexes();
  // UpdateIndexDefs reads the definitions back from the table, and none are left after
  // DeleteAllIndexes.
  t->UpdateIndexDefs();
  EXPECT_EQ(t->IndexDefs().Count(), 0);
}

TEST_F(TableOps, RangesKeysAndTheirEditingStates) {
  AddSeating({{1, 1, 1, 8, 0}, {2, 1, 1, 6, 0}, {3, 2, 1, 4, 0}, {4, 2, 1, 2, 0},
              {5, 3, 1, 8, 0}});
  std::unique_ptr<TVRXTable> t = Table("seskupeni");
  t->SetIndexName("ByStulBody");
  t->Open();
  t->SetRangeStart();
  // In dsSetKey only the fields of the current index take values; Kolo is not one of them, so it
  // is refused.
  EXPECT_EQ(t->State(), data::TDataSetState::dsSetKey);
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("Kolo").SetAsInteger(1); }),
            "Field Kolo is not in the current index");
  t->FieldByName("Stul").SetAsInteger(2);
  t->SetRangeEnd();  // posts the start
  t->FieldByName("Stul").SetAsInteger(3);
  // The range is Stul 2 to 3 inclusive: Stul 2 gives ids 4 (Body 2) and 3 (Body 4), then Stul 3
  // gives id 5.
  t->ApplyRange();
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"4", "3", "5"}));
  EXPECT_EQ(t->RecordCount(), 3);

  // Cancelling a key edit restores the bound.
  t->EditRangeEnd();
  t->FieldByName("Stul").SetAsInteger(2);
  t->Cancel();
  t->ApplyRange();
  EXPECT_EQ(t->RecordCount(), 3);

  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 5);
  // Two-field bounds: Stul 1 with Body from 6 to 8 gives id 2 (6), then id 1 (8).
  t->SetRange({1, 6}, {1, 8});
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"2", "1"}));
  t->CancelRange();

  EXPECT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 4);
  // A failed FindKey leaves the cursor where it was, on id 4.
  EXPECT_FALSE(t->FindKey({9}));
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 4);
}

// A bound written as an engine value (no detour through the field
// objects' representation) counts as given, like one a field object
// writes; only the current index's fields take one.
TEST_F(TableOps, EngineValuesWriteRangeBounds) {
  AddSeating({{1, 1, 1, 8, 0}, {2, 1, 1, 6, 0}, {3, 2, 1, 4, 0}, {4, 2, 1, 2, 0},
              {5, 3, 1, 8, 0}});
  std::unique_ptr<TVRXTable> t = Table("seskupeni");
  t->SetIndexName("ByStulBody");
  t->Open();
  TVRXVariant two;
  two.SetAsInteger(2);
  t->SetRangeStart();
  // Field number 2 is Kolo, which is not in the index, so the value is refused and the key buffer
  // stays unmodified; number 1 is Stul.
  EXPECT_EQ(ErrorOf([&] { t->SetFieldValue(two, 2); }), "Field Kolo is not in the current index");
  EXPECT_FALSE(t->Modified());
  t->SetFieldValue(two, 1);
  EXPECT_TRUE(t->Modified());
  t->SetKeyFieldCount(1);
  // KeyFieldCount 1 limits the bound to Stul, and the exclusive start means Stul > 2, which leaves
  // only id 5.
  t->SetKeyExclusive(true);
  t->SetRangeEnd();  // posts the start; the end stays open
  t->ApplyRange();
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"5"}));

  // A bound set again starts from nothing: not exclusive, no field count.
  // The physical field number reaches the same field.
  t->SetRangeStart();
  t->SetFieldValue(two, 1, true);
  t->SetKeyFieldCount(1);
  t->SetRangeEnd();
  t->SetFieldValue(two, 1, true);
  t->SetKeyFieldCount(1);
  t->ApplyRange();
  // With both bounds at Stul 2 inclusive, the result is ids 4 (Body 2) and 3 (Body 4).
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"4", "3"}));
}

// A read lock taken through one table component keeps another engine
// session's write lock off until it is given back.
TEST_F(TableOps, TableLocksOfTheOpenTable) {
  TVRXDatabase other;
  // A second database component opens the same file under another name, so the writer works
  // through a separate session.
  other.SetDatabaseName("turnaj2");
  other.SetDatabaseFileName("db.vrx");
  other.Open();
  std::unique_ptr<TVRXTable> reader = Table("hraci");
  // LockTable on a closed table throws.
  EXPECT_NE(ErrorOf([&] { reader->LockTable(1, 1, 0); }), "no exception") << "a closed table";
  reader->Open();
  auto writer = std::make_unique<TVRXTable>();
  writer->SetDatabaseName("turnaj2");
  writer->SetTableName("hraci");
  writer->Open();
  ASSERT_TRUE(reader->LockTable(1, 1, 0));
  // The writer cannot get its lock while the reader holds its read lock.
  EXPECT_FALSE(writer->LockTable(4, 2, 1));
  EXPECT_TRUE(reader->UnlockTable(1));
  EXPECT_FALSE(reader->UnlockTable(1)) << "given back once only";
  EXPECT_TRUE(writer->LockTable(4, 1, 0));
  EXPECT_TRUE(writer->UnlockTable(4));
  // The writer is destroyed before its database component closes.
  writer.reset();
  other.Close();
}

TEST_F(TableOps, DetailFollowsItsMaster) {
  AddPlayers({"Adam", "Bea", "Cyril"});
  AddSeating({{1, 1, 1, 8, 0}, {2, 1, 1, 6, 0}, {1, 2, 2, 4, 0}, {3, 2, 2, 2, 0}});
  std::unique_ptr<TVRXTable> master = Table("hraci");
  data::TDataSource source;
  source.SetDataSet(master.get());
  std::unique_ptr<TVRXTable> detail = Table("seskupeni");
  detail->SetIndexName("ByHrac");
  // The detail shows only the seskupeni rows whose id_hrace equals the master's id, found through
  // ByHrac.
  detail->SetMasterSource(&source);
  detail->SetMasterFields("id");
  master->Open();
  detail->Open();
  // Adam, with id 1, sits at Stul 1 and Stul 2.
  EXPECT_EQ(Column(*detail, "Stul"), (Strings{"1", "2"}));
  master->Next();
  // When the master moves, the detail goes to its first record: for id 2, that is the single row
  // with Kolo 1.
  EXPECT_EQ(detail->FieldByName("Kolo").AsInteger(), 1) << "the detail stands on its first record";
  EXPECT_EQ(Column(*detail, "Body"), (Strings{"6"}));
  master->Last();
  // The last master has id 3, whose only row has Body 2.
  EXPECT_EQ(Column(*detail, "Body"), (Strings{"2"}));

  // A new detail record takes the master's key.
  detail->Append();
  // Append fills id_hrace with the master's id 3, so after the post id 3 has two rows.
  EXPECT_EQ(detail->FieldByName("id_hrace").AsInteger(), 3);
  detail->FieldByName("Kolo").SetAsInteger(3);
  detail->Post();
  EXPECT_EQ(detail->RecordCount(), 2);

  // A detail cannot become its master's master.
  data::TDataSource detailSource;
  detailSource.SetDataSet(detail.get());
  // The master feeds the detail already, so making the detail its master would close a loop.
  EXPECT_EQ(ErrorOf([&] { master->SetMasterSource(&detailSource); }),
            "Circular datalinks are not allowed");
  // Without a master the whole table shows again.
  detail->SetMasterSource(nullptr);
  // The range the master set stays until CancelRange; after that all five rows show, the four
  // added plus the posted one.
  detail->CancelRange();
  EXPECT_EQ(detail->RecordCount(), 5);
}

TEST_F(TableOps, RenameEmptyDeleteAndAutoinc) {
  AddPlayers({"Adam", "Bea"});
  std::unique_ptr<TVRXTable> t = Table("hraci");
  t->Open();
  t->Append();
  t->FieldByName("Jmeno").SetAsString("Cyril");
  t->Post();
  // The third appended row took AUTOINC 3.
  EXPECT_EQ(t->GetLastAutoincValue("id"), 3);
  t->Close();

  // Renaming happens on the closed table; the component follows the new name and the old name no
  // longer exists.
  t->RenameTable("players");
  EXPECT_EQ(t->TableName(), "players");
  EXPECT_TRUE(t->Exists());
  EXPECT_FALSE(Table("hraci")->Exists());
  t->RenameField("Jmeno", "Name");
  t->Open();
  EXPECT_EQ(Column(*t, "Name"), (Strings{"Adam", "Bea", "Cyril"}));
  t->Close();
  // A failed RenameField throws and leaves the table closed.
  EXPECT_NE(ErrorOf([&] { t->RenameField("nothing", "x"); }), "no exception");
  EXPECT_FALSE(t->Active());

  t->EmptyTable();
  t->Open();
  EXPECT_TRUE(t->IsEmpty());
  // DeleteTable on an open table closes it as well.
  t->DeleteTable();
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->Exists());
}

TEST_F(TableOps, CopyAndImportTables) {
  AddPlayers({"Adam", "Bea"});
  std::unique_ptr<TVRXTable> t = Table("hraci");
  std::string log;
  // CopyTable opens the source as needed and leaves it closed again, copying its records and index
  // definitions.
  EXPECT_TRUE(t->CopyTable("kopie", log));
  EXPECT_EQ(log, "");
  EXPECT_FALSE(t->Active()) << "the table goes back to its state";
  std::unique_ptr<TVRXTable> copy = Table("kopie");
  copy->Open();
  EXPECT_EQ(Column(*copy, "Jmeno"), (Strings{"Adam", "Bea"}));
  EXPECT_NE(copy->IndexDefs().Find("ById"), nullptr);
  copy->Close();

  EXPECT_EQ(ErrorOf([&] { t->CopyTable("kopie", log); }),
            "Table 'turnaj.kopie' already exists - Native error: 30448");
  // A target name that differs only in case counts as the same table.
  EXPECT_EQ(ErrorOf([&] { t->CopyTable("HRACI", log); }),
            "Cannot copy table 'turnaj.HRACI' into it self - Native error: 30447");
  // With these extra arguments an existing target is reported through `log` and a false result
  // instead of an exception.
  EXPECT_FALSE(t->CopyTable("kopie", log, 0, 100, true, false, true));
  EXPECT_NE(log.find("already exists"), std::string::npos);

  // Into another database file.
  TVRXDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName("other.vrx");
  other.CreateDatabase();
  log.clear();
  // The last argument names another file; the copy is then read through the component opened on
  // that file.
  EXPECT_TRUE(t->CopyTable("hraci", log, 0, 100, true, false, false, "", "other.vrx"));
  TVRXTable there;
  there.SetDatabaseName("other");
  there.SetTableName("hraci");
  there.Open();
  EXPECT_EQ(Column(there, "Jmeno"), (Strings{"Adam", "Bea"}));
  there.Close();

  // Importing builds the table like its source.
  std::unique_ptr<TVRXTable> imported = Table("dovoz");
  t->Open();
  // ImportTable builds "dovoz" from the open source with the same field types, so id keeps
  // AUTOINC.
  EXPECT_TRUE(imported->ImportTable(*t, log));
  imported->Open();
  EXPECT_EQ(Column(*imported, "Jmeno"), (Strings{"Adam", "Bea"}));
  EXPECT_EQ(imported->FieldByName("id").DataType(), data::TFieldType::ftAutoInc);
}

TEST_F(TableOps, RestructureCarriesARenamedFieldsData) {
  AddPlayers({"Adam", "Bea"});
  std::unique_ptr<TVRXTable> t = Table("hraci");
  // UpdateFieldDefs loads the current definition, and TargetFieldDefs holds the one being built;
  // entries are found by their current name, which is why the widening asks for "Name".
  t->UpdateFieldDefs();
  TVRXAdvFieldDefs& target = t->TargetFieldDefs();
  target.Get("Jmeno").name = "Name";
  target.Get("Name").size = 30;
  target.Get("Rating").name = "Elo";
  TVRXAdvFieldDef& added = target.Add();
  added.name = "Club";
  added.dataType = TVRXAdvancedFieldType::String;
  added.size = 10;
  std::string log;
  EXPECT_TRUE(t->RestructureTable(log)) << log;
  t->Open();
  EXPECT_EQ(Column(*t, "Name"), (Strings{"Adam", "Bea"}));
  // The data follows the renamed field, and the added Club field is empty in every row.
  EXPECT_EQ(Column(*t, "Club"), (Strings{"", ""}));
  EXPECT_EQ(t->FieldByName("Name").Size(), 30);
  EXPECT_EQ(t->FindField("Jmeno"), nullptr);
  std::vector<std::string> names;
  database->GetTableNames(names);
  // Only two tables remain, so the intermediate copy of the old table was removed.
  EXPECT_EQ(names.size(), 2u) << "the old table is gone";
}

TEST_F(TableOps, RestructureFailingHalfWayLeavesTheTableAsItWas) {
  AddPlayers({"Adam", "Bea", "Cyril", "Dana"});
  // Every allocation of a restructure fails in turn until one gets through;
  // each failure must leave the old definition and all records.
  bool done = false;
  int failures = 0;
  // Every point up to 200 is tried, then every 37th, until an attempt succeeds or 5000 is reached.
  for (int64_t n = 1; n < 5000 && !done; n += n < 200 ? 1 : 37) {
    SCOPED_TRACE(n);
    std::unique_ptr<TVRXTable> t = Table("hraci");
    t->UpdateFieldDefs();
    t->TargetFieldDefs().Get("Jmeno").name = "Name";
    std::string log;
    TVRXMemoryManager::Instance().FailAllocation(n);
    try {
      done = t->RestructureTable(log);
    } catch (const std::exception&) {
      done = false;
    }
    // `fired` tells whether the armed failure was hit; the failure is then disarmed so the checks
    // below allocate normally.
    const bool fired = TVRXMemoryManager::Instance().AllocationsBeforeFailure() == 0;
    TVRXMemoryManager::Instance().FailAllocation(0);
    std::vector<std::string> names;
    database->GetTableNames(names);
    // A table renamed back may come last in the list.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (Strings{"hraci", "seskupeni"}));
    std::unique_ptr<TVRXTable> check = Table("hraci");
    check->Open();
    // A successful attempt may leave either name; a failed one must leave Jmeno and all four
    // records.
    const std::string field = check->FindField("Name") != nullptr ? "Name" : "Jmeno";
    if (!done) {
      EXPECT_EQ(field, "Jmeno") << log;
    }
    EXPECT_EQ(Column(*check, field), (Strings{"Adam", "Bea", "Cyril", "Dana"})) << log;
    // An attempt that never reached its failure point ran as a whole, so there is nothing later
    // left to try.
    if (!fired) break;
    ++failures;
  }
  EXPECT_TRUE(done);
  // More than twenty failure points must be hit before a restructure gets through.
  EXPECT_GT(failures, 20) << "the failures reached every step of the restructure";
}

TEST_F(TableOps, RestructureStoppedAtEveryWriteAndSyncLeavesOneWholeTable) {
  // The file system stops at each write and sync of a restructure in turn
  // (the process dies there) and the crash keeps, drops or tears what was
  // not synced: the file then holds "hraci" with its old or its new
  // definition and all its records, no "OLD_" table, and passes vrxcheck.
  const Strings players = {"Adam", "Bea", "Cyril"};
  AddPlayers(players);
  database->Close();
  std::filesystem::copy_file("db.vrx", "base.vrx");
  // Each attempt starts from the saved base file with no journal, registers a disk database on
  // `fs`, and calls `arm` just before the restructure, so events are counted from there;
  // exceptions from a stopped file system are swallowed.
  const auto attempt = [&](FaultFileSystem& fs, const std::function<void()>& arm) {
    std::filesystem::copy_file("base.vrx", "db.vrx",
                               std::filesystem::copy_options::overwrite_existing);
    std::remove(JournalFileName("db.vrx").c_str());
    TVRXDiskDatabaseOptions options;
    options.fileName = "db.vrx";
    TVRXDatabaseRegistry::Instance().Register(std::make_unique<TVRXDiskDatabaseData>(options, fs));
    bool done = false;
    try {
      database->Open();
      std::unique_ptr<TVRXTable> t = Table("hraci");
      t->UpdateFieldDefs();
      t->TargetFieldDefs().Get("Jmeno").name = "Name";
      std::string log;
      arm();
      done = t->RestructureTable(log);
    } catch (const std::exception&) {
    }
    try {
      database->Close();
    } catch (const std::exception&) {
    }
    return done;
  };
  int64_t events = 0;
  {
    FaultFileSystem fs;
    int64_t start = 0;
    // A run with no stop gives the number of file events the restructure itself takes.
    ASSERT_TRUE(attempt(fs, [&] { start = fs.Events(); }));
    events = fs.Events() - start;
  }
  ASSERT_GT(events, 5);
  int renamed = 0;
  for (int64_t n = 1; n <= events; ++n) {
    for (CrashMode mode : {CrashMode::kKeep, CrashMode::kDrop, CrashMode::kTear}) {
      SCOPED_TRACE("stop at event " + std::to_string(n) + ", mode " +
                   std::to_string(static_cast<int>(mode)));
      {
        FaultFileSystem fs;
        // Each event from 1 to `events` is stopped in turn, and the crash then handles what was
        // not synced according to `mode`.
        attempt(fs, [&] { fs.StopAt(fs.Events() + n); });
        fs.Crash(mode, static_cast<uint32_t>(n));
      }
      database->Open();
      Strings names;
      database->GetTableNames(names);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (Strings{"hraci", "seskupeni"}));
      std::unique_ptr<TVRXTable> check = Table("hraci");
      check->Open();
      const std::string field = check->FindField("Name") != nullptr ? "Name" : "Jmeno";
      renamed += field == "Name" ? 1 : 0;
      EXPECT_EQ(Column(*check, field), players);
      check.reset();
      database->Close();
      std::ostringstream report;
      // After each crash the file must pass vrxcheck as kSound.
      ASSERT_EQ(check::CheckDatabaseFile("db.vrx", report), check::kSound) << report.str();
      // The first failure ends the test, so one fault does not repeat across every later stop.
      if (HasFailure()) return;
    }
  }
  // Some stops leave the new definition and not all do, so both outcomes are reached.
  EXPECT_GT(renamed, 0);
  EXPECT_LT(renamed, events * 3);
}

}  // namespace
}  // namespace vrx::test
