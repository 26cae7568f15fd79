// What the dataset component adds to a table: filters (text, Filtered,
// OnFilterRecord), finding, Locate and Lookup, calculated and lookup
// fields, and the switches between DatabaseName and InMemory.
#include <gtest/gtest.h>

#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "tests/engine/components/ComponentsFixture.h"

namespace vrx::test {
namespace {

using DataSet = ComponentsTest;
using data::TDataSetState;
using Strings = std::vector<std::string>;

TEST_F(DataSet, FilterTextFilteredAndRecordHandler) {
  AddSeating({{1, 1, 1, 8, 30}, {2, 1, 1, 6, 20}, {3, 2, 2, 4, 10}, {4, 2, 2, 2, 5}});
  std::unique_ptr<TVRXTable> t = Table("seskupeni");
  // Only the filter text is set here; Filtered is still false, so it is not applied yet.
  t->SetFilter("Kolo = 2");
  t->Open();
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"1", "2", "3", "4"})) << "not filtered yet";

  int scrolls = 0;
  t->afterScroll = [&](data::TDataSet&) { ++scrolls; };
  t->Last();
  // The table is on id 4, and enabling the filter moves it to the first record with Kolo 2, which
  // is id 3.
  t->SetFiltered(true);
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 3) << "filtering goes to the first record";
  EXPECT_EQ(t->RecordCount(), 2);
  // Setting the current value again still moves to the first record.
  t->Next();
  // The counter is reset so that exactly one afterScroll is counted for the repeated
  // SetFiltered(true).
  scrolls = 0;
  t->SetFiltered(true);
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 3);
  EXPECT_EQ(scrolls, 1);

  // While Filtered is true, new text applies immediately: of the Kolo 1 rows (ids 1 and 2 with
  // Body 8 and 6), only id 1 has Body above 6.
  t->SetFilter("Kolo = 1 AND Body > 6");
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"1"}));

  // The handler and the text both apply.
  t->SetFilter("");
  t->SetOnFilterRecord([](data::TDataSet& d, bool& accept) {
    accept = d.FieldByName("Skore").AsInteger() >= 10;
  });
  // With empty text only the handler filters: Skore values 30, 20 and 10 pass, and id 4 with Skore
  // 5 is dropped.
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"1", "2", "3"}));
  t->SetFilter("Stul = 2");
  // With both filters, Stul 2 keeps ids 3 and 4, and the handler then drops id 4.
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"3"}));

  // A handler that fails reaches the application's handler; the record
  // counts as accepted.
  std::vector<std::string> reported;
  data::SetApplicationExceptionHandler(
      [&](const std::exception& e) { reported.emplace_back(e.what()); });
  t->SetOnFilterRecord([](data::TDataSet&, bool&) { throw data::EDatabaseError("handler broke"); });
  // The throwing handler accepts every record, so only the text "Stul = 2" applies and ids 3 and 4
  // are kept.
  EXPECT_EQ(Column(*t, "id_hrace"), (Strings{"3", "4"}));
  EXPECT_FALSE(reported.empty());
  // The handler is global, so it is cleared before later code raises errors that it would
  // otherwise catch.
  data::SetApplicationExceptionHandler(nullptr);

  t->SetOnFilterRecord(nullptr);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(ErrorOf([&] {
              t->SetFilter("Kolo = = 2");
              t->SetFiltered(true);
            }).empty(),
            false);
}

TEST_F(DataSet, FindNextSearchesWithTheFilterTextAndLeavesTheDatasetUnfiltered) {
  AddSeating({{1, 1, 1, 8, 0}, {2, 1, 2, 6, 0}, {3, 2, 1, 4, 0}, {4, 2, 2, 2, 0}});
  std::unique_ptr<TVRXTable> t = Table("seskupeni");
  t->Open();
  // FindFirst and the other Find calls use the text "Kolo = 2" as the search condition without
  // enabling Filtered; the matches are ids 2 and 4.
  t->SetFilter("Kolo = 2");
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 2);
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 4);
  // At the last match FindNext returns false, and the record stays on id 4.
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 4);
  EXPECT_TRUE(t->FindPrior());
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 2);
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("id_hrace").AsInteger(), 4);
}

TEST_F(DataSet, LocateAndLookup) {
  AddPlayers({"Adam", "Bea", "beata", "Cyril"});
  std::unique_ptr<TVRXTable> t = Table("hraci");
  t->Open();
  struct Case {
    const char* fields;
    std::vector<data::TValue> values;
    uint8_t options;
    int found;  // id, 0 = none
  };
  // "bea" with loPartialKey finds "beata" (id 3) and not "Bea", since the match stays
  // case-sensitive. In the two-field cases, values are given in the same order as the fields, and
  // Cyril has id 4, so {Cyril, 3} finds nothing.
  const std::vector<Case> cases = {
      {"Jmeno", {"Bea"}, data::loNone, 2},
      {"Jmeno", {"BEA"}, data::loNone, 0},
      {"Jmeno", {"BEA"}, data::loCaseInsensitive, 2},
      {"Jmeno", {"bea"}, data::loPartialKey, 3},
      {"Jmeno;id", {"Cyril", 4}, data::loNone, 4},
      {"Jmeno;id", {"Cyril", 3}, data::loNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields + std::string(" ") + c.values[0].AsString());
    t->First();
    EXPECT_EQ(t->Locate(c.fields, c.values, c.options), c.found != 0);
    // A failed search leaves the position.
    EXPECT_EQ(t->FieldByName("id").AsInteger(), c.found != 0 ? c.found : 1);
  }
  t->Last();
  // Lookup searches from the last record and returns the result field without moving; id 9 does
  // not exist and yields a null value.
  EXPECT_EQ(t->Lookup("id", {2}, "Jmeno"), data::TValue("Bea"));
  EXPECT_TRUE(t->Lookup("id", {9}, "Jmeno").IsNull());
  EXPECT_EQ(t->FieldByName("Jmeno").AsString(), "Cyril") << "Lookup does not move";
}

TEST_F(DataSet, LookupAndCalculatedFields) {
  AddPlayers({"Adam", "Bea"});
  // Player 7 does not exist, so its lookup field comes out empty.
  AddSeating({{2, 1, 1, 8, 0}, {1, 1, 1, 6, 0}, {7, 2, 1, 4, 0}});
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  std::unique_ptr<TVRXTable> t = Table("seskupeni");
  t->AddField(std::make_unique<data::TIntegerField>("id_hrace"));
  auto& jmeno = static_cast<data::TField&>(
      t->AddField(std::make_unique<data::TStringField>("Jmeno", 20, data::TFieldKind::fkLookup)));
  // The key value comes from this dataset's id_hrace, is matched against hraci.id, and the result
  // is hraci.Jmeno.
  jmeno.keyFields = "id_hrace";
  jmeno.lookupDataSet = hraci.get();
  jmeno.lookupKeyFields = "id";
  jmeno.lookupResultField = "Jmeno";
  for (const char* name : {"Stul", "Kolo", "Body", "Skore"})
    t->AddField(std::make_unique<data::TIntegerField>(name));
  // The handler never sets SumBody, so it stays null unless something assigns it while editing.
  t->AddField(std::make_unique<data::TIntegerField>("SumBody", 0, data::TFieldKind::fkCalculated));
  t->AddField(std::make_unique<data::TIntegerField>("Double", 0, data::TFieldKind::fkCalculated));
  // Body values 8, 6 and 4 produce Double values 16, 12 and 8.
  t->onCalcFields = [](data::TDataSet& d) {
    d.FieldByName("Double").SetAsInteger(d.FieldByName("Body").AsInteger() * 2);
  };
  t->Open();
  EXPECT_EQ(Column(*t, "Jmeno"), (Strings{"Bea", "Adam", ""}));
  EXPECT_EQ(Column(*t, "Double"), (Strings{"16", "12", "8"}));
  EXPECT_EQ(t->FieldByName("SumBody").AsString(), "");
  // A calculated field can only be assigned in edit or insert state.
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("SumBody").SetAsInteger(1); }),
            "Dataset not in edit or insert mode");

  // A calculated field assigned while editing keeps its value until the
  // record is read again.
  t->First();
  t->Edit();
  t->FieldByName("SumBody").SetAsInteger(42);
  EXPECT_EQ(t->FieldByName("SumBody").AsInteger(), 42);
  t->FieldByName("Body").SetAsInteger(5);
  EXPECT_EQ(t->FieldByName("Double").AsInteger(), 10) << "recalculated on a data change";
  t->FieldByName("SumBody").SetAsInteger(42);
  t->Post();
  // Post reads the record again, and because the handler does not set SumBody, the assigned 42 is
  // lost.
  EXPECT_TRUE(t->FieldByName("SumBody").IsNull());
  EXPECT_EQ(t->FieldByName("Body").AsInteger(), 5);

  // A persistent field the table lacks stops the open.
  t->Close();
  // Persistent fields are checked against the table when it opens, so one unknown name makes the
  // whole Open fail.
  t->AddField(std::make_unique<data::TIntegerField>("Nothing"));
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "Field 'Nothing' not found");
  EXPECT_FALSE(t->Active());
}

TEST_F(DataSet, DatabaseNameAndInMemorySwitchEachOther) {
  TVRXTable t;
  // The name "memory" turns InMemory on and any other name turns it off; setting InMemory stores
  // the name as "MEMORY".
  t.SetDatabaseName("memory");
  EXPECT_TRUE(t.InMemory());
  t.SetDatabaseName("turnaj");
  EXPECT_FALSE(t.InMemory());
  t.SetInMemory(true);
  EXPECT_EQ(t.DatabaseName(), "MEMORY");
  EXPECT_EQ(t.CurrentVersion(), "4.80 ");
}

TEST_F(DataSet, DataSourcesFollowTheDataset) {
  AddPlayers({"Adam", "Bea"});
  std::unique_ptr<TVRXTable> t = Table("hraci");
  data::TDataSource source;
  source.SetDataSet(t.get());
  std::vector<std::string> seen;
  source.onStateChange = [&](data::TDataSource& s) {
    seen.push_back("state " + std::to_string(static_cast<int>(s.State())));
  };
  source.onDataChange = [&](data::TDataSource&, data::TField* f) {
    seen.push_back(f == nullptr ? "data" : "field " + f->FieldName());
  };
  t->Open();
  t->Next();
  t->Edit();
  t->FieldByName("Jmeno").SetAsString("Beata");
  t->Post();
  // Open gives state 1 and data, Next gives data, Edit gives state 2 and data, setting Jmeno gives
  // "field Jmeno", and Post gives state 1 and data.
  EXPECT_EQ(seen, (Strings{"state 1", "data", "data", "state 2", "data", "field Jmeno",
                           "state 1", "data"}));
  seen.clear();
  // While controls are disabled, moving the record sends no notifications; EnableControls then
  // sends a single data notification.
  t->DisableControls();
  t->First();
  t->Next();
  EXPECT_TRUE(seen.empty());
  t->EnableControls();
  EXPECT_EQ(seen, (Strings{"data"}));
}

TEST_F(DataSet, MemoAndBlobFieldsTakeAndGiveWholeValues) {
  std::unique_ptr<TVRXTable> t = Table("poznamky");
  t->FieldDefs().Add("id", data::TFieldType::ftInteger);
  t->FieldDefs().Add("Text", data::TFieldType::ftMemo);
  t->FieldDefs().Add("Data", data::TFieldType::ftBlob);
  t->CreateTable();
  t->Open();
  const std::string text(5000, 'x');
  // The explicit length keeps the leading zero byte and all 10 bytes.
  const std::string bytes("\x00\x01\xff binary", 10);
  t->Append();
  t->FieldByName("id").SetAsInteger(1);
  t->FieldByName("Text").SetAsString("Příliš žluťoučký kůň " + text);
  t->FieldByName("Data").SetValue(data::TValue::String(bytes));
  t->Post();
  t->Append();
  t->FieldByName("id").SetAsInteger(2);
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("Text").AsString(), "Příliš žluťoučký kůň " + text);
  EXPECT_EQ(t->FieldByName("Data").Value().AsString(), bytes);
  t->Next();
  // The second record never set Text, so its memo is null.
  EXPECT_TRUE(t->FieldByName("Text").IsNull());
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("Text").SetAsString("y"); }),
            "Dataset not in edit or insert mode");
  t->Edit();
  t->FieldByName("Text").SetAsString("druhy");
  t->Post();
  EXPECT_EQ(t->FieldByName("Text").AsString(), "druhy");
}

// A dataset over whatever cursor is handed in, as the query component and
// the SQL executor use it.
class CursorDataSet : public TVRXDataSet {
 public:
  // Calling Close here runs it while this class's overrides are still in place, which would not be
  // the case during the base destructor.
  ~CursorDataSet() override { Close(); }

 protected:
  // The dataset has no cursor of its own, so Open fails unless a cursor has been handed in.
  std::unique_ptr<TVRXCursor> CreateCursor() override { return nullptr; }
};

TEST_F(DataSet, RunsOverAHandedInCursorWithAProjection) {
  AddPlayers({"Adam", "Bea"});
  TVRXLocalCursor cursor;
  cursor.session = database->EngineSession();
  cursor.tableName = "hraci";
  cursor.OpenTable();
  CursorDataSet d;
  d.SetDatabaseName("turnaj");
  EXPECT_EQ(ErrorOf([&] { d.Open(); }), "Error creating table handle");
  d.SetHandedInCursor(&cursor);
  d.Open();
  // The handed-in cursor exposes all three hraci fields: id, Jmeno and Rating.
  EXPECT_EQ(d.FieldCount(), 3);
  // The projection keeps Jmeno and id in that order and renames Jmeno to "name"; an empty alias
  // keeps the original name.
  d.SetProjection({"Jmeno", "id"}, {"name", ""});
  ASSERT_EQ(d.FieldCount(), 2);
  EXPECT_EQ(d.Fields(0).FieldName(), "name");
  std::vector<std::string> names;
  for (d.First(); !d.Eof(); d.Next()) names.push_back(d.Fields(0).AsString() + d.Fields(1).AsString());
  EXPECT_EQ(names, (Strings{"Adam1", "Bea2"}));
  TVRXVariant value;
  d.First();
  // Index 1 in the projection is id, which is 1 on the first record.
  ASSERT_TRUE(d.GetFieldValue(value, 1));
  EXPECT_EQ(value.GetAsInteger(), 1);
  // A refused projection leaves the dataset open as it was.
  EXPECT_NE(ErrorOf([&] { d.SetProjection({"nothing"}, {""}); }), "no exception");
  EXPECT_TRUE(d.Active());
  EXPECT_EQ(d.FieldCount(), 2);
  // Closing forgets the cursor without closing it.
  d.Close();
  // Close forgets the handed-in cursor but leaves it open; the test still owns it.
  EXPECT_EQ(d.HandedInCursor(), nullptr);
  EXPECT_TRUE(cursor.opened);
}

}  // namespace
}  // namespace vrx::test
