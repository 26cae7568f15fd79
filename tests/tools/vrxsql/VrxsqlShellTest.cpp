// The habits of vrxsql a user of other SQL shells reaches for, run as the
// built program: .mode tabs|csv|list with .separator, .output into a file,
// .read, .exit with a status, usage lines for wrong arguments, .filter text
// going to the engine as typed, and readable messages for directories and
// repeated column names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/tools/vrxsql/VrxsqlTestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::ReadFile;
using pelvaro::test::WriteFile;
using vrxsql_test::ShellRun;

// vrxsql on t.vrx with each of `commands` as one argument.
ShellRun Vrxsql(const std::vector<std::string>& commands) {
  return vrxsql_test::RunCommands("t.vrx", commands);
}

// Players with a comma, a quote, a line break, an empty text and a NULL.
const char* const kPlayers =
    "Jmeno,Mesto,Poznamka\n"
    "Anna,\"Brno, sever\",\"says \"\"hi\"\"\"\n"
    "Petr,,\"two\nlines\"\n"
    "Eva,Praha,\"\"\n";

class VrxsqlShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("p.csv", kPlayers);
    const ShellRun run = Vrxsql({".import p.csv Hraci"});
    ASSERT_EQ(run.code, 0) << run.err;
  }
};

TEST_F(VrxsqlShellTest, ModesAndSeparatorShapeTheRows) {
  const struct {
    const char* what;
    std::vector<std::string> commands;
    std::string out;
  } cases[] = {
      {"tabs, the default",
       {".dump Hraci"},
       "Anna\tBrno, sever\tsays \"hi\"\nPetr\t\\N\ttwo\\nlines\nEva\tPraha\t\\N\n"},
      {"csv: quoted where needed, NULL empty, CR LF",
       {".mode csv", ".dump Hraci"},
       "Anna,\"Brno, sever\",\"says \"\"hi\"\"\"\r\nPetr,,\"two\nlines\"\r\nEva,Praha,\r\n"},
      {"csv with a Czech spreadsheet's separator",
       {".mode csv", ".separator ;", ".dump Hraci"},
       "Anna;Brno, sever;\"says \"\"hi\"\"\"\r\nPetr;;\"two\nlines\"\r\nEva;Praha;\r\n"},
      {"list: a bar, values as they are",
       {".mode list", ".filter Hraci Jmeno <> 'Petr'"},
       "Anna|Brno, sever|says \"hi\"\nEva|Praha|\n"},
      {"list with a TAB separator",
       {".mode list", ".separator \\t", ".dump Hraci"},
       "Anna\tBrno, sever\tsays \"hi\"\nPetr\t\ttwo\nlines\nEva\tPraha\t\n"},
      {"back to tabs", {".mode csv", ".mode tabs", ".filter Hraci Jmeno = 'Eva'"},
       "Eva\tPraha\t\\N\n"},
      {"a query's rows and headers in csv",
       {".mode csv", ".headers on", "SELECT Jmeno, Mesto FROM Hraci WHERE Jmeno <> 'Eva'"},
       "Jmeno,Mesto\r\nAnna,\"Brno, sever\"\r\nPetr,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ShellRun run = Vrxsql(c.commands);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(VrxsqlShellTest, CsvOutputImportsBackTheSame) {
  // .output with .mode csv is the export for a spreadsheet; with a
  // semicolon both ways it comes back as it was.
  ShellRun run = Vrxsql({".mode csv", ".separator ;", ".output back.csv", ".dump Hraci",
                         ".output", ".count Hraci"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "3\n");
  WriteFile("with-header.csv", "Jmeno;Mesto;Poznamka\r\n" + ReadFile("back.csv"));
  run = Vrxsql({".separator ;", ".import with-header.csv Kopie", ".dump Kopie", ".dump Hraci"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string half = run.out.substr(0, run.out.size() / 2);
  EXPECT_EQ(run.out, half + half);
}

TEST_F(VrxsqlShellTest, ReadExitAndOutput) {
  WriteFile("script.sql", ".count Hraci\r\n\n.bogus\n.tables\n.read inner.sql\n.count Hraci\n");
  WriteFile("inner.sql", ".schema Nic\n.exit 7\n.tables\n");
  ShellRun run = Vrxsql({".read script.sql", ".tables"});
  EXPECT_EQ(run.code, 7);
  EXPECT_EQ(run.out, "3\nHraci\n");
  EXPECT_EQ(run.err,
            "Error: unknown command: \".bogus\". Enter \".help\" for the commands\n"
            "Error: no such table: Nic\n");

  WriteFile("self.sql", ".read self.sql\n");
  run = Vrxsql({".read self.sql", ".count Hraci"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "3\n");
  EXPECT_EQ(run.err, "Error: .read nested deeper than 16 files: self.sql\n");

  run = Vrxsql({".exit", ".tables"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  run = Vrxsql({".bogus", ".exit"});
  EXPECT_EQ(run.code, 1);
  run = Vrxsql({".bogus", ".exit 0"});
  EXPECT_EQ(run.code, 0);

  // .output empties its file first and sends reports there too.
  WriteFile("out.txt", "old text\n");
  run = Vrxsql({".output out.txt", ".tables", ".count Hraci", ".output", ".tables"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Hraci\n");
  EXPECT_EQ(ReadFile("out.txt"), "Hraci\n3\n");

  // SQL results go there too, and .read collects a statement over lines.
  WriteFile("query.sql", "SELECT Jmeno\nFROM Hraci\nWHERE Mesto = 'Praha';\n.count Hraci\n");
  run = Vrxsql({".output out.txt", ".read query.sql", ".output", "SELECT COUNT(*) FROM Hraci"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "3\n");
  EXPECT_EQ(ReadFile("out.txt"), "Eva\n3\n");
}

TEST_F(VrxsqlShellTest, WrongUseGetsTheUsageOrSaysWhatIsWrong) {
  std::filesystem::create_directory("adir");
  WriteFile("dup.csv", "a,b,A\n1,2,3\n");
  const struct {
    std::string command;
    std::string error;
  } cases[] = {
      {".tables extra", "Error: usage: .tables\n"},
      {".help me", "Error: usage: .help\n"},
      {".check now", "Error: usage: .check\n"},
      {".quit now", "Error: usage: .quit\n"},
      {".mode", "Error: usage: .mode tabs|csv|list\n"},
      {".mode html", "Error: usage: .mode tabs|csv|list\n"},
      {".separator", "Error: usage: .separator CHARACTER\n"},
      {".separator ab", "Error: usage: .separator CHARACTER (one character, \\t for TAB)\n"},
      {".separator \"\"\"\"", "Error: usage: .separator CHARACTER (one character, \\t for TAB)\n"},
      {".exit soon", "Error: usage: .exit [CODE] (CODE from 0 to 255)\n"},
      {".exit 256", "Error: usage: .exit [CODE] (CODE from 0 to 255)\n"},
      {".read", "Error: usage: .read FILE\n"},
      {".read missing.sql", "Error: cannot read missing.sql\n"},
      {".read adir", "Error: adir is a directory\n"},
      {".output adir", "Error: adir is a directory\n"},
      {".output no/such/dir/x", "Error: cannot write no/such/dir/x\n"},
      {".import adir Hraci", "Error: adir is a directory\n"},
      {".import dup.csv Nova", "Error: dup.csv line 1: column 3 repeats the name A of column 1\n"},
      {".filter Hraci", "Error: usage: .filter TABLE EXPRESSION\n"},
  };
  for (const auto& c : cases) {
    const ShellRun run = Vrxsql({c.command, ".count Hraci"});
    EXPECT_EQ(run.code, 1) << c.command;
    EXPECT_EQ(run.out, "3\n") << c.command;
    EXPECT_EQ(run.err, c.error) << c.command;
  }
}

TEST_F(VrxsqlShellTest, FilterTextGoesToTheEngineAsTyped) {
  const struct {
    std::string command;
    std::string out;
  } cases[] = {
      // A double quote inside the SQL text is no word quote of the shell.
      {".filter Hraci Poznamka = 'says \"hi\"'", "Anna\tBrno, sever\tsays \"hi\"\n"},
      {".filter Hraci Mesto = 'a b \"c'", ""},
      {".filter Hraci Mesto = \"Brno, sever\"", "Anna\tBrno, sever\tsays \"hi\"\n"},
      // The table name may be quoted for the shell, the rest stays as typed.
      {".filter \"Hraci\"   Jmeno  =  'Eva'", "Eva\tPraha\t\\N\n"},
  };
  for (const auto& c : cases) {
    const ShellRun run = Vrxsql({c.command});
    EXPECT_EQ(run.code, 0) << c.command << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
  }
}

}  // namespace
}  // namespace vrx
