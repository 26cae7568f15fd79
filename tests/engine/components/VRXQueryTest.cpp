// The query component over the tournament tables of the components
// fixture: scripts and their results, parameters, the master link, live
// results and the errors a program meets.
#include <gtest/gtest.h>

#include "engine/components/VRXQuery.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "tests/engine/components/ComponentsFixture.h"

namespace vrx::test {
namespace {

class QueryTest : public ComponentsTest {
 protected:
  // Each query built here runs on the fixture's "turnaj" database and is returned not yet prepared
  // or open.
  std::unique_ptr<TVRXQuery> Query(const std::string& text) {
    auto query = std::make_unique<TVRXQuery>();
    query->SetDatabaseName("turnaj");
    query->SetSQLText(text);
    return query;
  }
  // The values of `field` of an open query, first to last.
  static std::vector<std::string> Values(TVRXQuery& query, const std::string& field) {
    std::vector<std::string> values;
    // The loop runs from First to Eof, so the cursor ends past the last record; each call reads
    // again from the start.
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.FieldByName(field).AsString());
    return values;
  }
};

TEST_F(QueryTest, AScriptShowsItsLastResultAndCountsTheRowsOfAll) {
  // The two INSERTs add to RowsAffected (2 in total), the last SELECT becomes the result set, and
  // without RequestLive that result is read-only.
  auto query = Query(
      "INSERT INTO hraci (Jmeno) VALUES ('Adam');\nINSERT INTO hraci (Jmeno) VALUES ('Bara');\n"
      "SELECT Jmeno FROM hraci ORDER BY Jmeno DESC");
  query->Open();
  EXPECT_EQ(Values(*query, "Jmeno"), (std::vector<std::string>{"Bara", "Adam"}));
  EXPECT_EQ(query->RowsAffected(), 2);
  EXPECT_TRUE(query->ReadOnly());
  // Closing ends the query's last operation: it unprepares, keeping the count.
  query->Close();
  // After Close the query is no longer prepared, but RowsAffected still holds the count from the
  // last run.
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->RowsAffected(), 2);
}

TEST_F(QueryTest, ExecSqlThenOpenRunsTheTextTwice) {
  auto query = Query("INSERT INTO hraci (Jmeno) VALUES ('X')");
  // RowsAffected is -1 before any run.
  EXPECT_EQ(query->RowsAffected(), -1);
  query->ExecSQL();
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->RowsAffected(), 1);
  // Open runs the INSERT once more, which adds a second row, and then throws because that
  // statement returns no result; the count below shows both rows.
  EXPECT_EQ(ErrorOf([&] { query->Open(); }), "Error creating table handle");
  auto count = Query("SELECT COUNT(*) AS n FROM hraci");
  count->Open();
  EXPECT_EQ(count->FieldByName("n").AsString(), "2");
}

TEST_F(QueryTest, ParametersComeFromTheTextNotFromQuotedColons) {
  // Colons inside double or single quotes are literal text, so only :Min becomes a parameter.
  auto query = Query("SELECT Jmeno FROM hraci WHERE Jmeno <> \":\" AND Jmeno <> ':x' AND id >= :Min");
  ASSERT_EQ(query->Params().Count(), 1);
  EXPECT_EQ(query->Params().Items(0).name, "Min");
  AddPlayers({"Adam", "Bara", "Cyril"});
  // ParamByName ignores case, so "min" finds "Min"; AddPlayers numbers the ids 1 to 3, so id >= 2
  // leaves Bara and Cyril.
  query->ParamByName("min").SetValue(data::TValue(2));
  query->Open();
  EXPECT_EQ(Values(*query, "Jmeno"), (std::vector<std::string>{"Bara", "Cyril"}));
  // A new text keeps the values of the parameters that keep their names.
  query->SetSQLText("SELECT Jmeno FROM hraci WHERE id < :MIN");
  EXPECT_FALSE(query->Active());
  query->Open();
  EXPECT_EQ(Values(*query, "Jmeno"), (std::vector<std::string>{"Adam"}));
  EXPECT_EQ(ErrorOf([&] { query->ParamByName("other"); }), "Parameter 'other' not found");
}

// :Kolo is never given a value; with a data source set, it takes the master's field of the same
// name, and moving the master reruns the open query.
TEST_F(QueryTest, AnUnboundParameterFollowsTheMasterRecord) {
  AddSeating({{1, 1, 1, 8, 50}, {2, 1, 1, 6, 40}, {3, 2, 2, 8, 60}});
  // ExecSQL runs the whole script, which builds the master table with the Kolo values 1 and 2.
  auto param = Query("CREATE TABLE param (Kolo INTEGER); INSERT INTO param VALUES (1); "
                     "INSERT INTO param VALUES (2)");
  param->ExecSQL();
  std::unique_ptr<TVRXTable> master = Table("param");
  master->Open();
  data::TDataSource source;
  source.SetDataSet(master.get());
  auto query = Query("SELECT id_hrace FROM seskupeni WHERE Kolo = :Kolo ORDER BY id_hrace");
  query->SetDataSource(&source);
  query->Open();
  EXPECT_EQ(Values(*query, "id_hrace"), (std::vector<std::string>{"1", "2"}));
  master->Next();
  EXPECT_TRUE(query->Active());
  EXPECT_EQ(Values(*query, "id_hrace"), (std::vector<std::string>{"3"}));
  // A master that depends on the query itself is refused.
  data::TDataSource own;
  own.SetDataSet(query.get());
  // Refused because `own` feeds from the query itself.
  EXPECT_EQ(ErrorOf([&] { query->SetDataSource(&own); }), "Circular datalinks are not allowed");
  query->Close();
  // The query is closed before the data source is detached; `source` and `own` are locals that go
  // away with the test.
  query->SetDataSource(nullptr);
}

TEST_F(QueryTest, ALiveResultEditsTheTable) {
  AddPlayers({"Adam", "Bara"});
  auto query = Query("SELECT * FROM hraci WHERE id = 2");
  // RequestLive makes the result writable; the Post writes to hraci itself, as a fresh table
  // component then shows.
  query->SetRequestLive(true);
  query->Open();
  EXPECT_FALSE(query->ReadOnly());
  query->Edit();
  query->FieldByName("Jmeno").SetAsString("Berta");
  query->Post();
  query->Close();
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  EXPECT_EQ(Column(*hraci, "Jmeno"), (std::vector<std::string>{"Adam", "Berta"}));
}

TEST_F(QueryTest, ErrorsAQueryMeets) {
  auto empty = Query("");
  // An empty text fails on Open before anything is prepared.
  EXPECT_EQ(ErrorOf([&] { empty->Open(); }), "No SQL statement available");
  auto query = Query("SELECT * FROM hraci");
  query->Open();
  // Prepare is refused on an open query.
  EXPECT_EQ(ErrorOf([&] { query->Prepare(); }), "Cannot perform this operation on an open dataset");
  query->Close();
  auto wrong = Query("SELECT * FROM hraci WHERE");
  // Only a fragment of the parser's message is checked, and a failed Open leaves the query
  // inactive.
  EXPECT_NE(ErrorOf([&] { wrong->Open(); }).find("Unexpected end of SQL command"), std::string::npos);
  EXPECT_FALSE(wrong->Active());
  auto missing = Query("SELECT * FROM nothing");
  // ExecSQL reports an unknown table through a message that contains its name.
  EXPECT_NE(ErrorOf([&] { missing->ExecSQL(); }).find("Cannot open table nothing"), std::string::npos);
}

}  // namespace
}  // namespace vrx::test
