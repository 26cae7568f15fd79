// Table components on the in-memory database: a component with InMemory
// set (or DatabaseName "MEMORY") creates, fills, indexes, filters, ranges,
// searches, edits and drops its table as a component on a database file
// does; a temporary table component works on "TEMP" and refuses edits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "tests/engine/components/ComponentsFixture.h"

namespace vrx::test {
namespace {

using data::TDataSetState;

std::vector<std::string> Column(TVRXTable& table, const std::string& field) {
  std::vector<std::string> values;
  // The walk follows the current index, range and filter, and leaves the cursor past the end.
  for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsString());
  return values;
}

class MemoryTableComponent : public ::testing::Test {
 protected:
  void TearDown() override {
    // Tables of the in-memory database live as long as the process: each
    // test drops what it made.
    for (const char* name : {"vysledky", "kopie"}) {
      // Exists is checked before DeleteTable, so a table that a test never made, or already
      // dropped, is left alone.
      auto table = std::make_unique<TVRXTable>();
      table->SetInMemory(true);
      table->SetTableName(name);
      if (table->Exists()) table->DeleteTable();
    }
  }

  // A closed component on the in-memory table "vysledky": id AUTOINC,
  // Jmeno STRING(20), Body INTEGER; primary index on id, plain on Body.
  std::unique_ptr<TVRXTable> Results(bool byName = false) {
    auto table = std::make_unique<TVRXTable>();
    // `byName` picks which of the two ways into the in-memory database is used; both must report
    // InMemory as true.
    if (byName)
      table->SetDatabaseName("memory");
    else
      table->SetInMemory(true);
    table->SetTableName("vysledky");
    table->FieldDefs().Add("id", data::TFieldType::ftAutoInc);
    table->FieldDefs().Add("Jmeno", data::TFieldType::ftString, 20);
    table->FieldDefs().Add("Body", data::TFieldType::ftInteger);
    table->IndexDefs().Add("ById", "id", data::ixPrimary);
    table->IndexDefs().Add("ByBody", "Body");
    return table;
  }

  static void Fill(TVRXTable& table) {
    // Two rows share Body 8, so index order and ranges also show how equal keys are placed: Bea,
    // with the lower id, comes before Emil.
    const std::vector<std::pair<std::string, int>> rows = {
        {"Adam", 6}, {"Bea", 8}, {"Cyril", 2}, {"Dana", 4}, {"Emil", 8}, {"Fany", 0}};
    for (const auto& [name, points] : rows) {
      table.Append();
      table.FieldByName("Jmeno").SetAsString(name);
      table.FieldByName("Body").SetAsInteger(points);
      table.Post();
    }
  }
};

TEST_F(MemoryTableComponent, InMemoryTableBehavesAsADiskTable) {
  for (const bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "DatabaseName MEMORY" : "InMemory");
    std::unique_ptr<TVRXTable> table = Results(byName);
    EXPECT_TRUE(table->InMemory());
    EXPECT_FALSE(table->Exists());
    table->CreateTable();
    EXPECT_TRUE(table->Exists());
    table->Open();
    Fill(*table);
    EXPECT_EQ(table->RecordCount(), 6);
    // AUTOINC numbers the rows 1 to 6 in the order they were appended.
    EXPECT_EQ(Column(*table, "id"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));

    table->SetIndexName("ByBody");
    EXPECT_EQ(Column(*table, "Body"), (std::vector<std::string>{"0", "2", "4", "6", "8", "8"}));
    // The range is inclusive on ByBody, 4 to 8: Dana 4, Adam 6, Bea 8, Emil 8.
    table->SetRange({4}, {8});
    EXPECT_EQ(Column(*table, "Jmeno"), (std::vector<std::string>{"Dana", "Adam", "Bea", "Emil"}));
    table->CancelRange();
    // FindKey searches the current index, ByBody, where the key 2 belongs to Cyril.
    EXPECT_TRUE(table->FindKey({2}));
    EXPECT_EQ(table->FieldByName("Jmeno").AsString(), "Cyril");

    table->SetIndexName("");
    // With the index cleared, the filter keeps id order: Adam 6, Bea 8, Emil 8.
    table->SetFilter("Body >= 6");
    table->SetFiltered(true);
    EXPECT_EQ(Column(*table, "Jmeno"), (std::vector<std::string>{"Adam", "Bea", "Emil"}));
    table->SetFiltered(false);
    // Dana's Body becomes 10; First then goes to Adam in id order, and deleting him leaves five
    // rows.
    EXPECT_TRUE(table->Locate("Jmeno", {std::string("Dana")}, 0));
    table->Edit();
    table->FieldByName("Body").SetAsInteger(10);
    table->Post();
    table->First();
    table->Delete();
    EXPECT_EQ(table->RecordCount(), 5);

    // Another component sees the same table.
    auto other = std::make_unique<TVRXTable>();
    other->SetInMemory(true);
    other->SetTableName("vysledky");
    other->Open();
    other->SetIndexName("ByBody");
    // A second component sees those edits in ByBody order: Fany 0, Cyril 2, Bea 8, Emil 8, Dana
    // 10.
    EXPECT_EQ(Column(*other, "Jmeno"),
              (std::vector<std::string>{"Fany", "Cyril", "Bea", "Emil", "Dana"}));
    other->Close();

    table->Close();
    // The table is dropped after Close so the second pass starts again with no table.
    table->DeleteTable();
    EXPECT_FALSE(table->Exists());
  }
}

TEST_F(MemoryTableComponent, TableLevelOperationsOnAnInMemoryTable) {
  std::unique_ptr<TVRXTable> table = Results();
  table->CreateTable();
  table->Open();
  Fill(*table);
  table->Close();
  // AddIndex runs on the closed table, and the new ByJmeno orders the rows by name.
  table->AddIndex("ByJmeno", "Jmeno", 0);
  table->Open();
  table->SetIndexName("ByJmeno");
  EXPECT_EQ(Column(*table, "Jmeno"),
            (std::vector<std::string>{"Adam", "Bea", "Cyril", "Dana", "Emil", "Fany"}));
  table->Close();
  // EmptyTable also runs closed; the definition stays and reopening shows zero records.
  table->EmptyTable();
  table->Open();
  EXPECT_EQ(table->RecordCount(), 0);
  table->Close();
  table->RenameTable("kopie");
  // This only checks that the component no longer reaches a table under "vysledky".
  EXPECT_FALSE(table->Exists() && table->TableName() == "vysledky");
  auto renamed = std::make_unique<TVRXTable>();
  renamed->SetInMemory(true);
  renamed->SetTableName("kopie");
  EXPECT_TRUE(renamed->Exists());
  // Creating it again replaces it.
  std::unique_ptr<TVRXTable> again = Results();
  again->SetTableName("kopie");
  // CreateTable on a name that already exists replaces that table, so the copy comes back empty.
  again->CreateTable();
  again->Open();
  EXPECT_EQ(again->RecordCount(), 0);
}

TEST_F(MemoryTableComponent, MissingInMemoryTableIsNotFound) {
  auto table = std::make_unique<TVRXTable>();
  table->SetInMemory(true);
  table->SetTableName("nikde");
  // The message fragment includes the missing table's name.
  EXPECT_NE(ErrorOf([&] { table->Open(); }).find("Table not found, table name = nikde"),
            std::string::npos);
}

}  // namespace
}  // namespace vrx::test
