// Transactions of SQL statements under SIGKILL: a child process runs
// transactions of INSERTs, UPDATEs and DELETEs (each also counting itself
// in a table of its own) until it is killed at a random moment; afterwards
// the file passes vrxcheck and holds exactly the state of its last commit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>

#include "engine/query/sql/VRXSQLProcessor.h"
#include "engine/storage/records/VRXRecordManager.h"
#include "tests/support/TableTestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

// Rows inserted by each commit; since i stays below 100, k * 100 + i is distinct for every row.
constexpr int kRows = 20;

// Commit k: insert rows (k, 0..19) with v = 0, add 1 to v of the rows of
// k - 1, delete the even rows of k - 2, and record k.
std::string Transaction(int k) {
  // The whole commit is one transaction, so a kill before COMMIT must leave none of its rows,
  // updates or deletes. For k = 1 and 2 the UPDATE and DELETE match no rows.
  std::string sql = "START TRANSACTION;";
  for (int i = 0; i < kRows; ++i)
    sql += "INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(i) + ", 0);";
  sql += "UPDATE t SET v = v + 1 WHERE k = " + std::to_string(k - 1) + ";";
  sql += "DELETE FROM t WHERE k = " + std::to_string(k - 2) + " AND i IN (0, 2, 4, 6, 8, 10, 12, 14, 16, 18);";
  // The counter in c is set in the same transaction as the changes to t, so reading n tells which
  // commit the file holds last.
  sql += "UPDATE c SET n = " + std::to_string(k) + ";";
  sql += "COMMIT";
  return sql;
}

struct State {
  int64_t rows = 0;
  int64_t sumV = 0;
  int64_t sumKey = 0;
  bool operator==(const State&) const = default;
};

// The state after commit `last`.
State Expected(int last) {
  // Each row of k <= last - 1 was updated exactly once, by commit k + 1. Example for last = 3: k =
  // 1 keeps its 10 odd rows, k = 2 and k = 3 keep 20 rows each, so rows = 50 and sumV = 10 + 20 =
  // 30.
  State state;
  for (int k = 1; k <= last; ++k)
    for (int i = 0; i < kRows; ++i) {
      if (k <= last - 2 && i % 2 == 0) continue;
      ++state.rows;
      state.sumV += k <= last - 1 ? 1 : 0;
      state.sumKey += k * 100 + i;
    }
  return state;
}

// Returns the first row's fields as strings, with a null field read as "0"; a query with no row
// returns an empty vector, and the callers' at(0) then throws.
std::vector<std::string> Row(TVRXSQLProcessor& processor, const std::string& sql) {
  processor.SetSQL(sql);
  TVRXCursor* cursor = processor.Execute();
  std::vector<std::string> values;
  TVRXRecordBuffer buffer(*cursor);
  cursor->recordBuffer = buffer.Span();
  if (cursor->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
    TVRXVariant value;
    for (int32_t f = 0; f < cursor->fieldDefs.Count(); ++f)
      values.push_back(cursor->GetFieldValue(value, f, buffer.Span()) ? value.GetAsString() : "0");
  }
  cursor->recordBuffer = {};
  return values;
}

TEST(SQLCrashTest, KilledTransactionsLeaveTheLastCommit) {
  const std::string file = "crash.vrx";
  pelvaro::test::CreateDatabaseFile(file);
  {
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, file);
    TVRXSQLSessionOwner owner(session);
    TVRXSQLProcessor processor(owner);
    processor.SetSQL("CREATE TABLE t (k INTEGER, i INTEGER, v INTEGER, PRIMARY KEY (k, i));"
                     "CREATE TABLE c (n INTEGER); INSERT INTO c VALUES (0)");
    processor.Execute();
  }
  std::mt19937 random(1213);
  int highest = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child carries on from the committed counter, so k keeps rising across kills and new
    // inserts never reuse committed keys. Its loop has no exit: only the SIGKILL ends it.
    if (child == 0) {
      TVRXLocalSession session;
      pelvaro::test::ConnectSession(session, file);
      TVRXSQLSessionOwner owner(session);
      TVRXSQLProcessor processor(owner);
      processor.SetSQL("SELECT n FROM c");
      TVRXCursor* cursor = processor.Execute();
      TVRXRecordBuffer buffer(*cursor);
      cursor->recordBuffer = buffer.Span();
      TVRXVariant value;
      int k = 0;
      if (cursor->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound &&
          cursor->GetFieldValue(value, 0, buffer.Span()))
        k = value.GetAsInteger();
      cursor->recordBuffer = {};
      for (;;) {
        processor.SetSQL(Transaction(++k));
        processor.Execute();
      }
    }
    usleep(static_cast<useconds_t>(100000 + random() % 400000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that was not signaled ended on its own, for example through an escaping exception,
    // which fails the round.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    int last = -1;
    State found;
    {
      TVRXLocalSession session;
      pelvaro::test::ConnectSession(session, file);
      TVRXSQLSessionOwner owner(session);
      TVRXSQLProcessor processor(owner);
      // The parent reads the counter and the aggregates in a fresh session, after the child's
      // process is gone.
      last = std::stoi(Row(processor, "SELECT n FROM c").at(0));
      const std::vector<std::string> sums = Row(processor, "SELECT COUNT(*), SUM(v), SUM(k * 100 + i) FROM t");
      found = {std::stoll(sums.at(0)), std::stoll(sums.at(1)), std::stoll(sums.at(2))};
    }
    EXPECT_EQ(found, Expected(last)) << "after commit " << last;
    // The committed count must never go back from one round to the next.
    EXPECT_GE(last, highest);
    highest = last;
    std::ostringstream report;
    ASSERT_EQ(check::CheckDatabaseFile(file, report), check::kSound) << report.str();
  }
  // The children must have got through several commits, so that the checks covered real work.
  EXPECT_GT(highest, 3);
}

}  // namespace
}  // namespace vrx
