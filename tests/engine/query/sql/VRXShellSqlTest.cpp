// SQL in the vrxsql shell: statements over several lines, their end at a
// ";" that ends a line, results in .dump's format, .headers, .changes,
// error lines, and the transaction left open at the end of the input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/vrxsql/VRXShell.h"
#include "tools/vrxsql/VRXShellSql.h"

namespace vrx::shell {
namespace {

struct Output {
  std::string out;
  std::string err;
  bool failed;
};

// Runs `input` line by line through a shell on a new database `file`.
Output RunLines(const std::string& input, const std::string& file = "shell.vrx") {
  std::ostringstream out;
  std::ostringstream err;
  bool failed = false;
  {
    TVRXShell shell(out, err);
    EXPECT_TRUE(shell.Open(file));
    std::istringstream in(input);
    shell.Run(in, "");
    failed = shell.AnyFailed();
  }
  return {out.str(), err.str(), failed};
}

TEST(ShellSqlTest, AStatementEndsAtASemicolonThatEndsALine) {
  const struct {
    const char* text;
    bool complete;
  } cases[] = {
      {"SELECT 1;", true},
      {"SELECT 1;  \t", true},
      {"SELECT 1", false},
      {"SELECT ';", false},
      {"SELECT ';'", false},
      {"SELECT ';';", true},
      {"SELECT 'it''s;'\n;", true},
      {"SELECT \"a;\n b\";", true},
      {"SELECT 1; -- done;", true},
      {"SELECT 1 -- not yet;", false},
      {"SELECT 1 /* ; */", false},
      {"SELECT 1 /* ;", false},
      {"SELECT [x;]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TVRXShellSql::IsComplete(c.text), c.complete) << c.text;
}

TEST(ShellSqlTest, ScriptsRunAsInTheSqliteShell) {
  const Output run = RunLines(
      "CREATE TABLE t (a INTEGER,\n"
      "  s STRING(20));\n"
      ".changes on\n"
      "INSERT INTO t VALUES (1, 'one\n"
      "two;'); INSERT INTO t VALUES (2, NULL);\n"
      "INSERT INTO t VALUES (3, 'back\\slash\ttab');\n"
      ".changes off\n"
      "UPDATE t SET a = a * 10 WHERE a > 1;\n"
      ".headers on\n"
      "SELECT a, s FROM t\n"
      "  ORDER BY a;\n"
      ".headers off\n"
      "SELECT COUNT(*) FROM t;\n");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(run.out,
            "changes: 1\nchanges: 1\nchanges: 1\n"
            "a\ts\n1\tone\\ntwo;\n20\t\\N\n30\tback\\\\slash\\ttab\n"
            "3\n");
}

TEST(ShellSqlTest, AFailedStatementIsOneErrorLineAndTheShellGoesOn) {
  const Output run = RunLines(
      "CREATE TABLE t (a INTEGER);\n"
      "SELECT a\n"
      "FROM;\n"
      "INSERT INTO t VALUES (1);\n"
      "SELECT a FROM t;\n");
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.err,
            "Error: Unexpected end of SQL command found at line 2, column 1 - Native error: 30180\n");
  EXPECT_EQ(run.out, "1\n");
}

TEST(ShellSqlTest, TheEndOfTheInputRunsWhatIsLeftAndRollsBackAnOpenTransaction) {
  RunLines("CREATE TABLE t (a INTEGER);\nINSERT INTO t VALUES (1);\n", "end.vrx");
  const Output run = RunLines(
      "START TRANSACTION;\n"
      "INSERT INTO t VALUES (2);\n"
      "SELECT COUNT(*) FROM t", "end.vrx");
  EXPECT_EQ(run.out, "2\n");
  EXPECT_EQ(run.err, "The transaction left open at the end of the input was rolled back\n");
  const Output after = RunLines("SELECT COUNT(*) FROM t;\n", "end.vrx");
  EXPECT_EQ(after.out, "1\n");
}

TEST(ShellSqlTest, SettingsTakeOnOrOff) {
  const Output run = RunLines(".headers maybe\n.changes\n");
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.err, "Error: usage: .headers on|off\nError: usage: .changes on|off\n");
}

// Each shell holds the file through a database component of its own
// session: two shells of one process work on one file side by side.
TEST(ShellSqlTest, TwoShellsOfOneProcessWorkOnOneFile) {
  std::ostringstream out1, err1, out2, err2;
  TVRXShell first(out1, err1);
  ASSERT_TRUE(first.Open("two.vrx")) << err1.str();
  TVRXShell second(out2, err2);
  ASSERT_TRUE(second.Open("two.vrx")) << err2.str();
  EXPECT_TRUE(first.Execute("CREATE TABLE t (a INTEGER);"));
  EXPECT_TRUE(first.Execute("INSERT INTO t VALUES (1);"));
  EXPECT_TRUE(second.Execute(".count t"));
  EXPECT_TRUE(second.Execute("SELECT a FROM t;"));
  EXPECT_EQ(out2.str(), "1\n1\n");
  EXPECT_EQ(err1.str() + err2.str(), "");
}

}  // namespace
}  // namespace vrx::shell
