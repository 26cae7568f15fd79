// The dataset and table components on real tables: browsing and editing,
// operations in states that do not allow them, failures that keep what was
// typed, bookmarks and record numbers, creating and replacing tables.
#include <gtest/gtest.h>

#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "tests/engine/components/ComponentsFixture.h"

namespace vrx::test {
namespace {

using TableComponent = ComponentsTest;
using data::TDataSetState;

// The fixture adds three players; the test moves through the table, edits the second record,
// deletes the last one, and checks that a second component sees what was stored.
TEST_F(TableComponent, BrowsesEditsAndDeletesRecords) {
  AddPlayers({"Adam", "Bea", "Cyril"});
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  EXPECT_EQ(hraci->RecordCount(), 3);
  // After Column has run, the table stands past its last record, so Eof is already true at the
  // next check.
  EXPECT_EQ(Column(*hraci, "id"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(*hraci, "Jmeno"), (std::vector<std::string>{"Adam", "Bea", "Cyril"}));
  EXPECT_TRUE(hraci->Eof());

  // First sets Bof, and Next moves to record 2 ("Bea"), which is the record edited below.
  hraci->First();
  EXPECT_TRUE(hraci->Bof());
  hraci->Next();
  EXPECT_EQ(hraci->RecNo(), 2);
  hraci->Edit();
  EXPECT_EQ(hraci->State(), TDataSetState::dsEdit);
  // Field writes are accepted only in dsEdit or dsInsert; the wrong-state test checks that a write
  // in browse is refused.
  hraci->FieldByName("Jmeno").SetAsString("Beata");
  hraci->FieldByName("Rating").SetAsInteger(1500);
  // Post stores both fields and returns to dsBrowse, and the current record then reads back the
  // new name.
  hraci->Post();
  EXPECT_EQ(hraci->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Beata");

  // Prior and Next stop at the ends.
  hraci->Last();
  // Next on the last record sets Eof but leaves the cursor on Cyril, so the following Delete
  // removes Cyril.
  hraci->Next();
  EXPECT_TRUE(hraci->Eof());
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Cyril");
  hraci->Delete();
  // After the last record is deleted, the cursor falls back to the previous one (Beata), and the
  // count drops from 3 to 2.
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Beata");
  EXPECT_EQ(hraci->RecordCount(), 2);

  // What was posted is in the file for another component.
  std::unique_ptr<TVRXTable> again = Table("hraci");
  // A separate component opens the same table, so the checks below see only what Post and Delete
  // stored.
  again->Open();
  EXPECT_EQ(Column(*again, "Jmeno"), (std::vector<std::string>{"Adam", "Beata"}));
  again->First();
  again->Next();
  // The second record is Beata, whose Rating was set to 1500 in the edit above.
  EXPECT_EQ(again->FieldByName("Rating").AsInteger(), 1500);
  // FindField returns nullptr for an unknown name, while FieldByName raises with the message
  // checked on the next line.
  EXPECT_TRUE(again->FindField("nothing") == nullptr);
  EXPECT_EQ(ErrorOf([&] { again->FieldByName("nothing"); }), "Field 'nothing' not found");
}

// On an empty table Edit switches to dsInsert instead of dsEdit, and RecNo stays -1 because no
// record is stored yet.
TEST_F(TableComponent, EditingAnEmptyTableInsertsAndCancelLeavesItEmpty) {
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  EXPECT_TRUE(hraci->IsEmpty());
  EXPECT_EQ(hraci->RecNo(), -1);
  hraci->Edit();
  EXPECT_EQ(hraci->State(), TDataSetState::dsInsert);
  EXPECT_EQ(hraci->RecNo(), -1);
  hraci->FieldByName("Jmeno").SetAsString("Adam");
  // Cancel drops the typed "Adam", so nothing reaches the table.
  hraci->Cancel();
  EXPECT_TRUE(hraci->IsEmpty());
  EXPECT_EQ(hraci->RecordCount(), 0);

  // Inserting in the middle and cancelling comes back to the record.
  AddPlayers({"Adam", "Bea"});
  // Refresh picks up the rows that the fixture added after Open.
  hraci->Refresh();
  hraci->First();
  hraci->Next();
  // Insert starts from record 2 (Bea), and the new record has RecNo -1 until it is posted.
  hraci->Insert();
  EXPECT_EQ(hraci->RecNo(), -1);
  hraci->Cancel();
  // Cancel returns to Bea, the record that the insert started from.
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Bea");
}

// Each case either opens the table or leaves it closed, runs one call, and compares the error
// text, which starts with the component name set here.
TEST_F(TableComponent, OperationsInTheWrongStateRaiseTheirErrors) {
  AddPlayers({"Adam"});
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->SetName("tblHraci");
  // Each case holds a trace name, whether to open the table first, the call to run, and the exact
  // message expected.
  struct Case {
    const char* name;
    bool open;
    std::function<void(TVRXTable&)> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"Post in browse", true, [](TVRXTable& t) { t.Post(); },
       "tblHraci: Dataset is not in insert or edit mode"},
      {"Post closed", false, [](TVRXTable& t) { t.Post(); }, "tblHraci: Dataset is not opened"},
      {"Delete closed", false, [](TVRXTable& t) { t.Delete(); },
       "tblHraci: Dataset is not opened"},
      {"Edit closed", false, [](TVRXTable& t) { t.Edit(); },
       "tblHraci: Cannot perform this operation on a closed dataset"},
      {"field write in browse", true,
       [](TVRXTable& t) { t.FieldByName("Jmeno").SetAsString("x"); },
       "tblHraci: Dataset not in edit or insert mode"},
      {"EmptyTable open", true, [](TVRXTable& t) { t.EmptyTable(); },
       "tblHraci: Cannot perform this operation on an open dataset"},
      {"CreateTable open", true, [](TVRXTable& t) { t.CreateTable(); },
       "tblHraci: Cannot perform this operation on an open dataset"},
      {"RenameTable open", true, [](TVRXTable& t) { t.RenameTable("x"); },
       "tblHraci: Cannot perform this operation on an open dataset"},
      {"no table name", false,
       [](TVRXTable& t) {
         // An empty table name is only reported when Open is called.
         t.SetTableName("");
         t.Open();
       },
       "tblHraci: Missing TableName property"},
      {"no database name", false,
       [](TVRXTable& t) {
         t.SetDatabaseName("");
         t.Open();
       },
       "tblHraci: DatabaseName property is blank"},
  };
  // Both names are set again at the start of every case because the last two cases blank them, and
  // Close leaves the table closed for the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hraci->SetDatabaseName("turnaj");
    hraci->SetTableName("hraci");
    // Cases that do not open the table exercise the not-opened and closed-dataset messages.
    if (c.open) hraci->Open();
    EXPECT_EQ(ErrorOf([&] { c.call(*hraci); }), c.message);
    hraci->Close();
  }

  // A read-only table refuses every change.
  hraci->SetDatabaseName("turnaj");
  hraci->SetTableName("hraci");
  // ReadOnly is set before Open, and CanModify then reports false.
  hraci->SetReadOnly(true);
  hraci->Open();
  EXPECT_FALSE(hraci->CanModify());
  // Edit and Delete refuse a read-only table with different messages.
  EXPECT_EQ(ErrorOf([&] { hraci->Edit(); }), "tblHraci: Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { hraci->Delete(); }), "tblHraci: Dataset is in read only mode");
}

// When the primary key rejects a Post, the record stays in its insert or edit state with the typed
// values kept, so it can be corrected and posted again.
TEST_F(TableComponent, FailedPostKeepsTheEditAndItsValues) {
  AddPlayers({"Adam"});
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  hraci->Append();
  // The primary key refuses a second player 1.
  hraci->FieldByName("id").SetAsInteger(1);
  hraci->FieldByName("Jmeno").SetAsString("Bea");
  const std::string error = ErrorOf([&] { hraci->Post(); });
  // rfind with position 0 checks that the message begins with this prefix.
  EXPECT_EQ(error.rfind("Vraxonte Engine Error # -8 ", 0), 0u) << error;
  // The error also gives the failed check's text alone, for a caller that
  // words the failure itself.
  try {
    // A second Post raises again, which shows that the first failure left the record pending
    // rather than dropped.
    hraci->Post();
    ADD_FAILURE() << "the second player 1 was taken";
  } catch (const EVRXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_EQ("Vraxonte Engine Error # -8 " + e.Text(), error);
    EXPECT_NE(e.Text().find("violated"), std::string::npos) << e.Text();
  }
  // After two failed posts the state is still dsInsert, and Jmeno still holds Bea.
  EXPECT_EQ(hraci->State(), TDataSetState::dsInsert);
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Bea");
  // Changing to a free id lets Post succeed, and the id column then reads 1 and 7.
  hraci->FieldByName("id").SetAsInteger(7);
  hraci->Post();
  EXPECT_EQ(Column(*hraci, "id"), (std::vector<std::string>{"1", "7"}));

  // An edit that fails the same way stays an edit.
  hraci->First();
  // Editing Adam (id 1) and setting id 7 clashes with the record just posted.
  hraci->Edit();
  hraci->FieldByName("id").SetAsInteger(7);
  EXPECT_NE(ErrorOf([&] { hraci->Post(); }), "no exception");
  EXPECT_EQ(hraci->State(), TDataSetState::dsEdit);
  EXPECT_EQ(hraci->FieldByName("id").AsInteger(), 7);
  // Cancel restores the stored id 1.
  hraci->Cancel();
  EXPECT_EQ(hraci->FieldByName("id").AsInteger(), 1);
}

// Earlier positions compare as -1, and an empty bookmark compares greater than any real one and
// equal to another empty one.
TEST_F(TableComponent, BookmarksCompareByPositionAndNil) {
  AddPlayers({"Adam", "Bea", "Cyril"});
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  const data::TBookmark first = hraci->GetBookmark();
  hraci->Last();
  const data::TBookmark last = hraci->GetBookmark();
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(hraci->CompareBookmarks(first, last), -1);
  EXPECT_EQ(hraci->CompareBookmarks(last, first), 1);
  EXPECT_EQ(hraci->CompareBookmarks(first, first), 0);
  // The empty bookmark ranks after a real one in both argument orders.
  EXPECT_EQ(hraci->CompareBookmarks({}, last), 1);
  EXPECT_EQ(hraci->CompareBookmarks(last, {}), -1);
  EXPECT_EQ(hraci->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Cyril");  // the position stays

  hraci->GotoBookmark(first);
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Adam");
  EXPECT_TRUE(hraci->BookmarkValid(first));
  // Deleting Adam makes his bookmark invalid, and GotoBookmark on it then raises.
  hraci->Delete();
  EXPECT_FALSE(hraci->BookmarkValid(first));
  EXPECT_NE(ErrorOf([&] { hraci->GotoBookmark(first); }), "no exception");

  // After the delete, Bea and Cyril remain, so record 2 is Cyril.
  hraci->SetRecNo(2);
  EXPECT_EQ(hraci->FieldByName("Jmeno").AsString(), "Cyril");
  // A record number beyond the count leaves the position at 2.
  hraci->SetRecNo(99);
  EXPECT_EQ(hraci->RecNo(), 2);
}

TEST_F(TableComponent, CreateTableReplacesATableAndKeepsItWhenCreatingFails) {
  AddPlayers({"Adam"});
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  // These definitions describe the replacement table, and a STRING of size 0 makes CreateTable
  // fail.
  hraci->FieldDefs().Add("id", data::TFieldType::ftAutoInc);
  hraci->FieldDefs().Add("Prezdivka", data::TFieldType::ftString, 0);
  // A text field without size is refused before anything changes.
  EXPECT_EQ(ErrorOf([&] { hraci->CreateTable(); }),
            "Cannot create table 'hraci' with field: Prezdivka STRING(0) - Native error: 30453");
  // The failed create leaves the old table untouched: it still has one row and the Jmeno field.
  hraci->Open();
  EXPECT_EQ(hraci->RecordCount(), 1);
  EXPECT_TRUE(hraci->FindField("Jmeno") != nullptr);
  hraci->Close();

  // Both definition lists are rebuilt from empty before the second CreateTable.
  hraci->FieldDefs().Clear();
  hraci->FieldDefs().Add("id", data::TFieldType::ftAutoInc);
  // The fourth argument marks Prezdivka as required, which Required() reports after Open.
  hraci->FieldDefs().Add("Prezdivka", data::TFieldType::ftString, 10, true);
  hraci->IndexDefs().Clear();
  // On a closed table with an existing name, CreateTable replaces it: the row count is 0 and Jmeno
  // is gone.
  hraci->CreateTable();
  hraci->Open();
  EXPECT_EQ(hraci->RecordCount(), 0);
  EXPECT_TRUE(hraci->FindField("Jmeno") == nullptr);
  EXPECT_TRUE(hraci->FieldByName("Prezdivka").Required());
  // The required field brought its NOT NULL constraint.
  hraci->Append();
  // A Post with Prezdivka left unset fails.
  EXPECT_NE(ErrorOf([&] { hraci->Post(); }), "no exception");
  // The 22-character value is cut to the field size of 10, which gives "a name lon".
  hraci->FieldByName("Prezdivka").SetAsString("a name longer than ten");
  hraci->Post();
  EXPECT_EQ(hraci->FieldByName("Prezdivka").AsString(), "a name lon");
  std::vector<std::string> names;
  database->GetTableNames(names);
  EXPECT_EQ(names.size(), 2u) << "the replaced table is gone";
}

// A unique index defined at creation rejects a second code 5.
TEST_F(TableComponent, UniqueIndexGivenAtCreationBringsItsConstraint) {
  std::unique_ptr<TVRXTable> t = Table("u");
  t->FieldDefs().Add("code", data::TFieldType::ftInteger);
  t->IndexDefs().Add("ByCode", "code", data::ixUnique);
  t->CreateTable();
  t->Open();
  t->AppendRecord({5});
  EXPECT_NE(ErrorOf([&] { t->AppendRecord({5}); }), "no exception");
  // Unlike the failed Post above, which stayed in dsInsert, a failed AppendRecord leaves the table
  // in browse with only the first record.
  EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(TableComponent, RefreshAfterAnotherComponentReplacedEveryRecord) {
  std::vector<std::string> many;
  // 300 rows make the deletes below free whole pages, which the test relies on.
  for (int i = 0; i < 300; ++i) many.push_back("Hrac " + std::to_string(i));
  AddPlayers(many);
  std::unique_ptr<TVRXTable> a = Table("hraci");
  std::unique_ptr<TVRXTable> b = Table("hraci");
  a->Open();
  b->Open();
  // B stands on record 250, a record that the deletes remove.
  b->SetRecNo(250);
  // Each delete steps on to the next record, also from a page that the
  // delete has just freed.
  database->StartTransaction();
  while (!a->IsEmpty()) a->Delete();
  database->Commit(true);
  // The empty TValue leaves id unset, and "Novy" goes to Jmeno.
  a->AppendRecord({data::TValue(), "Novy"});
  // The record B stood on is gone with its page: B comes to the records
  // there are now.
  b->Refresh();
  EXPECT_EQ(b->FieldByName("Jmeno").AsString(), "Novy");
  // After Refresh, B counts only the single record appended after the deletes.
  EXPECT_EQ(b->RecordCount(), 1);
  EXPECT_EQ(Column(*b, "Jmeno"), (std::vector<std::string>{"Novy"}));
}

}  // namespace
}  // namespace vrx::test
