// vrxsql run as the built program: creating a database, .tables in creation
// order, commands from the arguments and from standard input, .check on a
// sound and a damaged file, and the error lines and exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/catalog/VRXDiskDatabaseData.h"
#include "engine/storage/catalog/VRXTableFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/vrxsql/VrxsqlTestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::ReadAll;
using pelvaro::test::ReadFile;
using pelvaro::test::WriteAll;
using pelvaro::test::WriteFile;
using vrxsql_test::ShellRun;

// input is fed to the shell's standard input; the default is empty input.
ShellRun Vrxsql(const std::string& arguments, const std::string& input = "") {
  return vrxsql_test::RunVrxsql(arguments, input);
}

// The file and the tables are built directly through the engine, in the order of tables. That
// order is the one .tables must print back. The session is added before the tables are created and
// removed after. Each table's metadata holds one field, Jmeno STRING(30).
void MakeDatabase(const std::string& name, const std::vector<std::string>& tables) {
  TVRXDiskDatabaseOptions options;
  options.fileName = name;
  TVRXDiskDatabaseData db(options);
  db.CreateDatabase();
  TVRXDatabaseSession session;
  db.AddSession(session);
  for (const std::string& table : tables)
    db.CreateTableFiles(table, [](TVRXInternalDBTransactedAccessFile& metadata,
                                  TVRXInternalDBTransactedAccessFile&) {
      TVRXTableMetadata definition;
      definition.Fields().AddField("Jmeno", TVRXAdvancedFieldType::String, 30);
      WriteTableMetadata(metadata, kSystemSessionID, definition);
    });
  db.RemoveSession(session);
}

// The exact text .help prints. The tests compare it byte for byte, so any change to the help text
// must be made here too.
const char* const kHelp =
    ".changes on|off             after INSERT, UPDATE and DELETE the records changed\n"
    ".check                      check the integrity of the database file\n"
    ".count TABLE                the number of records of TABLE\n"
    ".dump [TABLE]               the records, one row each (see .mode)\n"
    ".exit [CODE]                exit the shell, with the exit status CODE\n"
    ".filter TABLE EXPRESSION    the records of TABLE for which the SQL expression is true\n"
    ".headers on|off             a first line of column names over SQL results\n"
    ".help                       show this list\n"
    ".import CSVFILE TABLE       append the records of a CSV file to TABLE (created when missing)\n"
    ".indexes TABLE              the indexes of TABLE\n"
    ".mode tabs|csv|list         how rows are written (tabs: TAB-separated, NULL as \\N)\n"
    ".output [FILE]              write rows and reports to FILE, or again to the screen\n"
    ".quit                       exit the shell\n"
    ".range TABLE INDEX FROM TO  the records whose first INDEX field lies in [FROM, TO], in index "
    "order; - for an open bound\n"
    ".read FILE                  execute the lines of FILE\n"
    ".schema [TABLE]             the tables (or TABLE) as CREATE TABLE statements\n"
    ".separator CHARACTER        the field separator of .import, csv and list (\\t for TAB)\n"
    ".tables                     list the tables in the order they were created\n"
    ".timeout MS                 wait at most MS milliseconds for a table another program has "
    "locked\n";

const char* const kUsage = "usage: vrxsql [--single-user] FILE [COMMAND...]\n";

TEST(VrxsqlTest, CreatesAMissingDatabase) {
  const ShellRun run = Vrxsql("new.vrx .tables .check");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::exists("new.vrx"));
  // The .check report of a new file must show 500 session slots, 0 tables and the ok line.
  EXPECT_NE(run.out.find("\nsession slots: 500\ntables: 0\nok\n"), std::string::npos) << run.out;
  // Opened again, not created again.
  EXPECT_EQ(Vrxsql("new.vrx").code, 0);
  // 380 + 6 * 4096 = 24956 bytes. Opening the file a second time must leave it at the size it was
  // created with.
  EXPECT_EQ(ReadAll("new.vrx").size(), static_cast<size_t>(380 + 6 * 4096));
}

TEST(VrxsqlTest, CommandsFromArgumentsAndFromInput) {
  MakeDatabase("t.vrx", {"hraci", "seskupeni", "param"});
  const std::string tables = "hraci\nseskupeni\nparam\n";
  const struct {
    const char* what;
    std::string arguments;
    std::string input;
    std::string out;
  } cases[] = {
      {"arguments", "t.vrx .tables", "", tables},
      {"input, no prompt without a terminal", "t.vrx", ".tables\n\n  .help  \n", tables + kHelp},
      {"input ends at .quit", "t.vrx", ".tables\n.quit\n.help\n", tables},
      {"arguments end at .quit", "t.vrx .quit .tables", "", ""},
      {"arguments win over input", "t.vrx .help", ".tables\n", kHelp},
  };
  // Each case must exit with status 0 and no error text. With no terminal no prompt is printed,
  // blank lines and surrounding blanks are ignored, .quit stops all reading, and when commands are
  // given as arguments the input is not read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ShellRun run = Vrxsql(c.arguments, c.input);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// A failed command gives status 1 and the shell goes on. A file that cannot be opened, or no
// arguments at all, gives status 2.
TEST(VrxsqlTest, ErrorsAreOneLineAndSetTheExitStatus) {
  MakeDatabase("t.vrx", {"hraci"});
  ShellRun run = Vrxsql("t.vrx .bogus .tables");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "hraci\n");
  EXPECT_EQ(run.err, "Error: unknown command: \".bogus\". Enter \".help\" for the commands\n");

  // A failed statement is one line; the shell goes on with the next input.
  run = Vrxsql("t.vrx", "SELECT * FROM nothing;\n.tables\n");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "hraci\n");
  EXPECT_EQ(run.err, "Error: Cannot open table nothing, InMemory = 0 - Native error: 20233\n");

  // The first 16 bytes of the junk file are reported as the signature found.
  WriteFile("junk.vrx", std::string(1000, 'j'));
  run = Vrxsql("junk.vrx .tables");
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: Invalid file format. Found signature: 'jjjjjjjjjjjjjjjj', expected: "
            "'VRAX0NTEDATABASE' - Native error: 10470\n");

  run = Vrxsql("");
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, kUsage);
}

// Arguments before FILE that start with "-" are options: --help, the open
// mode, and nothing else; a file named like an option is written ./-name.
TEST(VrxsqlTest, OptionsAreOptions) {
  const struct {
    const char* what;
    std::string arguments;
    int code;
    std::string outStart;
    std::string err;
    std::vector<std::string> created;
  } cases[] = {
      {"--help prints the usage and what follows it", "--help", 0, kUsage, "", {}},
      {"--help before a file opens nothing", "--help t.vrx .tables", 0, kUsage, "", {}},
      {"an unknown option", "-version", 2, "",
       std::string("vrxsql: unknown option: -version\n") + kUsage, {}},
      {"an unknown option before a file", "--verbose t.vrx .tables", 2, "",
       std::string("vrxsql: unknown option: --verbose\n") + kUsage, {}},
      {"a lone dash", "- .tables", 2, "", std::string("vrxsql: unknown option: -\n") + kUsage, {}},
      {"an option without a file", "--single-user", 2, "", kUsage, {}},
      {"the open mode", "--single-user t.vrx .tables", 0, "", "", {"t.vrx"}},
      {"a file named like an option", "./--help .tables", 0, "", "", {"--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are removed before each case, so that a file left by an earlier case cannot pass
    // the existence checks.
    for (const char* name : {"t.vrx", "--help", "-version", "--verbose"})
      std::filesystem::remove(name);
    const ShellRun run = Vrxsql(c.arguments);
    EXPECT_EQ(run.code, c.code);
    // Only the start of the output is compared, since --help prints more text after the usage
    // line.
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
    EXPECT_EQ(run.err, c.err);
    // "--help-journal" is checked too, so that a database named --help leaves no journal beside
    // it.
    for (const char* name : {"t.vrx", "--help", "-version", "--verbose", "--help-journal"}) {
      const bool expected =
          std::find(c.created.begin(), c.created.end(), name) != c.created.end();
      EXPECT_EQ(std::filesystem::exists(name), expected) << name;
    }
  }
}

// A clean close leaves the database file alone; the journal is only there
// while the shell runs (the crash tests of the engine show what it keeps
// during a commit).
TEST(VrxsqlTest, NoJournalIsLeftAfterACleanClose) {
  WriteFile("p.csv", "a,b\n1,2\n");
  const struct {
    const char* what;
    std::string arguments;
  } cases[] = {
      {"creating the file", "t.vrx .tables"},
      {"an import", "t.vrx '.import p.csv t'"},
      {"a failed command", "t.vrx '.import missing.csv x' .bogus"},
      {"reading only", "t.vrx '.dump t'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The exit status is not checked here. The case of a failed command still has to remove its
    // journal.
    Vrxsql(c.arguments);
    EXPECT_TRUE(std::filesystem::exists("t.vrx"));
    EXPECT_FALSE(std::filesystem::exists("t.vrx-journal"));
  }
  // The table t made by the import case is still readable, and its first dumped row is "1\t2\n".
  EXPECT_EQ(Vrxsql("t.vrx '.dump t' .check").out.substr(0, 4), "1\t2\n");
}

TEST(VrxsqlTest, CheckReportsADamagedCatalog) {
  MakeDatabase("t.vrx", {"hraci", "seskupeni"});
  ShellRun run = Vrxsql("t.vrx .check");
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("\ntables: 2\nok\n"), std::string::npos) << run.out;

  // Table "seskupeni"'s metadata page (page 11) loses its page type.
  auto bytes = ReadAll("t.vrx");
  // Pages are 4096 bytes long and follow 380 bytes, so page 11 starts at 380 + 11 * 4096 = 45436.
  // The page type is its byte 8.
  bytes[380 + 11 * 4096 + 8] = 9;
  WriteAll("t.vrx", bytes);
  run = Vrxsql("t.vrx .check .tables");
  // A check that finds problems gives status 1. Its report goes to standard output, with a single
  // summary line on standard error.
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("\ntable 'seskupeni' metadata file: page 11: expected TableMetaData "
                         "Page, found TableMostUpdated Page\n"),
            std::string::npos)
      << run.out;
  // .tables after the failed check still lists both tables.
  EXPECT_NE(run.out.find("hraci\nseskupeni\n"), std::string::npos);
  EXPECT_EQ(run.err, "Error: the integrity check found problems\n");
}

}  // namespace
}  // namespace vrx
