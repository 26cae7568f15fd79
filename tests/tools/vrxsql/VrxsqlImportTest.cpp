// What vrxsql must never do quietly, run as the built program: an import
// into a typed table converts every value or refuses the file naming line
// and column, leaving the file byte for byte as it was; a new table
// appears together with its records even when the import is killed; a
// table with a damaged record page fails to read instead of showing a part
// of it; and .schema writes names the SQL lexer reads back as the same
// names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/query/lexer/VRXLexer.h"
#include "engine/storage/metadata/VRXConstraintDef.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/vrxsql/VrxsqlTestSupport.h"
#include "tools/vrxsql/VRXShellTables.h"

namespace vrx {
namespace {

using pelvaro::test::ReadAll;
using pelvaro::test::ReadFile;
using pelvaro::test::WriteAll;
using pelvaro::test::WriteFile;
using vrxsql_test::ShellRun;

ShellRun Vrxsql(const std::string& file, const std::vector<std::string>& commands) {
  return vrxsql_test::RunCommands(file, commands);
}

// Table Spoluhraci made through a cursor: ID INTEGER NOT NULL with a
// unique index, Stul SMALLINT, Jmeno STRING(4), Body FLOAT, Den DATE.
void MakeTypedTable(const std::string& name) {
  pelvaro::test::CreateDatabaseFile(name);
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, name);
  TVRXFieldDefs fields;
  fields.AddField("ID", TVRXAdvancedFieldType::Integer);
  fields.AddField("Stul", TVRXAdvancedFieldType::SmallInt);
  fields.AddField("Jmeno", TVRXAdvancedFieldType::String, 4);
  fields.AddField("Body", TVRXAdvancedFieldType::Float);
  fields.AddField("Den", TVRXAdvancedFieldType::Date);
  TVRXIndexDefs indexes;
  pelvaro::test::AddIndexDef(indexes, "ById", {"ID"}, {"ASC"}, {"CASE"}).SetUnique(true);
  TVRXConstraintDefs constraints;
  auto notNull = std::make_unique<TVRXConstraintDefNotNull>();
  notNull->Target().Name = "ID";
  constraints.Add(std::move(notNull));
  TVRXLocalCursor cursor;
  cursor.session = &session;
  cursor.tableName = "Spoluhraci";
  cursor.CreateTable(fields, indexes, constraints);
  session.SetConnected(false);
}

TEST(VrxsqlImportTest, ImportIntoATypedTableConvertsOrRefusesTheFile) {
  MakeTypedTable("t.vrx");
  WriteFile("ok.csv", "ID,Stul,Jmeno,Body,Den\n1,2,Ema,-4,\n2,-1,Olga,2.5,\n");
  ShellRun run = Vrxsql("t.vrx", {".import ok.csv Spoluhraci", ".range Spoluhraci ById 2 2",
                                  ".filter Spoluhraci Body < 0 AND Stul = 2"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "2\t-1\tOlga\t2.5\t\\N\n1\t2\tEma\t-4\t\\N\n");

  const auto before = ReadAll("t.vrx");
  const struct {
    const char* what;
    std::string csv;
    std::string error;
  } cases[] = {
      {"a word for a number", "ID,Stul,Jmeno,Body,Den\n3,1,Iva,1,\n4,x,Eva,1,\n",
       "Error: bad.csv line 3, column 2 (Stul): 'x' does not convert to SMALLINT\n"},
      {"a number beyond SMALLINT", "ID,Stul,Jmeno,Body,Den\n3,70000,Iva,1,\n",
       "Error: bad.csv line 2, column 2 (Stul): '70000' does not convert to SMALLINT\n"},
      {"a fraction for an INTEGER", "ID,Stul,Jmeno,Body,Den\n3.5,1,Iva,1,\n",
       "Error: bad.csv line 2, column 1 (ID): '3.5' does not convert to INTEGER\n"},
      {"a text longer than its field", "ID,Stul,Jmeno,Body,Den\n3,1,Ivana,1,\n",
       "Error: bad.csv line 2, column 3 (Jmeno): 'Ivana' does not fit STRING(4)\n"},
      {"a two-byte letter past the size",
       "ID,Stul,Jmeno,Body,Den\n3,1,Ji\xC5\x99\xC3\xAD,1,\n",
       "Error: bad.csv line 2, column 3 (Jmeno): 'Ji\xC5\x99\xC3\xAD' does not fit STRING(4)\n"},
      {"no date", "ID,Stul,Jmeno,Body,Den\n3,1,Iva,1,yesterday\n",
       "Error: bad.csv line 2, column 5 (Den): 'yesterday' does not convert to DATE\n"},
      {"NULL in a NOT NULL field, found while appending",
       "ID,Stul,Jmeno,Body,Den\n3,1,Iva,1,\n,1,Eva,1,\n",
       "Error: bad.csv line 3: Constraint '$C_NotNull$Spoluhraci$ID' violated. Value in field "
       "'ID' cannot be null - Native error: 30026\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("bad.csv", c.csv);
    run = Vrxsql("t.vrx", {".import bad.csv Spoluhraci"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(ReadAll("t.vrx"), before);
  }
}

// An import is a transaction of its own: inside one the user opened it is
// refused, and the user's transaction stays open with its changes to
// commit or roll back.
TEST(VrxsqlImportTest, AnImportInsideAnOpenTransactionIsRefused) {
  MakeTypedTable("t.vrx");
  WriteFile("ok.csv", "ID,Stul,Jmeno,Body,Den\n1,2,Ema,-4,\n");
  const ShellRun run = vrxsql_test::RunVrxsql(
      "t.vrx", "START TRANSACTION;\nINSERT INTO Spoluhraci (ID) VALUES (7);\n"
               ".import ok.csv Spoluhraci\n.import ok.csv Nova\nROLLBACK;\n"
               ".count Spoluhraci\n.tables\n");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Error: .import cannot run inside a transaction: COMMIT or ROLLBACK first\n"
            "Error: .import cannot run inside a transaction: COMMIT or ROLLBACK first\n");
  EXPECT_EQ(run.out, "0\nSpoluhraci\n");
}

// A table of `rows` players as CSV.
std::string PlayersCsv(int rows) {
  std::string csv = "Jmeno,Mesto,Body\n";
  for (int i = 0; i < rows; ++i)
    csv += "Hrac " + std::to_string(i) + ",Mesto " + std::to_string(i % 17) + "," +
           std::to_string(i) + "\n";
  return csv;
}

TEST(VrxsqlImportTest, AKilledImportOfANewTableLeavesNoTable) {
  WriteFile("big.csv", PlayersCsv(60000));
  ASSERT_EQ(Vrxsql("t.vrx", {".tables"}).code, 0);
  const auto created = std::filesystem::file_size("t.vrx");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    execl(VRXSQL_PATH, VRXSQL_PATH, "t.vrx", ".import big.csv Hraci", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The kill comes once the table's files are committed: the records are
  // still being appended then (they take seconds).
  for (int i = 0; i < 12000 && std::filesystem::file_size("t.vrx") == created; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before the kill";

  // What the kill left is the staging table, never the table itself.
  {
    pelvaro::test::CreateDatabaseFile("unused.vrx");  // registers the table layer
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, "t.vrx");
    std::vector<std::string> names;
    session.GetTableNames(names);
    // A shared file grows when pages are taken, before the table's files
    // are committed: the kill may also have come before anything was.
    if (!names.empty()) {
      EXPECT_EQ(names, std::vector<std::string>{std::string(shell::kImportStagingPrefix) + "Hraci"});
    }
    session.SetConnected(false);
  }
  ShellRun run = Vrxsql("t.vrx", {".tables", ".check"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 5), "file:");  // no table before the check's report
  EXPECT_NE(run.out.find("\ntables: 0\nok\n"), std::string::npos) << run.out;

  // The import done again brings the table with all its records.
  WriteFile("small.csv", PlayersCsv(300));
  run = Vrxsql("t.vrx", {".import small.csv Hraci", ".tables", ".count Hraci"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Hraci\n300\n");
}

TEST(VrxsqlImportTest, ADamagedRecordPageFailsTheReadInsteadOfShowingAPart) {
  WriteFile("p.csv", PlayersCsv(5000));
  ASSERT_EQ(Vrxsql("t.vrx", {".import p.csv Hraci"}).code, 0);
  // Page type 10 at offset 8 of a page marks a record page; the middle one
  // is zeroed.
  auto bytes = ReadAll("t.vrx");
  constexpr size_t kStart = 380;
  constexpr size_t kPage = 4096;
  std::vector<size_t> recordPages;
  for (size_t p = 0; kStart + (p + 1) * kPage <= bytes.size(); ++p)
    if (bytes[kStart + p * kPage + 8] == 10) recordPages.push_back(p);
  ASSERT_GT(recordPages.size(), 10u);
  const size_t damaged = recordPages[recordPages.size() / 2];
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(kStart + damaged * kPage), kPage, 0);
  WriteAll("t.vrx", bytes);

  const std::string error = "Error: Table data is damaged: page " + std::to_string(damaged) +
                            " listed as a record page of table 1 is not one - Native error: "
                            "31101\n";
  for (const std::string& command :
       {std::string(".dump Hraci"), std::string(".filter Hraci Body = '4000'"),
        std::string(".filter Hraci Body = '1'")}) {
    const ShellRun run = Vrxsql("t.vrx", {command});
    EXPECT_EQ(run.code, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, error) << command;
  }
  const ShellRun check = Vrxsql("t.vrx", {".check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("Hraci' record page " + std::to_string(damaged) +
                           ": expected TableRecord Page, found no record page"),
            std::string::npos)
      << check.out;
}

TEST(VrxsqlImportTest, SchemaWritesNamesTheLexerReadsBackAsNames) {
  pelvaro::test::CreateDatabaseFile("t.vrx");
  const std::vector<std::string> names = {"x y",   "select", "Index",    "a]b",
                                          "P\xC5\x99\xC3\xADjmen\xC3\xAD", "_ok$1", "1st"};
  {
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, "t.vrx");
    TVRXFieldDefs fields;
    for (const std::string& name : names)
      fields.AddField(name, TVRXAdvancedFieldType::String, 10);
    TVRXIndexDefs indexes;
    pelvaro::test::AddIndexDef(indexes, "order by", {"select", "x y"}, {"ASC", "DESC"},
                               {"CASE", "NO_CASE"});
    TVRXConstraintDefs constraints;
    TVRXLocalCursor cursor;
    cursor.session = &session;
    cursor.tableName = "from";
    cursor.CreateTable(fields, indexes, constraints);
    session.SetConnected(false);
  }
  const ShellRun run = Vrxsql("t.vrx", {".schema"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "CREATE TABLE [from] (\n"
            "  [x y] STRING(10),\n"
            "  [select] STRING(10),\n"
            "  [Index] STRING(10),\n"
            "  [a]]b] STRING(10),\n"
            "  [P\xC5\x99\xC3\xADjmen\xC3\xAD] STRING(10),\n"
            "  _ok$1 STRING(10),\n"
            "  [1st] STRING(10),\n"
            "  INDEX [order by] ([select] ASC CASE, [x y] DESC NOCASE)\n"
            ");\n");
  // Every name comes back from the lexer as a name token with its text.
  TVRXLexer lexer(run.out, nullptr);
  ASSERT_TRUE(lexer.NextStatement());
  std::set<std::string> read;
  for (const TToken& token : lexer.Statement(0).tokens) {
    EXPECT_NE(token.kind, tktQuotedString) << token.text;
    if (token.kind == tktString || token.kind == tktBracketedString) read.insert(token.text);
  }
  for (const std::string& name : names) EXPECT_EQ(read.count(name), 1u) << name;
  EXPECT_EQ(read.count("from"), 1u);
  EXPECT_EQ(read.count("order by"), 1u);
}

// .schema's statements run in a new file make the same tables: types and
// sizes, NOT NULL, ranges and defaults, primary, unique and plain indexes
// with directions and cases, names that need brackets.
TEST(VrxsqlImportTest, SchemaRunInANewFileRecreatesTheTables) {
  WriteFile("make.sql",
            "CREATE TABLE [Hraci a stoly] (ID AUTOINC, Jmeno STRING(30) NOT NULL, "
            "[select] SMALLINT MINVALUE 1 MAXVALUE 99, Body FLOAT DEFAULT 0, "
            "Mesto WIDESTRING(12) DEFAULT 'Brno', Den DATE, Ano BOOLEAN, "
            "PRIMARY KEY (ID), UNIQUE INDEX ByName (Jmeno DESC NOCASE), "
            "INDEX [by table] ([select] ASC, Body DESC));\n"
            "CREATE TABLE param (Kolo INTEGER);\n");
  ShellRun run = Vrxsql("a.vrx", {".read make.sql", ".output schema.sql", ".schema"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string schema = ReadFile("schema.sql");
  ASSERT_NE(schema.find("CREATE TABLE [Hraci a stoly]"), std::string::npos) << schema;
  run = Vrxsql("b.vrx", {".read schema.sql", ".schema"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, schema);
}

}  // namespace
}  // namespace vrx
