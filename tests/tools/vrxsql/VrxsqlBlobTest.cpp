// vrxsql and BLOB fields, run as the built program: .import makes a MEMO
// field for a column too wide for a STRING field of a record that fits a
// page; .dump writes memo and wide-memo values as escaped text and BLOB
// values as "\x" and hexadecimal digits, which read back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "engine/query/cursor/VRXCursor.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxsql/VRXShellBlobs.h"
#include "tools/vrxsql/VRXShellTables.h"

namespace vrx {
namespace {

using pelvaro::test::ReadFile;
using pelvaro::test::WriteFile;

// Exit code and captured output of one run of the program.
struct ShellRun {
  int code;
  std::string out;
  std::string err;
};

// Stdin comes from /dev/null, so the program never waits for typed input. Output goes through
// files in the working directory. If the program does not exit normally, the code is -1.
ShellRun Vrxsql(const std::string& arguments) {
  const std::string command =
      std::string(VRXSQL_PATH) + " " + arguments + " < /dev/null > stdout.txt 2> stderr.txt";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile("stdout.txt"),
          ReadFile("stderr.txt")};
}

// Repeats a line that holds a tab and a newline, cut to size bytes, so the dump has to escape
// both.
std::string Long(size_t size) {
  std::string out;
  while (out.size() < size) out += "line\tof a long note\n";
  out.resize(size);
  return out;
}

TEST(VrxsqlBlobTest, ImportMakesMemoFieldsForColumnsTooWideForARecord) {
  const std::string note = Long(9000);
  // CRLF line ends and a quoted multi-line value. Petr's empty Note is dumped as \N.
  WriteFile("notes.csv", "Name,Note,Short\r\nAnna,\"" + note + "\",x\r\nPetr,,yy\r\n");
  const ShellRun run =
      Vrxsql("n.vrx '.import notes.csv Notes' '.schema Notes' '.dump Notes' .check");
  EXPECT_EQ(run.code, 0) << run.err;
  // Compares only the text before "file: ", where the .check report starts. STRING(4) and
  // STRING(2) are the widths of the longest values, "Anna" and "yy".
  EXPECT_EQ(run.out.substr(0, run.out.find("file: ")),
            "CREATE TABLE Notes (\n"
            "  Name STRING(4),\n"
            "  Note MEMO,\n"
            "  Short STRING(2)\n"
            ");\n"
            "Anna\t" +
                shell::EscapeDumpValue(note) +
                "\tx\n"
                "Petr\t\\N\tyy\n");
  EXPECT_NE(run.out.find("\nok\n"), std::string::npos) << run.out;
  // Appending to the table writes the long values into its MEMO field.
  const ShellRun again = Vrxsql("n.vrx '.import notes.csv Notes' '.count Notes' .check");
  EXPECT_EQ(again.code, 0) << again.err;
  // The second import appends the same two rows to the existing two.
  EXPECT_EQ(again.out.substr(0, 2), "4\n");
}

TEST(VrxsqlBlobTest, DumpWritesTextAndHexThatReadsBack) {
  pelvaro::test::CreateDatabaseFile("b.vrx");
  // The length is given explicitly because of the leading NUL. The backslash, 'x' and tab are
  // bytes that the text escaping would change.
  const std::string bytes("\x00\x01\xff\\x\tA", 7);
  {
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, "b.vrx");
    TVRXFieldDefs fields;
    fields.AddField("Note", TVRXAdvancedFieldType::Memo);
    fields.AddField("Data", TVRXAdvancedFieldType::Blob).SetBlobCompressionAlgorithm(1);
    fields.AddField("Wide", TVRXAdvancedFieldType::WideMemo);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor cursor;
    cursor.session = &session;
    cursor.tableName = "B";
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable();
    TVRXRecordBuffer buffer(cursor);
    cursor.recordBuffer = buffer;
    cursor.InitRecord(buffer, true);
    TVRXVariant note, data, wide;
    note.SetAsMemo("a\\b\tc");
    cursor.SetFieldValue(note, 0, buffer);
    data.SetAsBlob(bytes);
    cursor.SetFieldValue(data, 1, buffer);
    wide.SetAsString(u"\u017elu\u0165ou\u010dk\u00fd");
    cursor.SetFieldValue(wide, 2, buffer);
    cursor.Post(true);
    ASSERT_EQ(cursor.lastResult, 0);
    cursor.CloseTable();
    session.SetConnected(false);
  }
  const ShellRun run = Vrxsql("b.vrx '.dump B'");
  EXPECT_EQ(run.code, 0) << run.err;
  // Memo: the backslash is doubled and the tab becomes \t. The blob's bytes 00 01 ff 5c 78 09 41
  // become lowercase hex. The wide memo comes out as UTF-8.
  EXPECT_EQ(run.out, "a\\\\b\\tc\t\\x0001ff5c780941\t\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd\n");
  std::string back;
  ASSERT_TRUE(shell::ParseDumpedBlob("\\x0001ff5c780941", back));
  EXPECT_EQ(back, bytes);
  // Rejected: a non-hex digit, and a value without the leading backslash.
  EXPECT_FALSE(shell::ParseDumpedBlob("\\x0g", back));
  EXPECT_FALSE(shell::ParseDumpedBlob("x00", back));
}

}  // namespace
}  // namespace vrx
