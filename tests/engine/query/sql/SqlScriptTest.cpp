// Every script of tests/sql is a test case of its own; the runner's own
// cases check that a script that does not hold fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/query/sql/SqlScript.h"
#include "tests/support/TestSupport.h"

namespace pelvaro::test {
namespace {

// Collects the stem of every ".test" file directly inside SQL_SCRIPT_DIR, without going into
// subdirectories, and sorts the stems so that the cases keep the same order and names whatever
// order the directory lists them in.
std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SQL_SCRIPT_DIR))
    if (entry.path().extension() == ".test") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SqlScript : public testing::TestWithParam<std::string> {};

TEST_P(SqlScript, Runs) {
  // The parameter is only the stem, so the path is rebuilt with the extension; an empty read fails
  // the case rather than letting it pass with nothing checked.
  const std::string script = ReadFile(std::string(SQL_SCRIPT_DIR) + "/" + GetParam() + ".test");
  ASSERT_FALSE(script.empty());
  // Every message RunSqlScript returns becomes its own non-fatal failure, prefixed with the
  // script's file name, so one run reports all records of a script that do not hold.
  for (const std::string& failure : RunSqlScript(script, "script.vrx"))
    ADD_FAILURE() << GetParam() << ".test " << failure;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScript, testing::ValuesIn(ScriptNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores, so every
                           // other character becomes '_'; for example "join-left.v2" is named
                           // "join_left_v2".
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A script the runner must refuse, and the failure it names.
struct Refused {
  const char* script;
  const char* failure;  // a part of the one failure message
};

TEST(SqlScriptRunner, ReportsRecordsThatDoNotHold) {
  const std::string table = "statement ok\nCREATE TABLE t (a INTEGER)\n\n"
                            "statement ok\nINSERT INTO t VALUES (1)\n\n";
  const Refused cases[] = {
      {"statement ok\nCREATE TABLE t (a NUMBER)\n", "failed: Error: Unknown field type 'NUMBER'"},
      {"statement error\nCREATE TABLE t (a INTEGER)\n", "succeeded, expected the error"},
      {"statement error Table 'x'\nCREATE TABLE t (a NUMBER)\n", "expected\n  Table 'x'"},
      {"query\n.dump t\n----\n2\n", "printed\n1\nexpected\n2\n"},
      {"query\n.dump t\n----\n", "printed\n1\nexpected\n"},
      {"statement ok\n.dump t\n", "printed: 1"},
      {"query\n.dump t\n", "a query without ----"},
      {"select 1\n", "unknown record"},
      {"statement ok\nSTART TRANSACTION\n", "at the end: The transaction left open"},
  };
  for (const Refused& c : cases) {
    // A script that mentions " t" without creating it is prefixed with two records that create t
    // and insert one row holding 1. The ".dump t" cases get the prefix; "CREATE TABLE t (a
    // NUMBER)" and "START TRANSACTION" do not, since the search is case-sensitive.
    const bool needsTable = std::string(c.script).find(" t") != std::string::npos &&
                            std::string(c.script).find("CREATE TABLE t") == std::string::npos;
    const std::vector<std::string> failures =
        RunSqlScript((needsTable ? table : "") + c.script, "refused.vrx");
    // Exactly one failure is expected: the prefix's records must pass and the refused record must
    // give a single message.
    ASSERT_EQ(failures.size(), 1u) << c.script;
    EXPECT_NE(failures.front().find(c.failure), std::string::npos) << failures.front();
    // Removing the file keeps a table t made by one case out of the next case.
    std::filesystem::remove("refused.vrx");
  }
}

TEST(SqlScriptRunner, RowsortComparesSortedRows) {
  const std::string script =
      "statement ok\nCREATE TABLE t (a INTEGER)\n\n"
      "statement ok\nINSERT INTO t VALUES (2)\n\n"
      "statement ok\nINSERT INTO t VALUES (1)\n\n"
      "query rowsort\n.dump t\n----\n1\n2\n\n"
      "query\n.dump t\n----\n1\n2\n";
  // The rowsort record passes on the sorted rows, while the plain query sees the insertion order
  // 2, 1 and gives the only failure.
  const std::vector<std::string> failures = RunSqlScript(script, "sorted.vrx");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures.front().find("printed\n2\n1\n"), std::string::npos) << failures.front();
}

}  // namespace
}  // namespace pelvaro::test
