// Cursors under table and record locks: sessions of one single-user
// database keep their changes apart, an edit holds its record against
// other processes, and a holder that never lets go makes the others fail
// with the locked message instead of waiting for ever.
#include <gtest/gtest.h>

#include <string>

#include "engine/query/cursor/VRXCursorResult.h"
#include "tests/engine/storage/locks/LocksTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx::test {
namespace {

using pelvaro::test::MessageOf;

const std::string kFile = "cursors.vrx";

class LockedCursorTest : public testing::Test {
 protected:
  void SetUp() override {
    TVRXDatabaseTableLockManager::SetWaitLimitMs(TVRXDatabaseTableLockManager::kNoWaitLimit);
    CreateDatabaseWithT(kFile);
  }
  void TearDown() override { TVRXDatabaseTableLockManager::SetWaitLimitMs(TVRXDatabaseTableLockManager::kNoWaitLimit); }

  static void ExpectSoundFile() {
    std::ostringstream report;
    EXPECT_EQ(check::CheckDatabaseFile(kFile, report), 0) << report.str();
  }
};

TEST_F(LockedCursorTest, SessionsOfASingleUserDatabaseHaveTheirOwnChanges) {
  {
    TVRXLocalSession a, b;
    Connect(a, kFile, false);
    Connect(b, kFile, false);
    EXPECT_NE(a.sessionID, b.sessionID);
    CreateTableLikeT(b, "U");
    TableCursor ta(a, "T"), ub(b, "U");

    // B's commit outside a transaction does not take A's changes along,
    // and A's rollback does not take B's.
    a.StartTransaction();
    ASSERT_EQ(ta.Insert("a1", 1), 0);
    ASSERT_EQ(ub.Insert("b1", 2), 0);
    a.Rollback();
    {
      TableCursor tb(b, "T");
      EXPECT_TRUE(tb.All().empty());
    }
    EXPECT_EQ(ub.All().size(), 1u);

    // While A's transaction changes T, B cannot change T (its rows would
    // be lost at A's commit); after the commit it can.
    TVRXDatabaseTableLockManager::SetWaitLimitMs(200);
    a.StartTransaction();
    ASSERT_EQ(ta.Insert("a2", 3), 0);
    TableCursor tb(b, "T");
    EXPECT_EQ(tb.Insert("b2", 4), crTableLocked);
    a.Commit(false);
    EXPECT_EQ(tb.Insert("b3", 5), 0);
    const auto rows = tb.All();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, 3);
    EXPECT_EQ(rows[1].second, 5);
    EXPECT_NE(rows[0].first, rows[1].first);
  }
  ExpectSoundFile();
}

TEST_F(LockedCursorTest, AnEditHoldsItsRecordAgainstAnotherProcess) {
  {
    TVRXLocalSession session;
    Connect(session, kFile, false);
    TableCursor t(session);
    ASSERT_EQ(t.Insert("one", 1), 0);
    ASSERT_EQ(t.Insert("two", 2), 0);
  }
  Child editor([](Child& self) {
    TVRXLocalSession session;
    Connect(session, kFile, true);
    TableCursor t(session);
    t.cursor.First();
    if (t.cursor.GetRecord(TVRXReadRequest::kNext) != 0) return 1;
    t.cursor.Edit();
    if (t.cursor.lastResult != 0) return 2;
    self.Ready();
    self.WaitForRelease();
    t.cursor.Cancel(false);
    return 0;
  });
  ASSERT_EQ(editor.AwaitReady(), 'r');
  TVRXLocalSession session;
  Connect(session, kFile, true);
  TableCursor t(session);
  t.cursor.First();
  ASSERT_EQ(t.cursor.GetRecord(TVRXReadRequest::kNext), 0);
  t.cursor.Edit();
  EXPECT_EQ(t.cursor.lastResult, crRecordLocked);
  EXPECT_EQ(CursorResultText(t.cursor.lastResult), "Record is locked");
  ASSERT_EQ(t.cursor.GetRecord(TVRXReadRequest::kNext), 0);
  t.cursor.Edit();
  EXPECT_EQ(t.cursor.lastResult, 0);
  t.cursor.Cancel(false);
  editor.Release();
  EXPECT_EQ(editor.Wait(), 0);
  t.cursor.First();
  ASSERT_EQ(t.cursor.GetRecord(TVRXReadRequest::kNext), 0);
  t.cursor.Edit();
  ASSERT_EQ(t.cursor.lastResult, 0);
  TVRXVariant value;
  value.SetAsInteger(10);
  t.cursor.SetFieldValue(value, 2, t.buffer);
  t.cursor.Post(false);
  EXPECT_EQ(t.cursor.lastResult, 0);
  EXPECT_EQ(t.All()[0].second, 10);
}

// A child that takes `kind` on T through its own database object and never
// lets go until released.
Child::Body HoldingForEver(int32_t kind) {
  return [kind](Child& self) {
    OpenDatabase db(kFile, true);
    if (!db.Locks().LockTable(db.Slot(), kind, false, 10, 1, db.Table())) return 1;
    self.Ready();
    self.WaitForRelease();
    return 0;
  };
}

TEST_F(LockedCursorTest, AHolderThatNeverLetsGoMakesOthersFailWithTheLockedMessage) {
  TVRXDatabaseTableLockManager::SetWaitLimitMs(300);
  {
    Child writer(HoldingForEver(4));
    ASSERT_EQ(writer.AwaitReady(), 'r');
    TVRXLocalSession session;
    Connect(session, kFile, true);
    TableCursor t(session);
    EXPECT_EQ(t.Insert("x", 1), crTableLocked);
    EXPECT_EQ(CursorResultText(t.cursor.lastResult), "Table is locked");
    t.cursor.First();
    EXPECT_EQ(t.cursor.GetRecord(TVRXReadRequest::kNext), TVRXReadRequest::kNotFound);
    EXPECT_EQ(MessageOf([&] { t.cursor.GetRecordCount(); }), "Table is locked - Native error: 20218");
  }
  {
    Child owner(HoldingForEver(6));
    ASSERT_EQ(owner.AwaitReady(), 'r');
    TVRXLocalSession session;
    Connect(session, kFile, true);
    TVRXLocalCursor cursor;
    cursor.session = &session;
    cursor.tableName = "T";
    EXPECT_EQ(MessageOf([&] { cursor.OpenTable(); }),
              "Cannot open table 'T'. Table is locked - Native error: 20209");
    cursor.exclusive = true;
    EXPECT_EQ(MessageOf([&] { cursor.OpenTable(); }),
              "Cannot access table 'T' in exclusive mode. Probably the table is open by another "
              "user - Native error: 20208");
  }
}

}  // namespace
}  // namespace vrx::test
