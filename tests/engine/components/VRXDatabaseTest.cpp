// The database and session components: connecting, the temporary database
// component a dataset gets for a name no component carries, names that
// must stay unique, the order in which a database closes its datasets,
// transactions and the version text.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "tests/engine/components/ComponentsFixture.h"

namespace vrx::test {
namespace {

using Database = ComponentsTest;

TEST_F(Database, ConnectsDisconnectsAndRefusesBadSettings) {
  EXPECT_TRUE(database->Connected());
  // The version text is compared exactly, trailing space included, so trimming it in the component
  // would fail this check.
  EXPECT_EQ(database->CurrentVersion(), "4.80 ");
  // Changing DatabaseName is refused while the component is connected; CreateDatabase and
  // RepairDatabase give the same message further down.
  EXPECT_EQ(ErrorOf([&] { database->SetDatabaseName("other"); }),
            "Cannot perform this operation on an open database");
  database->Close();
  EXPECT_FALSE(database->Connected());

  // A component whose file is not there fails on Open with its Name as the message prefix, and
  // stays disconnected.
  TVRXDatabase missing;
  missing.SetName("dbMissing");
  missing.SetDatabaseName("missing");
  missing.SetDatabaseFileName("missing.vrx");
  EXPECT_EQ(ErrorOf([&] { missing.Open(); }),
            "dbMissing: Database file 'missing.vrx' does not exist");
  EXPECT_FALSE(missing.Connected());

  // With no DatabaseName set at all, Open refuses before any file is looked at.
  TVRXDatabase unnamed;
  EXPECT_EQ(ErrorOf([&] { unnamed.Open(); }), "Database name missing");

  // Creating needs a disconnected component.
  database->Open();
  // The fixture component was just reopened, so CreateDatabase is refused with the open-database
  // message.
  EXPECT_EQ(ErrorOf([&] { database->CreateDatabase(); }),
            "Cannot perform this operation on an open database");
}

TEST_F(Database, TableExistsConnectsAndStaysConnected) {
  database->Close();
  // TableExists on a closed component connects it by itself, and the connection stays open after
  // the call.
  EXPECT_TRUE(database->TableExists("hraci"));
  EXPECT_TRUE(database->Connected());
  // An unknown table name gives false rather than an error.
  EXPECT_FALSE(database->TableExists("nothing"));
  std::vector<std::string> names;
  database->GetTableNames(names);
  // The fixture file holds exactly these two tables in this order, and other tests compare against
  // the same pair.
  EXPECT_EQ(names, (std::vector<std::string>{"hraci", "seskupeni"}));
}

TEST_F(Database, TwoComponentsCannotShareADatabaseName) {
  TVRXDatabase second;
  // The fixture's component already holds "turnaj" in the default session, so the differently
  // cased name is refused there: names are compared ignoring case.
  EXPECT_EQ(ErrorOf([&] { second.SetDatabaseName("TURNAJ"); }),
            "Cannot perform this operation on an open database");
  // A refused setting leaves the name empty.
  EXPECT_EQ(second.DatabaseName(), "");
  // Another session may use the name.
  TVRXSession other;
  // `other` stays alive so that the session named "Other" exists when `second` moves into it.
  other.SetSessionName("Other");
  second.SetSessionName("Other");
  // In session "Other" the name is free, so the same name is accepted there.
  second.SetDatabaseName("turnaj");
  EXPECT_EQ(second.DatabaseName(), "turnaj");
}

TEST_F(Database, TemporaryComponentFollowsKeepConnections) {
  // Each pass uses its own session name, so the two passes share no database component.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TVRXSession session;
    session.SetSessionName(keep ? "Keeping" : "Dropping");
    session.SetKeepConnections(keep);
    TVRXTable table;
    table.SetSessionName(session.SessionName());
    // No component carries the name: the session makes one on the file.
    table.SetDatabaseName("db.vrx");
    table.SetTableName("hraci");
    table.Open();
    ASSERT_EQ(session.DatabaseCount(), 1);
    TVRXDatabase& temporary = session.Databases(0);
    EXPECT_TRUE(temporary.Temporary());
    EXPECT_TRUE(temporary.Connected());
    // The table is the only dataset using the temporary component, so its count is 1.
    EXPECT_EQ(temporary.RefCount(), 1);
    table.Close();
    // With KeepConnections the temporary component stays connected with no users; without it the
    // session drops the component once its last dataset closes.
    if (keep) {
      ASSERT_EQ(session.DatabaseCount(), 1);
      EXPECT_TRUE(session.Databases(0).Connected());
      EXPECT_EQ(session.Databases(0).RefCount(), 0);
    } else {
      EXPECT_EQ(session.DatabaseCount(), 0);
    }
  }
}

TEST_F(Database, SessionNamesAreUniqueAndLookedUpIgnoringCase) {
  TVRXSessionList& list = TVRXSessionList::Instance();
  // Both the empty name and "default" resolve to the process-wide default session; GetSession
  // throws on a name it does not know.
  EXPECT_EQ(list.FindSession(""), &list.DefaultSession());
  EXPECT_EQ(list.FindSession("default"), &list.DefaultSession());
  EXPECT_EQ(ErrorOf([&] { list.GetSession("nobody"); }), "Invalid session name 'nobody'");
  TVRXSession a;
  a.SetSessionName("Alpha");
  TVRXSession b;
  // Because "Alpha" is matched ignoring case, "ALPHA" counts as a duplicate; `b` is left without a
  // name and so cannot be activated.
  EXPECT_EQ(ErrorOf([&] { b.SetSessionName("ALPHA"); }), "Duplicate session name 'ALPHA'");
  EXPECT_EQ(ErrorOf([&] { b.SetActive(true); }), "Session name missing");
  // Once a session is active, its name can no longer be changed.
  a.SetActive(true);
  EXPECT_EQ(ErrorOf([&] { a.SetSessionName("Beta"); }),
            "Cannot perform this operation on an active session");
}

TEST_F(Database, AutoSessionNameNumbersSessionsOfAnOwner) {
  data::TComponent form;
  form.SetName("Form1");
  // The session is owned by `form`; with AutoSessionName set, its name starts with the session's
  // own Name followed by "_".
  TVRXSession session(&form);
  session.SetName("Session");
  session.SetAutoSessionName(true);
  // rfind with position 0 only matches at the start, so this checks for a prefix.
  EXPECT_EQ(session.SessionName().rfind("Session_", 0), 0u) << session.SessionName();
  EXPECT_EQ(ErrorOf([&] { session.SetSessionName("x"); }),
            "Session: Cannot modify SessionName while AutoSessionName is enabled");
  // A second session on the same owner throws; only the fact that something is thrown is checked,
  // not the text.
  EXPECT_NE(ErrorOf([&] { TVRXSession second(&form); }), "no exception");
}

// Records the order in which datasets close.
class QueryLike : public TVRXTable {
 public:
  // This override is the only difference from a table; the closing-order test tells queries from
  // tables by it.
  bool IsQueryComponent() const override { return true; }
};

TEST_F(Database, WithoutKeepConnectionTheLastDatasetDisconnects) {
  database->Close();
  // With KeepConnection off, the connection lasts only while some dataset uses it.
  database->SetKeepConnection(false);
  std::unique_ptr<TVRXTable> a = Table("hraci");
  std::unique_ptr<TVRXTable> b = Table("seskupeni");
  a->Open();
  b->Open();
  EXPECT_TRUE(database->Connected());
  // RefCount counts the open datasets, which is two here.
  EXPECT_EQ(database->RefCount(), 2);
  a->Close();
  EXPECT_TRUE(database->Connected());
  b->Close();
  EXPECT_FALSE(database->Connected());
  // Closing the database closes its datasets, which give it back on the way.
  a->Open();
  b->Open();
  // Closing the database closes both datasets, and each gives its reference back while closing, so
  // the count ends at zero.
  database->Close();
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(b->Active());
  EXPECT_EQ(database->RefCount(), 0);
}

TEST_F(Database, ClosingClosesQueriesFirstThenTablesFromTheLast) {
  std::vector<std::string> closed;
  std::vector<std::unique_ptr<TVRXTable>> sets;
  // Datasets open as t1, q1, t2, q2, t3; on close the query-like ones go first in opening order,
  // then the tables from the last opened back to the first.
  for (const char* name : {"t1", "q1", "t2", "q2", "t3"}) {
    std::unique_ptr<TVRXTable> set =
        name[0] == 'q' ? std::make_unique<QueryLike>() : std::make_unique<TVRXTable>();
    set->SetDatabaseName("turnaj");
    set->SetTableName("hraci");
    // `closed` is declared before `sets`, so it outlives them; `name` points at string literals,
    // so the captured pointer stays valid.
    set->afterClose = [&closed, name](data::TDataSet&) { closed.emplace_back(name); };
    set->Open();
    sets.push_back(std::move(set));
  }
  database->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"q1", "q2", "t3", "t2", "t1"}));
  for (const auto& set : sets) EXPECT_FALSE(set->Active());
}

TEST_F(Database, TransactionsCommitAndRollBack) {
  TVRXDatabase closed;
  closed.SetDatabaseName("closed");
  // A component that was never opened refuses to start a transaction.
  EXPECT_EQ(ErrorOf([&] { closed.StartTransaction(); }),
            "Cannot perform this operation on a closed database");

  AddPlayers({"Adam"});
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  // Transactions do not nest: a second start throws while one is running.
  EXPECT_EQ(ErrorOf([&] { database->StartTransaction(); }), "Database already in transaction");
  AddPlayers({"Bea"});
  // Rollback drops Bea, who was added inside the transaction; Adam, added before it started,
  // stays.
  database->Rollback();
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  EXPECT_EQ(Column(*hraci, "Jmeno"), (std::vector<std::string>{"Adam"}));
  hraci->Close();

  database->StartTransaction();
  AddPlayers({"Cyril"});
  database->Commit(true);
  // After Commit the transaction has ended and Cyril is kept next to Adam.
  EXPECT_FALSE(database->InTransaction());
  hraci->Open();
  EXPECT_EQ(Column(*hraci, "Jmeno"), (std::vector<std::string>{"Adam", "Cyril"}));
  hraci->Close();

  // Table-level operations wait for the transaction to end.
  database->StartTransaction();
  // While a transaction runs, EmptyTable is refused with a message that includes a native error
  // number; the text is compared in full.
  EXPECT_EQ(ErrorOf([&] { hraci->EmptyTable(); }),
            "Cannot perform 'EmptyTable' operation on a database in transaction - Native error: "
            "20184");
  // This ends the transaction that the refused call left running.
  database->Rollback();
}

TEST_F(Database, RepairCopiesEveryTableIntoAFreshFile) {
  AddPlayers({"Adam", "Bea"});
  std::vector<int32_t> progress;
  database->onRepairProgress = [&](TVRXDatabase&, int32_t percent, bool&) {
    progress.push_back(percent);
  };
  // Repair needs a closed database, so it is refused first with the open-database message.
  EXPECT_EQ(ErrorOf([&] { database->RepairDatabase(); }),
            "Cannot perform this operation on an open database");
  database->Close();
  // An empty result means success; any text is the error message.
  EXPECT_EQ(database->RepairDatabase(), "");
  // The work file "db.vrx.tmp" is removed once the repair finishes.
  EXPECT_FALSE(std::filesystem::exists("db.vrx.tmp"));
  // The number of progress reports for this file is fixed at two.
  EXPECT_EQ(progress.size(), 2u);
  std::unique_ptr<TVRXTable> hraci = Table("hraci");
  hraci->Open();
  EXPECT_EQ(Column(*hraci, "Jmeno"), (std::vector<std::string>{"Adam", "Bea"}));
  // Index definitions survive the repair as well: ById is still there.
  EXPECT_NE(hraci->IndexDefs().Find("ById"), nullptr);
  hraci->Close();

  // Stopped half-way, the old file stays.
  database->Close();
  // Setting `stop` on the first report aborts the repair; the result is then a non-empty message,
  // the work file is still removed and the old file keeps both records.
  database->onRepairProgress = [](TVRXDatabase&, int32_t, bool& stop) { stop = true; };
  EXPECT_NE(database->RepairDatabase(), "");
  EXPECT_FALSE(std::filesystem::exists("db.vrx.tmp"));
  hraci->Open();
  EXPECT_EQ(hraci->RecordCount(), 2);
}

}  // namespace
}  // namespace vrx::test
