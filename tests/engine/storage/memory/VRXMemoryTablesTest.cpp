// Tables of the process-wide databases "MEMORY" and "TEMP" through the
// cursor layer: creating, filling, indexing, navigating, filtering,
// ranging, deleting and dropping; the append-only rules of temporary
// tables; temporary tables that spill into their files, with the records
// and index pages coming back the same; the files' names, place and
// removal; failures of the file seam and of the memory manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/base/VRXMemory.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXLocalBLOBStream.h"
#include "engine/storage/memory/VRXMemoryDatabases.h"
#include "engine/storage/memory/VRXMemoryTableData.h"
#include "engine/storage/memory/VRXTemporaryFile.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::AddIndexDef;
using pelvaro::test::MessageOf;

constexpr int32_t kID = 0;
constexpr int32_t kName = 1;
constexpr int32_t kBody = 2;

TVRXVariant Int(int32_t value) {
  TVRXVariant v;
  v.SetAsInteger(value);
  return v;
}
TVRXVariant Text(const std::string& value) {
  TVRXVariant v;
  v.SetAsString(value);
  return v;
}

// The names of the files in `dir` that start with "VRX".
std::vector<std::string> VrxFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("VRX", 0) == 0) names.push_back(name);
  }
  return names;
}

class MemoryTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary files go into the test's own directory.
    tmpdir_ = std::filesystem::current_path().string() + "/tmp";
    std::filesystem::create_directory(tmpdir_);
    const char* old = std::getenv("TMPDIR");
    oldTmpdir_ = old != nullptr ? old : "";
    hadTmpdir_ = old != nullptr;
    setenv("TMPDIR", tmpdir_.c_str(), 1);
  }
  void TearDown() override {
    buffers_.clear();
    cursors_.clear();
    for (auto& [name, session] : sessions_) {
      std::vector<std::string> tables;
      session->GetTableNames(tables);
      for (const std::string& table : tables) {
        TVRXLocalCursor dropper;
        dropper.session = session.get();
        dropper.tableName = table;
        dropper.DeleteTable();
      }
      session->SetConnected(false);
    }
    sessions_.clear();
    SetTemporaryMemoryBudget(0);
    SetTemporaryFileSystem(nullptr);
    TVRXMemoryManager::Instance().FailAllocation(0);
    if (hadTmpdir_)
      setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  TVRXLocalSession& Session(const std::string& database) {
    std::unique_ptr<TVRXLocalSession>& session = sessions_[database];
    if (!session) {
      session = std::make_unique<TVRXLocalSession>();
      session->databaseName = database;
      session->SetConnected(true);
    }
    return *session;
  }

  TVRXLocalCursor& NewCursor(const std::string& database, const std::string& table) {
    cursors_.push_back(std::make_unique<TVRXLocalCursor>());
    TVRXLocalCursor& cursor = *cursors_.back();
    cursor.session = &Session(database);
    cursor.tableName = table;
    cursor.inMemory = database == "MEMORY";
    return cursor;
  }

  // Table `table`: ID AUTOINC, Name STRING(30), Body INTEGER; with
  // `indexes` a unique ByID and a plain ByBody.
  void Create(const std::string& database, const std::string& table, bool indexes = true) {
    TVRXFieldDefs fields;
    fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
    fields.AddField("Name", TVRXAdvancedFieldType::String, 30);
    fields.AddField("Body", TVRXAdvancedFieldType::Integer);
    TVRXIndexDefs defs;
    if (indexes) {
      AddIndexDef(defs, "ByID", {"ID"}, {"ASC"}, {"CASE"}).SetUnique(true);
      AddIndexDef(defs, "ByBody", {"Body"}, {"ASC"}, {"CASE"});
    }
    TVRXConstraintDefs constraints;
    NewCursor(database, table).CreateTable(fields, defs, constraints);
  }

  TVRXLocalCursor& Open(const std::string& database, const std::string& table) {
    TVRXLocalCursor& cursor = NewCursor(database, table);
    cursor.OpenTable();
    Buffer(cursor);
    return cursor;
  }

  std::span<uint8_t> Buffer(TVRXLocalCursor& cursor) {
    std::unique_ptr<TVRXRecordBuffer>& buffer = buffers_[&cursor];
    if (buffer == nullptr || buffer->Span().size() != static_cast<size_t>(cursor.recordBufferSize))
      buffer = std::make_unique<TVRXRecordBuffer>(cursor);
    cursor.recordBuffer = *buffer;
    return *buffer;
  }

  int32_t Insert(TVRXLocalCursor& cursor, const std::string& name, int32_t body) {
    std::span<uint8_t> buffer = Buffer(cursor);
    cursor.InitRecord(buffer, true);
    TVRXVariant v;
    v.SetAsString(name);
    cursor.SetFieldValue(v, kName, buffer);
    v.SetAsInteger(body);
    cursor.SetFieldValue(v, kBody, buffer);
    cursor.Post(true);
    return cursor.lastResult;
  }

  int32_t IntOf(TVRXLocalCursor& cursor, int32_t field) {
    TVRXVariant v;
    if (!cursor.GetFieldValue(v, field, Buffer(cursor))) return -1;
    return v.GetAsInteger();
  }
  std::string TextOf(TVRXLocalCursor& cursor, int32_t field) {
    TVRXVariant v;
    if (!cursor.GetFieldValue(v, field, Buffer(cursor))) return "<null>";
    return v.GetAsString();
  }

  // The `field` values walking forward (First, Next ...) or backward.
  std::vector<int32_t> Walk(TVRXLocalCursor& cursor, int32_t field, bool forward = true) {
    std::vector<int32_t> out;
    if (forward)
      cursor.First();
    else
      cursor.Last();
    const int32_t mode = forward ? TVRXReadRequest::kNext : TVRXReadRequest::kPrior;
    while (cursor.GetRecord(mode) == TVRXReadRequest::kFound) out.push_back(IntOf(cursor, field));
    return out;
  }

  std::vector<uint8_t> Key(TVRXLocalCursor& cursor, int32_t field, int32_t value) {
    std::vector<uint8_t> key(static_cast<size_t>(cursor.dataSize));
    cursor.InitRecord(key, false);
    TVRXVariant v;
    v.SetAsInteger(value);
    cursor.SetFieldValue(v, field, key, true);
    return key;
  }

  std::string tmpdir_;

 private:
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
  std::map<std::string, std::unique_ptr<TVRXLocalSession>> sessions_;
  std::vector<std::unique_ptr<TVRXLocalCursor>> cursors_;
  std::map<TVRXLocalCursor*, std::unique_ptr<TVRXRecordBuffer>> buffers_;
};

// Both databases serve tables the way a database file does: storage order,
// index order both ways, record counts and numbers, filters and ranges.
TEST_F(MemoryTablesTest, CreateFillIndexAndReadBackInEitherDatabase) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    Create(database, "T");
    TVRXLocalCursor& writer = Open(database, "T");
    const std::vector<int32_t> bodies = {5, 3, 9, 1, 7, 3, 8, 0, 6, 2};
    for (size_t i = 0; i < bodies.size(); ++i)
      ASSERT_EQ(Insert(writer, "n" + std::to_string(i), bodies[i]), 0);

    TVRXLocalCursor& reader = Open(database, "T");
    EXPECT_EQ(reader.GetRecordCount(), 10);
    EXPECT_EQ(Walk(reader, kBody), bodies);
    EXPECT_EQ(Walk(reader, kID), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    reader.SetIndex("ByBody");
    EXPECT_EQ(Walk(reader, kBody), (std::vector<int32_t>{0, 1, 2, 3, 3, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Walk(reader, kBody, false), (std::vector<int32_t>{9, 8, 7, 6, 5, 3, 3, 2, 1, 0}));
    reader.SetRecNo(4);
    ASSERT_EQ(reader.GetRecord(TVRXReadRequest::kCurrent), 0);
    EXPECT_EQ(IntOf(reader, kBody), 3);
    EXPECT_EQ(reader.GetRecNo(), 4);

    reader.SetRange(Key(reader, kBody, 3), Key(reader, kBody, 7), false, false, 1, 1);
    EXPECT_EQ(Walk(reader, kBody), (std::vector<int32_t>{3, 3, 5, 6, 7}));
    EXPECT_EQ(reader.GetRecordCount(), 5);
    reader.CancelRange();

    reader.SetIndex("");
    reader.SetFilter("Body > 5", false, false);
    EXPECT_EQ(Walk(reader, kBody), (std::vector<int32_t>{9, 7, 8, 6}));
    EXPECT_EQ(reader.GetRecordCount(), 4);
    reader.ClearFilter();

    EXPECT_TRUE(reader.Locate("Name", {Text("n6")}, false, false));
    EXPECT_EQ(IntOf(reader, kBody), 8);

  }
}

// An index added to a filled table is built from its records; a sort
// index of a cursor serves distinct keys.
TEST_F(MemoryTablesTest, IndexesAddedLaterAreBuiltFromTheRecords) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    Create(database, "L", false);
    TVRXLocalCursor& cursor = Open(database, "L");
    for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(Insert(cursor, "x", (i * 37) % 100), 0);
    TVRXIndexDefs defs;
    cursor.AddIndex(AddIndexDef(defs, "ByBody", {"Body"}, {"DESC"}, {"CASE"}));
    cursor.SetIndex("ByBody");
    std::vector<int32_t> walked = Walk(cursor, kBody);
    ASSERT_EQ(walked.size(), 300u);
    EXPECT_TRUE(std::is_sorted(walked.rbegin(), walked.rend()));
    cursor.SetDistinct({"Body"}, {"ASC"}, {"CASE"});
    std::vector<int32_t> distinct = Walk(cursor, kBody);
    EXPECT_EQ(distinct.size(), 100u);
    EXPECT_TRUE(std::is_sorted(distinct.begin(), distinct.end()));
    cursor.DeleteIndex("ByBody");
    EXPECT_EQ(cursor.GetIndexDefs().IndexOfName("ByBody"), -1);
  }
}

TEST_F(MemoryTablesTest, DeletingTheOnlyRecordLeavesAnEmptyTableAndTheCursorBeforeTheFirst) {
  Create("MEMORY", "One");
  TVRXLocalCursor& cursor = Open("MEMORY", "One");
  ASSERT_EQ(Insert(cursor, "only", 1), 0);
  cursor.First();
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kNext), 0);
  cursor.Delete();
  EXPECT_EQ(cursor.lastResult, 0);
  EXPECT_TRUE(cursor.atBOF);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  auto* table = dynamic_cast<TVRXMemoryTableData*>(cursor.Table());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->MemoryRecords()->FirstSlot(), 0);
  EXPECT_EQ(table->MemoryRecords()->LastSlot(), 0);
  EXPECT_EQ(cursor.GetRecord(TVRXReadRequest::kNext), TVRXReadRequest::kNoneAfter);
  cursor.SetIndex("ByBody");
  EXPECT_TRUE(Walk(cursor, kBody).empty());
  // The table takes records again.
  ASSERT_EQ(Insert(cursor, "again", 2), 0);
  EXPECT_EQ(Walk(cursor, kBody), std::vector<int32_t>{2});
}

// A deletion never makes a slot free again: the next record goes after
// the former last one, and record numbers count only live records.
TEST_F(MemoryTablesTest, InsertingAfterADeletionGoesAfterTheFormerLastSlot) {
  Create("MEMORY", "D");
  TVRXLocalCursor& cursor = Open("MEMORY", "D");
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(Insert(cursor, "r", i), 0);
  // Delete the record with Body 1 (slot 1), then the last one (slot 4).
  for (int32_t body : {1, 4}) {
    ASSERT_TRUE(cursor.Locate("Body", {Int(body)}, false, false));
    cursor.Delete();
    ASSERT_EQ(cursor.lastResult, 0);
  }
  auto* table = dynamic_cast<TVRXMemoryTableData*>(cursor.Table());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->MemoryRecords()->LastSlot(), 3);
  ASSERT_EQ(Insert(cursor, "new", 9), 0);
  EXPECT_EQ(cursor.currentRecordID.PageNo, 4);
  EXPECT_EQ(Walk(cursor, kBody), (std::vector<int32_t>{0, 2, 3, 9}));
  for (int32_t n = 1; n <= 4; ++n) {
    cursor.SetRecNo(n);
    ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
    EXPECT_EQ(cursor.GetRecNo(), n);
  }
  cursor.SetRecNo(3);
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  EXPECT_EQ(IntOf(cursor, kBody), 3);
  // The cursor stands on the next record after a delete, else the prior.
  cursor.Delete();
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  EXPECT_EQ(IntOf(cursor, kBody), 9);
  cursor.Delete();
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  EXPECT_EQ(IntOf(cursor, kBody), 2);
  cursor.SetIndex("ByBody");
  EXPECT_EQ(Walk(cursor, kBody), (std::vector<int32_t>{0, 2}));
}

TEST_F(MemoryTablesTest, UpdatesKeepIndexesInStep) {
  Create("MEMORY", "U");
  TVRXLocalCursor& cursor = Open("MEMORY", "U");
  for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(Insert(cursor, "r", i), 0);
  cursor.First();
  while (cursor.GetRecord(TVRXReadRequest::kNext) == 0) {
    if (IntOf(cursor, kBody) % 2 != 0) continue;
    cursor.Edit();
    ASSERT_EQ(cursor.lastResult, 0);
    TVRXVariant v;
    v.SetAsInteger(100 - IntOf(cursor, kBody));
    cursor.SetFieldValue(v, kBody, Buffer(cursor));
    cursor.Post(false);
    ASSERT_EQ(cursor.lastResult, 0);
  }
  cursor.SetIndex("ByBody");
  std::vector<int32_t> expected = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100};
  EXPECT_EQ(Walk(cursor, kBody), expected);
}

// The result tables of queries are append-only: the cursor reports the
// temporary-mode results and the records stay.
TEST_F(MemoryTablesTest, TemporaryTablesRefuseUpdatesAndDeletes) {
  Create("TEMP", "R");
  TVRXLocalCursor& cursor = Open("TEMP", "R");
  ASSERT_EQ(Insert(cursor, "a", 1), 0);
  cursor.First();
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kNext), 0);
  cursor.Edit();
  EXPECT_EQ(cursor.lastResult, crTemporaryUpdate);
  EXPECT_EQ(cursor.LastResultMessage(),
            "Vraxonte Engine Error # -9 Cannot update record in temporary mode");
  cursor.Delete();
  EXPECT_EQ(cursor.lastResult, crTemporaryDelete);
  EXPECT_EQ(cursor.LastResultMessage(),
            "Vraxonte Engine Error # -10 Cannot delete record in temporary mode");
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

TEST_F(MemoryTablesTest, TablesAreSharedByTheSessionsAndDroppedAsAWhole) {
  Create("MEMORY", "S");
  TVRXLocalCursor& first = Open("MEMORY", "S");
  ASSERT_EQ(Insert(first, "a", 1), 0);
  // Another session of the process sees the same table.
  TVRXLocalSession other;
  other.databaseName = "memory";
  other.SetConnected(true);
  EXPECT_TRUE(other.TableExists("s"));
  {
    TVRXLocalCursor reader;
    reader.session = &other;
    reader.tableName = "S";
    reader.OpenTable();
    EXPECT_EQ(reader.GetRecordCount(), 1);
  }
  other.SetConnected(false);
  // The database outlives its sessions.
  EXPECT_TRUE(Session("MEMORY").TableExists("S"));

  TVRXLocalCursor& dropper = NewCursor("MEMORY", "S");
  EXPECT_EQ(MessageOf([&] { dropper.DeleteTable(); }),
            "Cannot delete table 'S'. Table is open by another dataset - Native error: 20017");
  first.CloseTable();
  dropper.DeleteTable();
  EXPECT_FALSE(Session("MEMORY").TableExists("S"));
  EXPECT_EQ(MessageOf([&] { NewCursor("MEMORY", "S").OpenTable(); }),
            "Table not found, table name = S - Native error: 30542");
  EXPECT_EQ(MessageOf([&] { NewCursor("MEMORY", "S").EmptyTable(); }),
            "Table 'S' not found - Native error: 30535");
}

TEST_F(MemoryTablesTest, CreatingWithoutFieldsFailsAndLeavesNoTable) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    TVRXFieldDefs fields;
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor& cursor = NewCursor(database, "Empty");
    EXPECT_EQ(MessageOf([&] { cursor.CreateTable(fields, indexes, constraints); }),
              "Error creating table - no fields were specified - Native error: 20128");
    EXPECT_FALSE(Session(database).TableExists("Empty"));
  }
}

TEST_F(MemoryTablesTest, EmptyingATableResetsCountersAndKeepsItsIndexes) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    Create(database, "E");
    {
      TVRXLocalCursor& cursor = Open(database, "E");
      for (int32_t i = 0; i < 30; ++i) ASSERT_EQ(Insert(cursor, "e", i), 0);
      cursor.CloseTable();
    }
    NewCursor(database, "E").EmptyTable();
    TVRXLocalCursor& cursor = Open(database, "E");
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    ASSERT_EQ(Insert(cursor, "again", 5), 0);
    EXPECT_EQ(IntOf(cursor, kID), 1);
    cursor.SetIndex("ByBody");
    EXPECT_EQ(Walk(cursor, kBody), std::vector<int32_t>{5});
  }
}

// A temporary table past its memory limits returns the same records in the
// same order as one that stays in memory, with the last records still in
// the unflushed write block; its indexes spill as well.
TEST_F(MemoryTablesTest, TemporaryTableAcrossTheMemoryFileBoundary) {
  constexpr int32_t kRecords = 2000;
  // A budget whose tenth holds 4 index pages and a few hundred records.
  SetTemporaryMemoryBudget(int64_t{10} * 4 * 4096);
  Create("TEMP", "Big");
  TVRXLocalCursor& cursor = Open("TEMP", "Big");
  auto* table = dynamic_cast<TVRXTemporaryTableData*>(cursor.Table());
  ASSERT_NE(table, nullptr);
  // 2003 is prime: Body walks through 0..2002 in a scrambled order.
  for (int32_t i = 0; i < kRecords; ++i)
    ASSERT_EQ(Insert(cursor, "name " + std::to_string(i), (i * 1009) % 2003), 0);
  TVRXTemporaryRecordManager& records = *table->TemporaryRecords();
  EXPECT_TRUE(records.HasFile());
  EXPECT_EQ(records.MemoryCount(), records.MemoryLimit());
  EXPECT_LT(records.MemoryLimit(), kRecords / 4);
  EXPECT_GT(records.WriteCount(), 0);  // 2000 - memory records is not a multiple of 10
  EXPECT_TRUE(table->TemporaryPages()->HasFile());
  EXPECT_GT(table->TemporaryPages()->FilePageCount(), 0);

  std::vector<int32_t> ids = Walk(cursor, kID);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kRecords));
  for (int32_t i = 0; i < kRecords; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
  std::vector<int32_t> backward = Walk(cursor, kID, false);
  ASSERT_EQ(backward.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(backward.front(), kRecords);
  EXPECT_EQ(backward.back(), 1);
  cursor.First();
  for (int32_t i = 0; i < kRecords; i += 97) {
    cursor.SetRecNo(i + 1);
    ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
    EXPECT_EQ(TextOf(cursor, kName), "name " + std::to_string(i));
    EXPECT_EQ(IntOf(cursor, kBody), (i * 1009) % 2003);
  }
  cursor.SetIndex("ByBody");
  std::vector<int32_t> sorted = Walk(cursor, kBody);
  ASSERT_EQ(sorted.size(), static_cast<size_t>(kRecords));
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  cursor.SetRange(Key(cursor, kBody, 100), Key(cursor, kBody, 199), false, false, 1, 1);
  std::vector<int32_t> range = Walk(cursor, kBody);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < kRecords; ++i)
    if ((i * 1009) % 2003 >= 100 && (i * 1009) % 2003 <= 199) expected.push_back((i * 1009) % 2003);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(range, expected);
}

// Temporary files are private: created in $TMPDIR under a name that starts
// with "VRX", the name is gone at once, and nothing stays behind after a
// drop or after a process that held them is killed.
TEST_F(MemoryTablesTest, TemporaryFilesLeaveNothingBehind) {
  SetTemporaryMemoryBudget(int64_t{10} * 4096);
  Create("TEMP", "Spill");
  TVRXLocalCursor& cursor = Open("TEMP", "Spill");
  for (int32_t i = 0; i < 500; ++i) ASSERT_EQ(Insert(cursor, "s", i), 0);
  auto* table = dynamic_cast<TVRXTemporaryTableData*>(cursor.Table());
  ASSERT_TRUE(table->TemporaryRecords()->HasFile());
  EXPECT_TRUE(VrxFiles(tmpdir_).empty());

  // A child process that spills and is killed while holding its files.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TVRXLocalSession session;
    session.databaseName = "TEMP";
    session.SetConnected(true);
    TVRXLocalCursor writer;
    writer.session = &session;
    writer.tableName = "Child";
    TVRXFieldDefs fields;
    fields.AddField("Body", TVRXAdvancedFieldType::Integer);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    writer.CreateTable(fields, indexes, constraints);
    writer.OpenTable();
    TVRXRecordBuffer buffer(writer);
    writer.recordBuffer = buffer;
    for (int32_t i = 0; i < 5000; ++i) {
      writer.InitRecord(buffer, true);
      writer.Post(true);
    }
    write(STDOUT_FILENO, "", 0);
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(VrxFiles(tmpdir_).empty());
}

// A temporary table whose cursor disables temporary files keeps every
// record and index page in memory, however low the limits.
TEST_F(MemoryTablesTest, DisabledTemporaryFilesKeepEverythingInMemory) {
  SetTemporaryMemoryBudget(int64_t{10} * 4096);
  TVRXFieldDefs fields;
  fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
  fields.AddField("Name", TVRXAdvancedFieldType::String, 30);
  fields.AddField("Body", TVRXAdvancedFieldType::Integer);
  TVRXIndexDefs indexes;
  AddIndexDef(indexes, "ByBody", {"Body"}, {"DESC"}, {"CASE"});
  TVRXConstraintDefs constraints;
  TVRXLocalCursor& creator = NewCursor("TEMP", "Kept");
  creator.disableTempFiles = true;
  creator.CreateTable(fields, indexes, constraints);
  TVRXLocalCursor& cursor = Open("TEMP", "Kept");
  for (int32_t i = 0; i < 1500; ++i) ASSERT_EQ(Insert(cursor, "k", i), 0);
  auto* table = dynamic_cast<TVRXTemporaryTableData*>(cursor.Table());
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->TemporaryRecords()->HasFile());
  EXPECT_EQ(table->TemporaryRecords()->MemoryCount(), 1500);
  EXPECT_FALSE(table->TemporaryPages()->HasFile());
  cursor.SetIndex("ByBody");
  cursor.First();
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kNext), 0);
  EXPECT_EQ(IntOf(cursor, kBody), 1499);
}

// In design mode a cursor opening a missing in-memory table makes it from
// the definitions it is given, and closing it drops it again.
TEST_F(MemoryTablesTest, DesignModeMakesAndDropsInMemoryTables) {
  TVRXFieldDefs fields;
  fields.AddField("Body", TVRXAdvancedFieldType::Integer);
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  TVRXLocalCursor& cursor = NewCursor("MEMORY", "Designed");
  cursor.designMode = true;
  cursor.OpenTable(fields, indexes, constraints);
  EXPECT_TRUE(Session("MEMORY").TableExists("Designed"));
  cursor.CloseTable();
  EXPECT_FALSE(Session("MEMORY").TableExists("Designed"));
}

// A drop forced by a closing cursor while others read waits for the last
// of them.
TEST_F(MemoryTablesTest, AForcedDropWaitsForTheLastCursor) {
  Create("MEMORY", "Shared");
  TVRXLocalCursor& first = Open("MEMORY", "Shared");
  TVRXLocalCursor& second = Open("MEMORY", "Shared");
  ASSERT_EQ(Insert(first, "a", 1), 0);
  first.Table()->DeleteTable(&first, true);
  EXPECT_TRUE(second.Table()->DropPending());
  first.CloseTable();
  EXPECT_TRUE(Session("MEMORY").TableExists("Shared"));
  EXPECT_EQ(second.GetRecordCount(), 1);
  second.CloseTable();
  EXPECT_FALSE(Session("MEMORY").TableExists("Shared"));
}

// A write to the spill file that fails (a full disk) raises an engine
// error; the records already stored read back whole and in order, and the
// table goes on once the disk has room again.
TEST_F(MemoryTablesTest, AFailingSpillWriteRaisesAndKeepsTheTableReadable) {
  test::FaultFileSystem faults;
  SetTemporaryFileSystem(&faults);
  SetTemporaryMemoryBudget(int64_t{10} * 50 * 100);
  Create("TEMP", "Full", false);
  TVRXLocalCursor& cursor = Open("TEMP", "Full");
  int32_t stored = 0;
  std::string error = "no exception";
  faults.ResetCounters();
  faults.FailAt(2);  // the file's creation is event 1, the first block write event 2
  for (int32_t i = 0; i < 400 && error == "no exception"; ++i) {
    error = MessageOf([&] {
      if (Insert(cursor, "f" + std::to_string(i), i) == 0) ++stored;
    });
  }
  EXPECT_EQ(error, "Error writing to stream - Native error: 21005");
  const std::vector<int32_t> bodies = Walk(cursor, kBody);
  ASSERT_EQ(bodies.size(), static_cast<size_t>(stored));
  for (int32_t i = 0; i < stored; ++i) EXPECT_EQ(bodies[static_cast<size_t>(i)], i);
  // The disk has room again.
  for (int32_t i = stored; i < 400; ++i) ASSERT_EQ(Insert(cursor, "f", i), 0);
  const std::vector<int32_t> all = Walk(cursor, kBody);
  ASSERT_EQ(all.size(), 400u);
  for (int32_t i = 0; i < 400; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i);
}

// Writes to the spill files fail now and then (a disk that fills and
// empties): each failing insert raises and stores nothing, and the table's
// records and its index always agree.
TEST_F(MemoryTablesTest, FailingSpillWritesNeverLeaveRecordsAndIndexesApart) {
  test::FaultFileSystem faults;
  SetTemporaryFileSystem(&faults);
  SetTemporaryMemoryBudget(int64_t{10} * 2 * 4096);
  Create("TEMP", "Flaky");
  TVRXLocalCursor& cursor = Open("TEMP", "Flaky");
  std::vector<int32_t> stored;
  int32_t failures = 0;
  for (int32_t i = 0; i < 1500; ++i) {
    if (i % 5 == 0) faults.FailAt(faults.Events() + 1);
    const int32_t body = (i * 7) % 1500;
    const std::string error = MessageOf([&] {
      if (Insert(cursor, "x", body) == 0) stored.push_back(body);
    });
    if (error != "no exception") {
      ++failures;
      EXPECT_NE(error.find("Native error"), std::string::npos) << error;
    }
  }
  faults.FailAt(0);
  auto* table = dynamic_cast<TVRXTemporaryTableData*>(cursor.Table());
  ASSERT_TRUE(table->TemporaryRecords()->HasFile());
  ASSERT_TRUE(table->TemporaryPages()->HasFile());
  EXPECT_GT(failures, 0);
  EXPECT_EQ(Walk(cursor, kBody), stored);
  cursor.SetIndex("ByBody");
  std::vector<int32_t> sorted = stored;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Walk(cursor, kBody), sorted);
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<int64_t>(stored.size()));
}

// Running out of memory while the slot arrays grow raises the memory
// manager's error; nothing is stored and nothing leaks (the sanitizer's
// leak check watches the test).
TEST_F(MemoryTablesTest, OutOfMemoryWhileGrowingRaisesAndLeavesTheTableAsItWas) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    Create(database, "Oom", false);
    TVRXLocalCursor& cursor = Open(database, "Oom");
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(Insert(cursor, "m", i), 0);
    const int64_t before = TVRXMemoryManager::Instance().AllocatedBytes();
    TVRXMemoryManager::Instance().FailAllocation(1);
    const std::string error = MessageOf([&] { Insert(cursor, "m", 1000); });
    TVRXMemoryManager::Instance().FailAllocation(0);
    EXPECT_NE(error.find("Out of memory"), std::string::npos) << error;
    EXPECT_EQ(TVRXMemoryManager::Instance().AllocatedBytes(), before);
    EXPECT_EQ(cursor.GetRecordCount(), 1000);
    ASSERT_EQ(Insert(cursor, "m", 1000), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 1001);
  }
}

// BLOB values of both engines through the cursor: memo and zlib BLOB
// fields written, read back, replaced, deleted and copied; an empty value
// reads back as NULL; the in-memory table's store keeps exactly the values
// its records hold.
class MemoryBlobsTest : public MemoryTablesTest {
 protected:
  static constexpr int32_t kNote = 1;
  static constexpr int32_t kData = 2;

  void CreateBlobTable(const std::string& database) {
    TVRXFieldDefs fields;
    fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
    fields.AddField("Note", TVRXAdvancedFieldType::Memo);
    TVRXFieldDef& data = fields.AddField("Data", TVRXAdvancedFieldType::Blob);
    data.SetBlobCompressionAlgorithm(1);
    data.SetBlobCompressionMode(6);
    data.SetBlobBlockSize(5000);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    NewCursor(database, "B").CreateTable(fields, indexes, constraints);
  }
  void Set(TVRXLocalCursor& cursor, int32_t field, const std::string* text) {
    TVRXVariant v;
    if (text == nullptr)
      v.SetNull();
    else if (field == kData)
      v.SetAsBlob(*text);
    else
      v.SetAsMemo(*text);
    cursor.SetFieldValue(v, field, Buffer(cursor));
  }
  std::string Get(TVRXLocalCursor& cursor, int32_t field) {
    TVRXVariant v;
    if (!cursor.GetFieldValue(v, field, Buffer(cursor))) return "<null>";
    return field == kData ? v.GetAsBlob() : v.GetAsMemo();
  }
  void InsertBlob(TVRXLocalCursor& cursor, const std::string& note, const std::string& data) {
    cursor.InitRecord(Buffer(cursor), true);
    Set(cursor, kNote, &note);
    Set(cursor, kData, &data);
    cursor.Post(true);
    ASSERT_EQ(cursor.lastResult, 0);
  }
  // (ID, note, data) of every record in storage order.
  std::vector<std::string> Rows(TVRXLocalCursor& cursor) {
    std::vector<std::string> rows;
    cursor.First();
    while (cursor.GetRecord(TVRXReadRequest::kNext) == 0) {
      const std::string data = Get(cursor, kData);
      rows.push_back(std::to_string(IntOf(cursor, kID)) + "|" + Get(cursor, kNote) + "|" +
                     (data == "<null>" ? data : std::to_string(data.size())));
    }
    return rows;
  }
};

std::string Big(size_t size, char seed) {
  std::string out(size, ' ');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return out;
}

TEST_F(MemoryBlobsTest, ValuesComeBackAndAnEmptyValueReadsAsNull) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    CreateBlobTable(database);
    TVRXLocalCursor& cursor = Open(database, "B");
    InsertBlob(cursor, "short", Big(20000, 'x'));
    InsertBlob(cursor, "", "");
    InsertBlob(cursor, Big(70000, 'n'), "b");
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1|short|20000", "2|<null>|<null>",
                                                      "3|" + Big(70000, 'n') + "|1"}));
    cursor.First();
    ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kNext), 0);
    EXPECT_EQ(Get(cursor, kData), Big(20000, 'x'));
    // Through a stream, as a dataset reads it.
    TVRXLocalBLOBStream* stream = cursor.OpenBlob(false, false, TVRXLocalBLOBStream::kRead, kNote);
    ASSERT_NE(stream, nullptr);
    std::string read(5, '\0');
    EXPECT_EQ(stream->Read(read.data(), 5), 5);
    EXPECT_EQ(read, "short");
    cursor.CloseBlob(kNote);
    cursor.CloseTable();
    TVRXLocalCursor dropper;
    dropper.session = &Session(database);
    dropper.tableName = "B";
    dropper.DeleteTable();
  }
}

TEST_F(MemoryBlobsTest, InMemoryValuesFollowUpdatesDeletesAndCopies) {
  CreateBlobTable("MEMORY");
  TVRXLocalCursor& cursor = Open("MEMORY", "B");
  auto* table = dynamic_cast<TVRXMemoryTableData*>(cursor.Table());
  ASSERT_NE(table, nullptr);
  for (int32_t i = 0; i < 6; ++i) InsertBlob(cursor, "note " + std::to_string(i), Big(100 + i, 'd'));
  EXPECT_EQ(table->Blobs()->ValueCount(), 12);
  // Replace the note of record 2, make the data of record 3 NULL.
  cursor.SetRecNo(2);
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  cursor.Edit();
  const std::string note = "changed";
  Set(cursor, kNote, &note);
  cursor.Post(false);
  ASSERT_EQ(cursor.lastResult, 0);
  cursor.SetRecNo(3);
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  cursor.Edit();
  Set(cursor, kData, nullptr);
  cursor.Post(false);
  ASSERT_EQ(cursor.lastResult, 0);
  EXPECT_EQ(table->Blobs()->ValueCount(), 11);
  // A buffer read from record 4 and inserted as a new record takes copies.
  cursor.SetRecNo(4);
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  cursor.Post(true);
  ASSERT_EQ(cursor.lastResult, 0);
  EXPECT_EQ(table->Blobs()->ValueCount(), 13);
  // Deleting record 4 leaves the copy whole.
  cursor.SetRecNo(4);
  ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  cursor.Delete();
  ASSERT_EQ(cursor.lastResult, 0);
  EXPECT_EQ(table->Blobs()->ValueCount(), 11);
  EXPECT_EQ(Rows(cursor),
            (std::vector<std::string>{"1|note 0|100", "2|changed|101", "3|note 2|<null>", "5|note 4|104", "6|note 5|105", "4|note 3|103"}));
  // A value written and never posted goes with the buffer.
  cursor.InitRecord(Buffer(cursor), true);
  const std::string loose = Big(3000, 'l');
  Set(cursor, kNote, &loose);
  EXPECT_EQ(table->Blobs()->PendingCount(), 1);
  cursor.Cancel(true);
  EXPECT_EQ(table->Blobs()->PendingCount(), 0);
  EXPECT_EQ(table->Blobs()->ValueCount(), 11);
}

// The BLOB values of a temporary table go to its BLOB stream, a private
// temporary file unless temporary files are disabled.
TEST_F(MemoryBlobsTest, TemporaryValuesLiveInTheTablesBlobStream) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    TVRXFieldDefs fields;
    fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
    fields.AddField("Note", TVRXAdvancedFieldType::Memo);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor& creator = NewCursor("TEMP", "TB");
    creator.disableTempFiles = disabled;
    creator.CreateTable(fields, indexes, constraints);
    TVRXLocalCursor& cursor = Open("TEMP", "TB");
    for (int32_t i = 0; i < 50; ++i) {
      cursor.InitRecord(Buffer(cursor), true);
      const std::string note = Big(static_cast<size_t>(i) * 100, static_cast<char>(i));
      Set(cursor, kNote, &note);
      cursor.Post(true);
      ASSERT_EQ(cursor.lastResult, 0);
    }
    auto* table = dynamic_cast<TVRXTemporaryTableData*>(cursor.Table());
    ASSERT_NE(table->BlobStream(), nullptr);
    cursor.First();
    for (int32_t i = 0; i < 50; ++i) {
      ASSERT_EQ(cursor.GetRecord(TVRXReadRequest::kNext), 0);
      EXPECT_EQ(Get(cursor, kNote),
                i == 0 ? "<null>" : Big(static_cast<size_t>(i) * 100, static_cast<char>(i)));
    }
    EXPECT_TRUE(VrxFiles(tmpdir_).empty());
    cursor.CloseTable();
    TVRXLocalCursor dropper;
    dropper.session = &Session("TEMP");
    dropper.tableName = "TB";
    dropper.DeleteTable();
  }
}

}  // namespace
}  // namespace vrx
