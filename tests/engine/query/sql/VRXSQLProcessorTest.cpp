// The SQL processor as its query uses it: scripts, their results, rows
// affected, statement recognition, live results and parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/sql/VRXSQLProcessor.h"
#include "engine/storage/records/VRXRecordManager.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::MessageOf;

// Each test starts from a new p.vrx holding t = (1,'x'), (2,'y'), (3,'x'). The members are
// declared session_, owner_, processor_, so they are constructed in that order, and processor_ is
// ready before the constructor body calls Run.
class SQLProcessorTest : public testing::Test {
 protected:
  SQLProcessorTest() {
    pelvaro::test::CreateDatabaseFile("p.vrx");
    pelvaro::test::ConnectSession(session_, "p.vrx");
    Run("CREATE TABLE t (a INTEGER, b STRING(5)); INSERT INTO t VALUES (1, 'x'); "
        "INSERT INTO t VALUES (2, 'y'); INSERT INTO t VALUES (3, 'x')");
  }

  // Returns the result cursor of the script's last statement, or nullptr when that statement has
  // no result. A test below relies on a later statement freeing the last result.
  TVRXCursor* Run(const std::string& sql) {
    processor_.SetSQL(sql);
    return processor_.Execute();
  }

  // The rows of a result, fields separated by TAB, from its current
  // position on.
  static std::vector<std::string> Rows(TVRXCursor* cursor) {
    std::vector<std::string> rows;
    // A statement without a result reads as no rows.
    if (cursor == nullptr) return rows;
    // The buffer is attached only while reading and detached at the end, because it is destroyed
    // when Rows returns.
    TVRXRecordBuffer buffer(*cursor);
    cursor->recordBuffer = buffer.Span();
    TVRXVariant value;
    while (cursor->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
      std::string row;
      for (int32_t i = 0; i < cursor->fieldDefs.Count(); ++i)
        row += (i > 0 ? "\t" : "") +
               (cursor->GetFieldValue(value, i, buffer.Span()) ? value.GetAsString() : "NULL");
      rows.push_back(row);
    }
    cursor->recordBuffer = {};
    return rows;
  }

  std::vector<std::string> Query(const std::string& sql) { return Rows(Run(sql)); }

  TVRXLocalSession session_;
  TVRXSQLSessionOwner owner_{session_};
  TVRXSQLProcessor processor_{owner_};
};

TEST_F(SQLProcessorTest, AScriptGivesItsLastStatementsResultAndItsTotalRowsAffected) {
  // Counts the fixture's three inserts, summed over the whole script.
  EXPECT_EQ(processor_.RowsAffected(), 3);
  EXPECT_EQ(Query("SELECT * FROM t; SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
  // The UPDATE changes rows 1 and 3 (b = 'x'), which is 2, and the DELETE removes row 2, which is
  // 1: 3 in total. Neither gives a result, so the cursor is nullptr.
  EXPECT_EQ(Run("UPDATE t SET b = 'z' WHERE b = 'x'; DELETE FROM t WHERE a = 2"), nullptr);
  EXPECT_EQ(processor_.RowsAffected(), 3);
  // The result stands before its first row.
  EXPECT_EQ(Query("SELECT a, b FROM t ORDER BY a DESC"),
            (std::vector<std::string>{"3\tz", "1\tz"}));
}

// The whole script is parsed before anything runs, so a parse error in its last line leaves both
// inserts undone and the count stays 3.
TEST_F(SQLProcessorTest, AParseErrorRunsNoStatementAnExecutionErrorKeepsTheEarlierOnes) {
  EXPECT_EQ(MessageOf([&] { Run("INSERT INTO t VALUES (4, 'a'); INSERT INTO t VALUES (5, 'b');\n"
                                "SELECT a FROM"); }),
            "Unexpected end of SQL command found at line 2, column 10 - Native error: 30180");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
  // Here parsing succeeds and the second statement fails at run time against a missing table.
  EXPECT_NE(MessageOf([&] { Run("INSERT INTO t VALUES (4, 'a'); INSERT INTO nothing VALUES (1);"
                                "INSERT INTO t VALUES (5, 'b')"); }),
            "no exception");
  // Only 4: the insert before the failure is kept and the insert after it never ran.
  EXPECT_EQ(Query("SELECT a FROM t WHERE a > 3"), std::vector<std::string>{"4"});
}

TEST_F(SQLProcessorTest, StatementsAreRecognisedByTheirFirstTokens) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"", "Blank SQL command - Native error: 30145"},
      {";;", "Blank SQL command - Native error: 30145"},
      {"CREATE", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30148"},
      {"DROP VIEW v", "Object type keyword expected, but 'VIEW' found at line 1, column 6 - Native error: 30149"},
      {"ALTER INDEX i", "Object type keyword expected, but 'INDEX' found at line 1, column 7 - Native error: 30151"},
      {"CREATE x", "Object type keyword expected, but 'x' found at line 1, column 8 - Native error: 30147"},
      {"RENAME", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30353"},
      {"GRANT ALL", "SQL token expected, but 'GRANT' found at line 1, column 1 - Native error: 30153"},
      {"hello", "SQL token expected, but 'hello' found at line 1, column 1 - Native error: 30154"},
      {"SELECT a FROM t WHERE", "Unexpected end of SQL command found at line 1, column 17"},
  };
  // Matching with find lets the last case match on position alone, without a native error code.
  for (const Case& c : cases) {
    const std::string message = MessageOf([&] { Run(c.sql); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.sql << ": " << message;
  }
}

TEST_F(SQLProcessorTest, ALiveResultOverOneTableIsTheTableItself) {
  // A live result is only requested. ReadOnly reports whether it was granted.
  processor_.requestLive = true;
  TVRXCursor* live = Run("SELECT * FROM t WHERE a > 1");
  ASSERT_NE(live, nullptr);
  EXPECT_FALSE(processor_.ReadOnly());
  {
    TVRXRecordBuffer buffer(*live);
    live->recordBuffer = buffer.Span();
    ASSERT_EQ(live->GetRecord(TVRXReadRequest::kNext), TVRXReadRequest::kFound);
    // Edits the first row with a > 1, which is the row with a = 2. Field 1 is b. A lastResult of 0
    // means the Post succeeded.
    live->Edit();
    TVRXVariant value;
    value.SetAsString("e");
    live->SetFieldValue(value, 1, buffer.Span());
    live->Post(false);
    ASSERT_EQ(live->lastResult, 0);
    // Detached before the buffer leaves scope.
    live->recordBuffer = {};
  }
  // A DISTINCT, a join or an aggregate are copies: read-only.
  for (const char* sql : {"SELECT DISTINCT b FROM t", "SELECT * FROM t x, t y WHERE x.a = y.a",
                          "SELECT COUNT(*) FROM t"}) {
    Run(sql);
    EXPECT_TRUE(processor_.ReadOnly()) << sql;
  }
  // Without requestLive, even a plain single-table SELECT is read-only.
  processor_.requestLive = false;
  Run("SELECT * FROM t");
  EXPECT_TRUE(processor_.ReadOnly());
  // The edit through the live cursor reached the table itself.
  EXPECT_EQ(Query("SELECT b FROM t WHERE a = 2"), std::vector<std::string>{"e"});
}

TEST_F(SQLProcessorTest, ParametersAreBoundByNameAndPosition) {
  // Named parameters are matched to :lo and :b. lo = 2 and b = 'x' leave only row 3.
  processor_.Params().Add("lo").SetAsInteger(2);
  processor_.Params().Add("b").SetAsString("x");
  EXPECT_EQ(Query("SELECT a FROM t WHERE a >= :lo AND b = :b"), std::vector<std::string>{"3"});
  // A "?" takes the parameter at its position.
  EXPECT_EQ(Query("SELECT a FROM t WHERE a = ?"), std::vector<std::string>{"2"});
  // After Clear, looking up :lo by name fails.
  processor_.Params().Clear();
  EXPECT_NE(MessageOf([&] { Run("SELECT a FROM t WHERE a = :lo"); }).find("Value for parameter 'lo' not found"),
            std::string::npos);
}

TEST_F(SQLProcessorTest, SubqueriesRunInConditionsAndSelectLists) {
  EXPECT_EQ(Query("SELECT a FROM t WHERE a = (SELECT MAX(a) FROM t)"), std::vector<std::string>{"3"});
  EXPECT_EQ(Query("SELECT a FROM t WHERE EXISTS (SELECT * FROM t u WHERE u.a > 2) AND a < 2"),
            std::vector<std::string>{"1"});
  // The scalar subquery returns three rows, which is an error.
  EXPECT_NE(MessageOf([&] { Run("SELECT a FROM t WHERE a = (SELECT a FROM t)"); })
                .find("Subquery must have only one row"),
            std::string::npos);
}

// Lists the tables of the TEMP database before and after. Two failing queries, a GROUP BY ordered
// by a nonexistent seventh column and a multi-row scalar subquery, must drop their temporaries. A
// DISTINCT result may keep one until the next statement frees it.
TEST_F(SQLProcessorTest, AFailedSelectLeavesNoTemporaryTable) {
  TVRXLocalSession temp;
  temp.databaseName = "TEMP";
  temp.SetConnected(true);
  std::vector<std::string> before;
  temp.GetTableNames(before);
  EXPECT_NE(MessageOf([&] { Run("SELECT b, COUNT(*) FROM t GROUP BY b ORDER BY 7"); }), "no exception");
  EXPECT_NE(MessageOf([&] { Run("SELECT a FROM t WHERE a = (SELECT a FROM t)"); }), "no exception");
  Run("SELECT DISTINCT b FROM t");
  Run("CREATE TABLE u (a INTEGER)");  // frees the last result
  std::vector<std::string> after;
  temp.GetTableNames(after);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace vrx
