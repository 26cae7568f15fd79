/*
 * Gives each component test a fresh database: SetUp creates and opens "db.vrx" through the
 * "turnaj" database component, then defines and creates "hraci" and "seskupeni" through separate
 * table components. The helpers work through new, closed table components on "turnaj", so every
 * test opens its own view of the tables. TearDown drops the database component at the end of each
 * test.
 */
#include "tests/engine/components/ComponentsFixture.h"

#include "engine/base/VRXExcept.h"

namespace vrx::test {

// The database error and the general Exception each get their own clause; an exception of any
// other type is not caught here and fails the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const data::EDatabaseError& e) {
    return e.Message();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

void ComponentsTest::SetUp() {
  database = std::make_unique<TVRXDatabase>();
  database->SetDatabaseName("turnaj");
  database->SetDatabaseFileName("db.vrx");
  database->CreateDatabase();
  database->Open();

  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->FieldDefs().Add("id", data::TFieldType::ftAutoInc);
  hraci->FieldDefs().Add("Jmeno", data::TFieldType::ftString, 20);
  hraci->FieldDefs().Add("Rating", data::TFieldType::ftInteger);
  hraci->IndexDefs().Add("ById", "id", data::ixPrimary);
  hraci->CreateTable();

  std::unique_ptr<TVRXTable> seskupeni = Table("seskupeni");
  for (const char* name : {"id_hrace", "Stul", "Kolo", "Body", "Skore"})
    seskupeni->FieldDefs().Add(name, data::TFieldType::ftInteger);
  seskupeni->IndexDefs().Add("ByHrac", "id_hrace");
  seskupeni->IndexDefs().Add("ByStulBody", "Stul;Body");
  seskupeni->CreateTable();
}

void ComponentsTest::TearDown() {
  // Every component goes before the file's directory does.
  database.reset();
}

std::unique_ptr<TVRXTable> ComponentsTest::Table(const std::string& name) {
  auto table = std::make_unique<TVRXTable>();
  table->SetDatabaseName("turnaj");
  table->SetTableName(name);
  return table;
}

void ComponentsTest::AddPlayers(const std::vector<std::string>& names) {
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  // A transaction is started and committed only when none is open, so a test that began its own
  // transaction still decides whether to commit or roll back.
  const bool own = !database->InTransaction();
  if (own) database->StartTransaction();
  for (const std::string& name : names) {
    hraci->Append();
    hraci->FieldByName("Jmeno").SetAsString(name);
    hraci->Post();
  }
  if (own) database->Commit(true);
}

void ComponentsTest::AddSeating(const std::vector<std::vector<int>>& rows) {
  std::unique_ptr<TVRXTable> seskupeni = Table("seskupeni");
  seskupeni->Open();
  for (const std::vector<int>& row : rows) {
    seskupeni->Append();
    for (size_t i = 0; i < row.size(); ++i)
      seskupeni->Fields(static_cast<int32_t>(i)).SetAsInteger(row[i]);
    seskupeni->Post();
  }
}

std::vector<std::string> ComponentsTest::Column(TVRXTable& table, const std::string& field) {
  std::vector<std::string> values;
  // Starts from First and leaves the table at Eof, so callers that check the current record
  // afterwards must reposition it.
  for (table.First(); !table.Eof(); table.Next())
    values.push_back(table.FieldByName(field).AsString());
  return values;
}

}  // namespace vrx::test
