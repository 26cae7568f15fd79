// The cursor and session contracts as the dataset layer meets them: result
// codes and their texts, record buffers handed back, positions kept after
// failures, projections, temporary tables, a drop refused under an open
// cursor, two sessions on one table, and transactions that mean what they
// say, down to a process killed before its commit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/VRXMemory.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::MessageOf;

// Makes an empty database file under the given name, with the disk table data kind registered
// first; every fixture and the crash test call this before a session connects to that file.
void CreateFile(const std::string& name) {
  TVRXDiskTableData::Register();
  TVRXDiskDatabaseOptions options;
  options.fileName = name;
  TVRXDiskDatabaseData(options).CreateDatabase();
}

// Table T: ID AUTOINC, Name STRING(20), Body INTEGER, unique index on Body.
void CreateT(TVRXLocalSession& session, const std::string& name = "T") {
  // The order of AddField fixes the field numbers the helpers below use: 0 is ID, 1 is Name and 2
  // is Body.
  TVRXFieldDefs fields;
  fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
  fields.AddField("Name", TVRXAdvancedFieldType::String, 20);
  fields.AddField("Body", TVRXAdvancedFieldType::Integer);
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  // This cursor only creates the table and adds its index; it goes out of scope when CreateT
  // returns.
  TVRXLocalCursor creator;
  creator.session = &session;
  creator.tableName = name;
  creator.CreateTable(fields, indexes, constraints);
  // Added to the table, the unique index brings its constraint.
  creator.OpenTable();
  // The unique index on Body is what makes a second insert with an existing Body fail with
  // crCheckFailed in the tests below.
  TVRXIndexDef unique;
  unique.SetName("ByBody");
  unique.SetColumns({"Body"}, {"ASC"}, {"CASE"});
  unique.SetUnique(true);
  creator.AddIndex(unique);
}

// An open cursor with its own record buffer.
struct Open {
  // OpenTable runs before the buffer is built because the buffer is made from the opened cursor;
  // it is then set as the cursor's record buffer, so field reads and writes on either refer to the
  // same record.
  Open(TVRXLocalSession& session, const std::string& table = "T", bool temporary = false) {
    cursor.session = &session;
    cursor.tableName = table;
    cursor.temporary = temporary;
    cursor.OpenTable();
    buffer = std::make_unique<TVRXRecordBuffer>(cursor);
    cursor.recordBuffer = *buffer;
  }
  // The ID field is never set here; it is the autoincrement field. Post(true) is the insert form,
  // while Post(false) follows an Edit elsewhere in this file. Returning lastResult lets callers
  // check 0 or a code such as crCheckFailed.
  int32_t Insert(const std::string& name, int32_t body) {
    cursor.InitRecord(*buffer, true);
    SetName(name);
    SetBody(body);
    cursor.Post(true);
    return cursor.lastResult;
  }
  void SetName(const std::string& name) {
    TVRXVariant v;
    v.SetAsString(name);
    // Field number 1 is Name in table T.
    cursor.SetFieldValue(v, 1, *buffer);
  }
  void SetBody(int32_t body) {
    TVRXVariant v;
    v.SetAsInteger(body);
    // Field number 2 is Body in table T.
    cursor.SetFieldValue(v, 2, *buffer);
  }
  int32_t Body() {
    TVRXVariant v;
    cursor.GetFieldValue(v, 2, *buffer);
    return v.GetAsInteger();
  }
  // Positions on the record of that Body; false when none.
  bool Find(int32_t body) {
    // The scan starts at First and reads with kNext until the read returns nonzero. A match
    // returns at once, so the cursor is left on that record.
    cursor.First();
    while (cursor.GetRecord(TVRXReadRequest::kNext) == 0)
      if (Body() == body) return true;
    return false;
  }
  // Runs the same scan as Find but keeps every Body in read order. The cursor ends past the last
  // record.
  std::vector<int32_t> Bodies() {
    std::vector<int32_t> out;
    cursor.First();
    while (cursor.GetRecord(TVRXReadRequest::kNext) == 0) out.push_back(Body());
    return out;
  }

  TVRXLocalCursor cursor;
  // Kept behind a pointer so the buffer can be built only after the cursor's table is open.
  std::unique_ptr<TVRXRecordBuffer> buffer;
};

// Each test gets c.vrx from CreateFile, a connected session and table T with its unique index on
// Body. TearDown disconnects that session.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFile("c.vrx");
    session.databaseFileName = "c.vrx";
    session.SetConnected(true);
    CreateT(session);
  }
  void TearDown() override { session.SetConnected(false); }

  TVRXLocalSession session;
};

// Covers every code from -1 to -13. Only -8 uses the passed-in text as its message; every other
// case has its own fixed text.
TEST(CursorResult, TextsAsADatasetShowsThem) {
  const struct {
    int32_t code;
    const char* message;
  } cases[] = {
      {-1, "Vraxonte Engine Error # -1 Error adding record"},
      {-2, "Vraxonte Engine Error # -2 Error updating record"},
      {-3, "Vraxonte Engine Error # -3 Error deleting record"},
      {-4, "Vraxonte Engine Error # -4 Error updating record - record was modified by other process"},
      {-5, "Vraxonte Engine Error # -5 Error deleting record - record was modified by other process"},
      {-6, "Vraxonte Engine Error # -6 Error updating record - record was deleted by other process"},
      {-7, "Vraxonte Engine Error # -7 Error deleting record - record was deleted by other process"},
      {-8, "Vraxonte Engine Error # -8 the check's own message"},
      {-9, "Vraxonte Engine Error # -9 Cannot update record in temporary mode"},
      {-10, "Vraxonte Engine Error # -10 Cannot delete record in temporary mode"},
      {-11, "Vraxonte Engine Error # -11 Cannot cancel operation in temporary mode"},
      {-12, "Vraxonte Engine Error # -12 Record is locked"},
      {-13, "Vraxonte Engine Error # -13 Table is locked"},
  };
  // Streaming the code names the failing case when a message differs.
  for (const auto& c : cases)
    EXPECT_EQ(EngineErrorText(c.code, "the check's own message"), c.message) << c.code;
}

TEST_F(CursorTest, RecordOperationsReportWhatHappenedAndKeepTheCallersBuffer) {
  // Two cursors on one session, so b can change or delete the record that a is positioned on.
  Open a(session);
  Open b(session);
  ASSERT_EQ(a.Insert("one", 1), 0);
  ASSERT_EQ(a.Insert("two", 2), 0);

  // A duplicate key: -8 with the constraint's message, nothing written.
  EXPECT_EQ(a.Insert("again", 1), crCheckFailed);
  EXPECT_NE(a.cursor.LastResultMessage().find("Vraxonte Engine Error # -8 "), std::string::npos);
  EXPECT_FALSE(a.cursor.lastErrorText.empty());
  // The count staying at 2 shows the rejected insert wrote nothing.
  EXPECT_EQ(a.cursor.GetRecordCount(), 2);

  // b changes record 1 under a's feet: a's Edit and Delete see it.
  ASSERT_TRUE(a.Find(1));
  ASSERT_TRUE(b.Find(1));
  b.cursor.Edit();
  ASSERT_EQ(b.cursor.lastResult, 0);
  b.SetName("changed");
  b.cursor.Post(false);
  ASSERT_EQ(b.cursor.lastResult, 0);
  // Name is set before Edit. The check after the failed Edit shows that a's buffer still holds
  // "mine" and was not reloaded from the changed record.
  a.SetName("mine");
  a.cursor.Edit();
  EXPECT_EQ(a.cursor.lastResult, crModifiedOnUpdate);
  EXPECT_EQ(a.cursor.LastResultMessage(),
            "Vraxonte Engine Error # -4 Error updating record - record was modified by other "
            "process");
  TVRXVariant name;
  a.cursor.GetFieldValue(name, 1, *a.buffer);
  EXPECT_EQ(name.GetAsString(), "mine");
  // The record b changed also refuses a's Delete, with -5.
  a.cursor.Delete();
  EXPECT_EQ(a.cursor.lastResult, crModifiedOnDelete);

  // b deletes record 2 while a holds it: -6 and -7.
  ASSERT_TRUE(a.Find(2));
  ASSERT_TRUE(b.Find(2));
  b.cursor.Delete();
  ASSERT_EQ(b.cursor.lastResult, 0);
  a.cursor.Edit();
  EXPECT_EQ(a.cursor.lastResult, crDeletedOnUpdate);
  // A Post after the failed Edit reports the same deleted-record code.
  a.cursor.Post(false);
  EXPECT_EQ(a.cursor.lastResult, crDeletedOnUpdate);
  a.cursor.Delete();
  EXPECT_EQ(a.cursor.lastResult, crDeletedOnDelete);
  // a's buffer still holds the deleted record's Body of 2.
  EXPECT_EQ(a.Body(), 2);

  // An edit of an unchanged record goes through; so does its cancel.
  ASSERT_TRUE(a.Find(1));
  a.cursor.Edit();
  ASSERT_EQ(a.cursor.lastResult, 0);
  // The value 10 set here is discarded by Cancel. The second Edit and Post then write 10 for real.
  a.SetBody(10);
  a.cursor.Cancel(false);
  EXPECT_EQ(a.cursor.lastResult, 0);
  a.cursor.Edit();
  a.SetBody(10);
  a.cursor.Post(false);
  EXPECT_EQ(a.cursor.lastResult, 0);
  // b sees only 10, because record 2 was deleted and record 1 now has Body 10.
  EXPECT_EQ(b.Bodies(), (std::vector<int32_t>{10}));
}

TEST_F(CursorTest, TemporaryTableRefusesEditsAndGoesWithItsLastCursor) {
  // Result is created as an ordinary table; it is opened below with temporary set to true.
  CreateT(session, "Result");
  {
    Open result(session, "Result", true);
    ASSERT_EQ(result.Insert("row", 1), 0);
    ASSERT_TRUE(result.Find(1));
    const struct {
      std::function<void()> call;
      int32_t code;
    } refused[] = {
        {[&] { result.cursor.Edit(); }, crTemporaryUpdate},
        {[&] { result.cursor.Delete(); }, crTemporaryDelete},
        {[&] { result.cursor.Cancel(false); }, crTemporaryCancel},
    };
    // Each refused call must leave its own code in lastResult, and the row must still read back
    // afterwards.
    for (const auto& r : refused) {
      r.call();
      EXPECT_EQ(result.cursor.lastResult, r.code);
    }
    EXPECT_EQ(result.Bodies(), (std::vector<int32_t>{1}));
    {
      // A second temporary cursor opens and closes here. The table must survive that because
      // result still has it open; it is gone only once result is destroyed.
      Open second(session, "Result", true);
    }
    EXPECT_TRUE(session.TableExists("Result"));
  }
  EXPECT_FALSE(session.TableExists("Result"));
}

TEST_F(CursorTest, EveryRecordBufferGoesBackToTheMemoryManager) {
  Open first(session);
  ASSERT_EQ(first.Insert("x", 1), 0);
  // The baseline is taken after first's buffer exists, so the final comparison covers only what
  // cursor a allocates and frees.
  const int64_t before = TVRXMemoryManager::Instance().AllocatedBytes();
  {
    Open a(session);
    ASSERT_EQ(a.Bodies(), (std::vector<int32_t>{1}));
    uint8_t* extra = a.cursor.AllocRecordBuffer();
    // The memory manager's recorded size for the extra buffer must equal the cursor's
    // recordBufferSize.
    EXPECT_EQ(TVRXMemoryManager::Instance().GetMemSize(extra), a.cursor.recordBufferSize);
    a.cursor.ClearRecordBuffer({extra, static_cast<size_t>(a.cursor.recordBufferSize)});
    // FreeRecordBuffer sets the pointer to nullptr, so the second call receives null. The byte
    // count must still return to the baseline.
    a.cursor.FreeRecordBuffer(extra);
    EXPECT_EQ(extra, nullptr);
    a.cursor.FreeRecordBuffer(extra);
  }
  EXPECT_EQ(TVRXMemoryManager::Instance().AllocatedBytes(), before);
}

TEST_F(CursorTest, FailedScansAndUnbuiltOperationsKeepThePosition) {
  Open a(session);
  for (int32_t body : {1, 2, 3}) ASSERT_EQ(a.Insert("r", body), 0);
  ASSERT_TRUE(a.Find(2));
  // The saved position is on the record with Body 2. The lambda checks after each failing call
  // that the record ID is the same and that neither BOF nor EOF is set.
  const TVRXCursorPosition at = a.cursor.SavePosition();
  auto keptPosition = [&] {
    EXPECT_EQ(a.cursor.SavePosition().recordID, at.recordID);
    EXPECT_FALSE(a.cursor.SavePosition().atBOF);
    EXPECT_FALSE(a.cursor.SavePosition().atEOF);
  };
  // A BLOB stream on a field that is not a BLOB field.
  EXPECT_NE(MessageOf([&] { a.cursor.OpenBlob(false, false, 1, 0); }).find("is not a BLOB field"),
            std::string::npos);
  keptPosition();
  // Each call in this list throws the not-available message, and none may move the cursor.
  const std::function<void()> unbuilt[] = {
      [&] { session.RepairDatabase(); },
  };
  for (const auto& call : unbuilt) {
    // MessageOf yields the message of the error the call throws; the checks below match text
    // inside it.
    EXPECT_NE(MessageOf(call).find("is not available in this engine yet - Native error: 30534"),
              std::string::npos);
    keptPosition();
  }
  // A key search without a current index, and searches that find nothing.
  EXPECT_EQ(MessageOf([&] { a.cursor.FindKey(1); }),
            "No active index is set for Key search. Set Table.IndexName to the index on search "
            "fields. - Native error: 30558");
  keptPosition();
  // 99 matches none of the inserted Body values 1, 2 and 3, so both searches must return false.
  TVRXVariant missing;
  missing.SetAsInteger(99);
  EXPECT_FALSE(a.cursor.Locate("Body", {missing}, false, false));
  keptPosition();
  EXPECT_FALSE(a.cursor.LocateValue("Body", 1, missing));
  keptPosition();

  // The current record deleted by another cursor: reading it fails and the
  // position stays.
  Open b(session);
  ASSERT_TRUE(b.Find(2));
  b.cursor.Delete();
  ASSERT_EQ(b.cursor.lastResult, 0);
  // A kCurrent read of the deleted record returns kNotFound but keeps its record ID. The following
  // kNext then moves on to the record with Body 3.
  EXPECT_EQ(a.cursor.GetRecord(TVRXReadRequest::kCurrent), TVRXReadRequest::kNotFound);
  EXPECT_EQ(a.cursor.SavePosition().recordID, at.recordID);
  EXPECT_EQ(a.cursor.GetRecord(TVRXReadRequest::kNext), 0);
  EXPECT_EQ(a.Body(), 3);
}

TEST_F(CursorTest, ProjectionShowsPhysicalFieldsUnderAliases) {
  Open a(session);
  ASSERT_EQ(a.Insert("name", 7), 0);
  // Four projected columns over two physical fields. A repeated alias X becomes X, X_1 and X_2,
  // and an empty alias keeps the physical name Name.
  a.cursor.SetProjection({"Body", "Name", "Body", "Body"}, {"X", "", "X", "X"});
  ASSERT_EQ(a.cursor.fieldDefs.Count(), 4);
  const char* names[] = {"X", "Name", "X_1", "X_2"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a.cursor.fieldDefs.Field(i).Name(), names[i]);
  ASSERT_TRUE(a.Find(7));
  TVRXVariant v;
  // Projected field 3 reads Body and projected field 1 reads Name, by projected number rather than
  // physical number.
  a.cursor.GetFieldValue(v, 3, *a.buffer);
  EXPECT_EQ(v.GetAsInteger(), 7);
  a.cursor.GetFieldValue(v, 1, *a.buffer);
  EXPECT_EQ(v.GetAsString(), "name");
  int32_t raw = 0;
  // GetFieldData on projected field 0 copies Body's raw int32 value.
  EXPECT_TRUE(a.cursor.GetFieldData(0, &raw, *a.buffer));
  EXPECT_EQ(raw, 7);
  // InitFieldDefs keeps the projection rather than going back to the table's three fields.
  a.cursor.InitFieldDefs();
  EXPECT_EQ(a.cursor.fieldDefs.Count(), 4);

  const struct {
    std::vector<std::string> names, aliases;
    const char* message;
  } refused[] = {
      {{"Body"}, {}, "Error - different lists length. L1 = 1, L2 = 0 - Native error: 30548"},
      {{}, {}, "No fields were specified while setting projection - Native error: 30549"},
      {{"Nope"}, {""}, "Cannot find field Nope - Native error: 30550"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(MessageOf([&] { a.cursor.SetProjection(r.names, r.aliases); }), r.message);
  // With four projected fields the valid numbers are 0 to 3, so 4 is refused.
  EXPECT_EQ(MessageOf([&] { a.cursor.GetFieldValue(v, 4, *a.buffer); }),
            "Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10000");
}

TEST_F(CursorTest, DropIsRefusedWhileAnotherCursorHasTheTableOpen) {
  Open a(session);
  ASSERT_EQ(a.Insert("x", 1), 0);
  // dropper is never opened; DeleteTable is called on it with only the session and table name set.
  TVRXLocalCursor dropper;
  dropper.session = &session;
  dropper.tableName = "T";
  EXPECT_EQ(MessageOf([&] { dropper.DeleteTable(); }),
            "Cannot delete table 'T'. Table is open by another dataset - Native error: 20017");
  // The refused drop leaves dropper closed and cursor a still able to read and insert.
  EXPECT_FALSE(dropper.opened);
  EXPECT_EQ(a.Bodies(), (std::vector<int32_t>{1}));
  EXPECT_EQ(a.Insert("y", 2), 0);
  // Once a closes the table, the drop goes through, and reopening then reports the table as not
  // found.
  a.cursor.CloseTable();
  dropper.DeleteTable();
  EXPECT_EQ(MessageOf([&] { a.cursor.OpenTable(); }),
            "Table not found, table name = T - Native error: 30542");
}

TEST_F(CursorTest, TwoSessionsSeeEachOthersCommittedChanges) {
  // Sessions of a multi-user connection keep change sets of their own.
  session.SetConnected(false);
  session.multiUser = true;
  session.SetConnected(true);
  TVRXLocalSession other;
  other.databaseFileName = "c.vrx";
  other.multiUser = true;
  other.SetConnected(true);
  ASSERT_NE(other.sessionID, session.sessionID);
  {
    Open mine(session);
    Open theirs(other);
    ASSERT_EQ(mine.Insert("a", 1), 0);
    // An insert made outside any transaction is visible to the other session at once.
    EXPECT_EQ(theirs.Bodies(), (std::vector<int32_t>{1}));
    other.StartTransaction();
    ASSERT_EQ(theirs.Insert("b", 2), 0);
    ASSERT_TRUE(theirs.Find(1));
    theirs.SetBody(11);
    theirs.cursor.Edit();
    theirs.SetBody(11);
    theirs.cursor.Post(false);
    ASSERT_EQ(theirs.cursor.lastResult, 0);
    // Until other commits, mine still sees only the original Body 1.
    EXPECT_EQ(mine.Bodies(), (std::vector<int32_t>{1}));
    other.Commit(true);
    // After the commit both changes appear, in read order: the edited 11, then the new 2.
    EXPECT_EQ(mine.Bodies(), (std::vector<int32_t>{11, 2}));
    ASSERT_TRUE(mine.Find(2));
    mine.cursor.Delete();
    ASSERT_EQ(mine.cursor.lastResult, 0);
    // mine deletes outside a transaction, and theirs sees that immediately.
    EXPECT_EQ(theirs.Bodies(), (std::vector<int32_t>{11}));
  }
  // other is disconnected only after both cursors leave scope at the end of the block.
  other.SetConnected(false);
}

TEST_F(CursorTest, RollbackPutsCountersCursorsAndSequencesBack) {
  Open a(session);
  Open b(session);
  for (int32_t body : {1, 2, 3}) ASSERT_EQ(a.Insert("r", body), 0);
  ASSERT_TRUE(a.Find(2));
  // b is placed on the last record before the transaction starts.
  b.cursor.Last();
  const TVRXCursorPosition aAt = a.cursor.SavePosition();
  const int64_t lastID = a.cursor.GetLastAutoincValue(0);
  session.StartTransaction();
  // Bodies 10 to 59 make 50 inserts. 3 + 50 − 1 deleted record = 52, the count checked below.
  for (int32_t body = 10; body < 60; ++body) ASSERT_EQ(a.Insert("new", body), 0);
  ASSERT_TRUE(b.Find(1));
  b.cursor.Delete();
  ASSERT_EQ(b.cursor.lastResult, 0);
  EXPECT_EQ(a.cursor.GetRecordCount(), 52);
  EXPECT_GT(a.cursor.GetLastAutoincValue(0), lastID);
  // Rollback must restore the count of 3 and the last autoincrement value. a keeps its record with
  // Body 2, and b, whose record was deleted inside the transaction, ends at EOF.
  session.Rollback();
  EXPECT_EQ(a.cursor.GetRecordCount(), 3);
  EXPECT_EQ(a.cursor.GetLastAutoincValue(0), lastID);
  EXPECT_EQ(a.cursor.SavePosition().recordID, aAt.recordID);
  EXPECT_FALSE(a.cursor.SavePosition().atBOF);
  EXPECT_TRUE(b.cursor.SavePosition().atEOF);
  EXPECT_EQ(a.cursor.GetRecord(TVRXReadRequest::kCurrent), 0);
  EXPECT_EQ(a.Body(), 2);
  // Record 1, deleted inside the transaction, is back after the rollback.
  EXPECT_EQ(b.Bodies(), (std::vector<int32_t>{1, 2, 3}));
  // The next record takes the autoincrement value the rolled-back ones had.
  ASSERT_EQ(a.Insert("after", 4), 0);
  EXPECT_EQ(a.cursor.GetLastAutoincValue(0), lastID + 1);
}

TEST_F(CursorTest, ImplicitTransactionCommitsOrDiscardsAsOneUnit) {
  Open a(session);
  ASSERT_EQ(a.Insert("kept", 1), 0);
  a.cursor.BeginImplicitTransaction();
  for (int32_t body = 2; body < 20; ++body) ASSERT_EQ(a.Insert("gone", body), 0);
  // The page manager reports changes for this session while the implicit transaction is open. Both
  // rollback and commit must clear them.
  EXPECT_TRUE(session.DatabaseData().PageManager()->HasChanges(session.sessionID));
  a.cursor.RollbackImplicitTransaction();
  EXPECT_FALSE(session.DatabaseData().PageManager()->HasChanges(session.sessionID));
  EXPECT_EQ(a.Bodies(), (std::vector<int32_t>{1}));
  a.cursor.BeginImplicitTransaction();
  // Body 2 can be inserted again because the rolled-back insert of 2 left nothing in the unique
  // index.
  ASSERT_EQ(a.Insert("new", 2), 0);
  a.cursor.CommitImplicitTransaction();
  EXPECT_FALSE(session.DatabaseData().PageManager()->HasChanges(session.sessionID));
  EXPECT_EQ(a.Bodies(), (std::vector<int32_t>{1, 2}));
}

TEST_F(CursorTest, SessionNamedObjectsAndSpecialDatabases) {
  auto first = std::make_unique<TVRXSessionNamedObject>();
  first->name = "Seq";
  auto second = std::make_unique<TVRXSessionNamedObject>();
  second->name = "SEQ";
  // kept points at the second object, named "SEQ".
  TVRXSessionNamedObject* kept = second.get();
  session.AddNamedObject(std::move(first));
  session.AddNamedObject(std::move(second));
  // A lowercase lookup finds a name stored with different case; of the two added names, the later
  // one is returned.
  EXPECT_EQ(session.FindNamedObject("seq"), kept);
  // An ID that was never added yields nullptr.
  EXPECT_EQ(session.FindNamedObjectByID(77), nullptr);

  // CreateDatabase on a session that is already connected is refused.
  EXPECT_EQ(MessageOf([&] { session.CreateDatabase(); }),
            "Cannot create database. Database is already open - Native error: 30552");
  // A session with databaseName set to MEMORY and no file name still connects and gets a session
  // ID of at least 0.
  TVRXLocalSession memory;
  memory.databaseName = "MEMORY";
  memory.SetConnected(true);
  EXPECT_TRUE(memory.IsConnected());
  EXPECT_GE(memory.sessionID, 0);
  memory.SetConnected(false);
  EXPECT_FALSE(memory.IsConnected());
}

// A child process changes the table inside a transaction and is killed
// before (or after) its commit; the file holds exactly what was committed.
TEST(CursorCrash, ProcessKilledInsideATransactionLeavesTheFileAsBefore) {
  // The first pass kills the child without a commit; the second pass kills it after its commit.
  for (const bool commit : {false, true}) {
    const std::string file = commit ? "committed.vrx" : "killed.vrx";
    CreateFile(file);
    {
      TVRXLocalSession setup;
      setup.databaseFileName = file;
      setup.SetConnected(true);
      CreateT(setup);
      Open t(setup);
      ASSERT_EQ(t.Insert("before", 1), 0);
      setup.SetConnected(false);
    }
    // The child writes one byte only after its inserts, and its commit on the second pass. The
    // parent therefore kills it only after that point.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Child failures end with _exit codes 2 or 3, and _exit also skips the exit handlers and
    // static destructors inherited from the test process.
    if (child == 0) {
      close(ready[0]);
      TVRXLocalSession session;
      session.databaseFileName = file;
      session.SetConnected(true);
      Open t(session);
      session.StartTransaction();
      // Enough records to fill many pages: none may reach the file early.
      for (int32_t body = 2; body < 3000; ++body)
        if (t.Insert("inside a transaction", body) != 0) _exit(2);
      if (commit) session.Commit(true);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      // pause waits for the kill, so the child's session never disconnects.
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by signal shows the kill ended the child, not one of its own _exit paths.
    ASSERT_TRUE(WIFSIGNALED(status));

    TVRXLocalSession after;
    after.databaseFileName = file;
    after.SetConnected(true);
    {
      Open t(after);
      const std::vector<int32_t> bodies = t.Bodies();
      // With a commit, the file holds Body 1 plus Bodies 2 to 2999, which is 2999 records; without
      // one it holds only Body 1.
      EXPECT_EQ(t.cursor.GetRecordCount(), commit ? 2999 : 1);
      ASSERT_EQ(bodies.size(), commit ? 2999u : 1u);
      EXPECT_EQ(bodies.front(), 1);
      // The table takes records again: its counters and index are sound.
      EXPECT_EQ(t.Insert("after", 5000), 0);
      // The duplicate Body 1 being refused shows the unique index still holds the record written
      // before the fork.
      EXPECT_EQ(t.Insert("after", 1), crCheckFailed);
    }
    after.SetConnected(false);
  }
}

}  // namespace
}  // namespace vrx
