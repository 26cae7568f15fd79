// vrxsql processes on one database file: shells open it shared unless
// --single-user asks for it alone, and a command whose table another
// process keeps locked fails with the locked message once its wait is over.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/engine/storage/locks/LocksTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vrx::test {
namespace {

using pelvaro::test::ReadFile;
using pelvaro::test::WriteFile;

const std::string kFile = "shell.vrx";

struct ShellRun {
  int code;
  std::string out;
  std::string err;
};

// Runs vrxsql with `arguments` (quoted for /bin/sh) to its end.
ShellRun Vrxsql(const std::string& arguments) {
  const std::string command = std::string(VRXSQL_PATH) + " " + arguments +
                              " < /dev/null > stdout.txt 2> stderr.txt";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile("stdout.txt"),
          ReadFile("stderr.txt")};
}

// A shell that keeps the file open, reading its commands from a pipe.
class OpenShell {
 public:
  explicit OpenShell(const std::string& options) {
    const std::string command = std::string(VRXSQL_PATH) + " " + options + " " + kFile +
                                " > open.out 2> open.err";
    pipe_ = popen(command.c_str(), "w");
    // The shell has the file open once it answered a first command.
    Send(".output opened.txt");
    Send(".tables");
    Send(".output");
    for (int i = 0; i < 1000 && !std::ifstream("opened.txt"); ++i) usleep(10000);
  }
  ~OpenShell() {
    if (pipe_ != nullptr) Close();
  }
  void Send(const std::string& line) {
    fputs((line + "\n").c_str(), pipe_);
    fflush(pipe_);
  }
  // Ends the shell; its exit status.
  int Close() {
    Send(".quit");
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* pipe_ = nullptr;
};

class VrxsqlSharedFileTest : public testing::Test {
 protected:
  void SetUp() override { CreateDatabaseWithT(kFile); }
};

TEST_F(VrxsqlSharedFileTest, ShellsWorkOnOneFileAtOnce) {
  WriteFile("pairs.csv", "A,B\n1,x\n2,y\n3,z\n");
  OpenShell first("");
  const ShellRun second = Vrxsql(kFile + " '.import pairs.csv Pary' '.count Pary'");
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "3\n");
  first.Send(".count Pary");
  EXPECT_EQ(first.Close(), 0) << ReadFile("open.err");
  EXPECT_EQ(ReadFile("open.out"), "3\n");
}

TEST_F(VrxsqlSharedFileTest, ASingleUserShellKeepsTheFileToItself) {
  OpenShell alone("--single-user");
  const ShellRun shared = Vrxsql(kFile + " .tables");
  EXPECT_EQ(shared.code, 2);
  EXPECT_NE(shared.err.find("Cannot connect session. Maximum connections quantity exceeded or "
                            "database is open in single-user mode"),
            std::string::npos)
      << shared.err;
  EXPECT_EQ(alone.Close(), 0) << ReadFile("open.err");
  EXPECT_EQ(Vrxsql(kFile + " .tables").code, 0);
}

// A process that takes `kind` on table T and keeps it until released.
Child::Body Holding(int32_t kind) {
  return [kind](Child& self) {
    OpenDatabase db(kFile, true);
    if (!db.Locks().LockTable(db.Slot(), kind, false, 10, 1, db.Table())) return 1;
    self.Ready();
    self.WaitForRelease();
    return 0;
  };
}

TEST_F(VrxsqlSharedFileTest, CommandsOnATableAnotherProcessKeepsLockedFailWithTheLockedMessage) {
  WriteFile("rows.csv", "ID,Name,Body\n1,one,1\n2,two,2\n");
  {
    Child writer(Holding(4));
    ASSERT_EQ(writer.AwaitReady(), 'r');
    const ShellRun run = Vrxsql(kFile + " '.timeout 300' '.count T' '.dump T' '.import rows.csv T'");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Error: Cannot read table 'T'. Table is locked\n"
              "Error: Cannot read table 'T'. Table is locked\n"
              "Error: rows.csv line 2: Table is locked\n");
  }
  {
    // A reader that never leaves: the rows are posted, the commit cannot
    // have the table, and nothing of the import stays.
    Child reader(Holding(1));
    ASSERT_EQ(reader.AwaitReady(), 'r');
    const ShellRun run = Vrxsql(kFile + " '.timeout 300' '.import rows.csv T'");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Cannot commit changes. Locks of modified tables failed"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the table is locked"), std::string::npos) << run.err;
  }
  const ShellRun after = Vrxsql(kFile + " '.count T' '.import rows.csv T' '.count T'");
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out, "0\n2\n");
}

}  // namespace
}  // namespace vrx::test
