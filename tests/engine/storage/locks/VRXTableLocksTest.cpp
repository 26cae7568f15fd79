// The lock kinds between sessions of one process and between processes, the
// counted and implied locks, record locks, the commit conversion, a killed
// holder, a damaged lock file, and a single-user database that never
// touches its lock files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/storage/catalog/VRXInternalFiles.h"
#include "engine/storage/locks/VRXTableLockManager.h"
#include "tests/engine/storage/catalog/CatalogTestSupport.h"
#include "tests/engine/storage/locks/LocksTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vrx::test {
namespace {

using pelvaro::test::MessageOf;

const std::string kFile = "locks.vrx";
const std::vector<int32_t> kTableKinds = {0, 1, 2, 3, 4, 6};

// Whether a request of kind `requested` is granted while another session
// holds `held`: the compatibility table, with kind 3 not refused by kind 2.
bool Expected(int32_t held, int32_t requested) {
  // Rows are indexed by the held kind and characters by the requested kind, with '1' meaning
  // granted. Both kinds must lie in 0..6 or the lookup reads past the table.
  static const char* const kRows[7] = {"1111110", "1111010", "1110110", "1100010",
                                       "1010010", "1111110", "0000000"};
  // Checked before the table, so the pair held 2, requested 3 is granted whatever kRows[2][3]
  // says.
  if (held == 2 && requested == 3) return true;
  return kRows[held][requested] == '1';
}

class TableLocksTest : public testing::Test {
 protected:
  void SetUp() override {
    // The wait limit is a static setting of the manager, so it is reset before and after each
    // test; without this, the 200 ms limit set in the commit test would carry into later tests.
    TVRXDatabaseTableLockManager::SetWaitLimitMs(TVRXDatabaseTableLockManager::kNoWaitLimit);
    // Each test starts from a freshly created file holding table T. Child processes open the same
    // file by name, so they all see this state.
    CreateDatabaseWithT(kFile);
  }
  void TearDown() override { TVRXDatabaseTableLockManager::SetWaitLimitMs(TVRXDatabaseTableLockManager::kNoWaitLimit); }
};

// A child that opens the file multi-user, takes `kind` on T and holds it.
Child::Body Holding(int32_t kind) {
  // `kind` is captured by value because the body runs in the child after Holding has returned.
  return [kind](Child& self) {
    OpenDatabase db(kFile, true);
    // The child exits with 1 without signalling Ready if it is refused. A Ready seen by the parent
    // therefore always means the lock is really held.
    if (!db.Locks().LockTable(db.Slot(), kind, false, 10, 1, db.Table())) return 1;
    self.Ready();
    // Blocks until the parent calls Release, so the lock stays held while the parent makes its
    // requests.
    self.WaitForRelease();
    db.Locks().UnlockTable(db.Slot(), kind, db.Table(), false);
    return 0;
  };
}

// A child that tries `kind` on T once: 0 granted, 1 refused.
Child::Body Trying(int32_t kind) {
  return [kind](Child&) {
    OpenDatabase db(kFile, true);
    const bool granted = db.Locks().LockTable(db.Slot(), kind, false, 10, 1, db.Table());
    // A granted lock is dropped before returning, so the exit code is the only trace of the
    // attempt.
    if (granted) db.Locks().UnlockTable(db.Slot(), kind, db.Table(), false);
    return granted ? 0 : 1;
  };
}

TEST_F(TableLocksTest, KindsMeetAsTheCompatibilityTableSaysBetweenProcesses) {
  for (int32_t held : kTableKinds) {
    Child holder(Holding(held));
    // Without the holder's 'r' the inner loop would test against a lock that is not held, and
    // every grant would pass.
    ASSERT_EQ(holder.AwaitReady(), 'r') << "held " << held;
    OpenDatabase db(kFile, true);
    for (int32_t requested : kTableKinds) {
      const bool granted = db.Locks().LockTable(db.Slot(), requested, false, 10, 1, db.Table());
      EXPECT_EQ(granted, Expected(held, requested)) << "held " << held << ", requested " << requested;
      // Releasing each grant means the next requested kind is judged against the holder's lock
      // alone, not also against this session's earlier grant.
      if (granted) db.Locks().UnlockTable(db.Slot(), requested, db.Table(), false);
    }
    holder.Release();
    EXPECT_EQ(holder.Wait(), 0);
  }
}

TEST_F(TableLocksTest, KindsMeetAsTheCompatibilityTableSaysBetweenSessionsOfOneProcess) {
  // Runs the same table in single-user mode too. Two sessions of one process are checked against
  // each other even there.
  for (bool multiUser : {true, false}) {
    OpenDatabase db(kFile, multiUser);
    TVRXDatabaseSession other;
    other.multiUser = multiUser;
    // The second session is added to the same database, so both go through one lock manager. It is
    // removed again after each pass.
    db.database->AddSession(other);
    auto& locks = db.Locks();
    for (int32_t held : kTableKinds) {
      // If the other session could not take `held`, every following comparison would be against
      // nothing, so the test stops here.
      ASSERT_TRUE(locks.LockTable(other.sessionID, held, false, 10, 1, db.Table()));
      for (int32_t requested : kTableKinds) {
        const bool granted = locks.LockTable(db.Slot(), requested, false, 10, 1, db.Table());
        EXPECT_EQ(granted, Expected(held, requested))
            << (multiUser ? "multi" : "single") << "-user, held " << held << ", requested "
            << requested;
        if (granted) locks.UnlockTable(db.Slot(), requested, db.Table(), false);
      }
      locks.UnlockTable(other.sessionID, held, db.Table(), false);
    }
    db.database->RemoveSession(other);
  }
}

TEST_F(TableLocksTest, WriteLockWaitsForReadersAndIsGrantedOnceTheyLeave) {
  Child reader(Holding(1));
  ASSERT_EQ(reader.AwaitReady(), 'r');
  OpenDatabase db(kFile, true);
  auto& locks = db.Locks();
  // Refused while the child holds kind 1.
  EXPECT_FALSE(locks.LockTable(db.Slot(), 4, false, 10, 3, db.Table()));
  // Released before the next request, so the reader's unlock happens while that request is still
  // retrying.
  reader.Release();
  // The reader leaves while the request is still trying.
  EXPECT_TRUE(locks.LockTable(db.Slot(), 4, false, 20, 500, db.Table()));
  EXPECT_EQ(reader.Wait(), 0);
  locks.UnlockTable(db.Slot(), 4, db.Table(), false);
}

TEST_F(TableLocksTest, ReadLockTakenTwiceNeedsTwoReleases) {
  OpenDatabase db(kFile, true);
  auto& locks = db.Locks();
  ASSERT_TRUE(locks.LockTable(db.Slot(), 1, false, 10, 1, db.Table()));
  ASSERT_TRUE(locks.LockTable(db.Slot(), 1, false, 10, 1, db.Table()));
  // A second grant of the same kind adds no entry; it raises that entry's count to 2.
  ASSERT_EQ(locks.Entries(db.Slot()).size(), 1u);
  EXPECT_EQ(locks.Entries(db.Slot())[0].count, 2);
  locks.UnlockTable(db.Slot(), 1, db.Table(), false);
  EXPECT_TRUE(locks.IsTableLockedBy(db.Slot(), 1, db.Table()));
  // One count remains after the first release, so another process is still refused a write lock.
  EXPECT_EQ(Child(Trying(4)).Wait(), 1);
  locks.UnlockTable(db.Slot(), 1, db.Table(), false);
  EXPECT_FALSE(locks.IsTableLockedBy(db.Slot(), 1, db.Table()));
  EXPECT_EQ(Child(Trying(4)).Wait(), 0);
  // A release with no count left throws, unlike UnlockRecord, which returns false.
  EXPECT_EQ(MessageOf([&] { locks.UnlockTable(db.Slot(), 1, db.Table(), false); }),
            "Cannot remove table lock. Lock not found - Native error: 20202");
}

TEST_F(TableLocksTest, HeldKindsGrantWhatTheyImplyWithoutTheFile) {
  OpenDatabase db(kFile, true);
  auto& locks = db.Locks();
  ASSERT_TRUE(locks.LockTable(db.Slot(), 4, false, 10, 1, db.Table()));
  // A write lock implies reading and editing; the requests leave the file
  // alone.
  ASSERT_TRUE(locks.LockTable(db.Slot(), 1, false, 10, 1, db.Table()));
  ASSERT_TRUE(locks.LockTable(db.Slot(), 2, false, 10, 1, db.Table()));
  // Only the kind 4 entry is stored. The implied kinds 1 and 2 live in the session's entries only.
  for (const TVRXTableLockEntry& entry : locks.Entries(db.Slot()))
    EXPECT_EQ(entry.stored, entry.kind == 4) << "kind " << entry.kind;
  // Editing outside a transaction is never nested.
  EXPECT_FALSE(locks.LockTable(db.Slot(), 2, false, 10, 1, db.Table()));
  // Releases each of the three kinds taken, after which the session has no entries left.
  for (int32_t kind : {2, 1, 4}) locks.UnlockTable(db.Slot(), kind, db.Table(), false);
  EXPECT_TRUE(locks.Entries(db.Slot()).empty());
}

TEST_F(TableLocksTest, OneRecordLockPerTableAndSessionAndNoneOnAnotherProcesssRecord) {
  // Two records on page 7 that differ only in slot.
  const TVRXRecordID first{7, 1}, second{7, 2};
  OpenDatabase db(kFile, true);
  auto& locks = db.Locks();
  ASSERT_TRUE(locks.LockRecord(db.Slot(), db.Table(), 10, 1, first));
  // Refused even though `second` is a different record, because this session already holds a
  // record lock on T.
  EXPECT_FALSE(locks.LockRecord(db.Slot(), db.Table(), 10, 1, second));
  // Each call builds a child body that tries one record from its own session in another process.
  const auto tryRecord = [](TVRXRecordID id) {
    return [id](Child&) {
      OpenDatabase other(kFile, true);
      return other.Locks().LockRecord(other.Slot(), other.Table(), 10, 2, id) ? 0 : 1;
    };
  };
  // `first` is held here, so the child is refused. `second` is free, so the next child gets it.
  EXPECT_EQ(Child(tryRecord(first)).Wait(), 1);
  EXPECT_EQ(Child(tryRecord(second)).Wait(), 0);
  EXPECT_TRUE(locks.UnlockRecord(db.Slot(), db.Table(), first));
  EXPECT_FALSE(locks.UnlockRecord(db.Slot(), db.Table(), first));
  // With `first` released, the per-table limit no longer stands in the way of `second`.
  EXPECT_TRUE(locks.LockRecord(db.Slot(), db.Table(), 10, 1, second));
  EXPECT_EQ(Child(tryRecord(first)).Wait(), 0);
  EXPECT_TRUE(locks.UnlockRecord(db.Slot(), db.Table(), second));
}

TEST_F(TableLocksTest, CommitTurnsChangeLocksIntoWriteLocksAndReleasesThem) {
  OpenDatabase db(kFile, true);
  auto& locks = db.Locks();
  ASSERT_TRUE(locks.LockTable(db.Slot(), 3, false, 10, 1, db.Table()));
  EXPECT_EQ(Child(Trying(1)).Wait(), 0);  // a transaction lets readers in
  // Turns the kind 3 lock into kind 4, which from here on shuts readers out.
  ASSERT_TRUE(locks.LockChangedTablesForCommit(db.Slot()));
  EXPECT_TRUE(locks.IsTableLockedBy(db.Slot(), 4, db.Table()));
  EXPECT_EQ(Child(Trying(1)).Wait(), 1);  // its commit does not
  // Removes both the write lock and the kind 3 entry it came from.
  locks.ReleaseCommitLocks(db.Slot());
  EXPECT_TRUE(locks.Entries(db.Slot()).empty());
  EXPECT_EQ(Child(Trying(4)).Wait(), 0);

  // A reader that does not leave makes the conversion fail; nothing of it
  // stays behind.
  TVRXDatabaseTableLockManager::SetWaitLimitMs(200);
  // With the 200 ms limit the conversion gives up rather than waiting for ever on the reader
  // below.
  ASSERT_TRUE(locks.LockTable(db.Slot(), 3, false, 10, 1, db.Table()));
  {
    Child reader(Holding(1));
    ASSERT_EQ(reader.AwaitReady(), 'r');
    EXPECT_FALSE(locks.LockChangedTablesForCommit(db.Slot()));
    // After the failed conversion no kind 4 lock remains, but the kind 3 entry is still there.
    EXPECT_FALSE(locks.IsTableLockedBy(db.Slot(), 4, db.Table()));
    EXPECT_TRUE(locks.IsTableLockedBy(db.Slot(), 3, db.Table()));
  }
  // Drops the kind 3 entry left over from the failed conversion.
  locks.ReleaseSessionLocks(db.Slot());
  EXPECT_TRUE(locks.Entries(db.Slot()).empty());
}

TEST_F(TableLocksTest, LocksOfAKilledProcessAreFreeAtOnce) {
  const TVRXRecordID record{5, 0};
  for (int32_t kind : {4, 6}) {
    Child holder([&](Child& self) {
      OpenDatabase db(kFile, true);
      if (!db.Locks().LockTable(db.Slot(), kind, false, 10, 1, db.Table())) return 1;
      if (!db.Locks().LockRecord(db.Slot(), db.Table(), 10, 1, record)) return 1;
      self.Ready();
      self.WaitForRelease();
      // Returns without unlocking; the parent kills the child first, so the locks are never
      // released by the child itself.
      return 0;
    });
    ASSERT_EQ(holder.AwaitReady(), 'r');
    OpenDatabase db(kFile, true);
    auto& locks = db.Locks();
    // A reader is refused by both kinds 4 and 6 while the holder lives.
    EXPECT_FALSE(locks.LockTable(db.Slot(), 1, false, 10, 1, db.Table()));
    holder.Kill();
    EXPECT_EQ(holder.Wait(), -1);
    // The same short request as before is now granted. The dead holder's table and record locks no
    // longer count.
    EXPECT_TRUE(locks.LockTable(db.Slot(), 6, false, 10, 1, db.Table())) << "kind " << kind;
    EXPECT_TRUE(locks.LockRecord(db.Slot(), db.Table(), 10, 1, record));
    locks.UnlockRecord(db.Slot(), db.Table(), record);
    locks.UnlockTable(db.Slot(), 6, db.Table(), false);
  }
}

TEST_F(TableLocksTest, SlotsBeyondTheLockFileAreRefused) {
  OpenDatabase db(kFile, true);
  EXPECT_EQ(MessageOf([&] {
              // A slot equal to MaxConnections() lies outside the lock file and raises an engine
              // error instead of returning false.
              db.Locks().LockTable(db.Locks().MaxConnections(), 1, false, 10, 1, db.Table());
            }),
            "Cannot set table lock. Try to repair database or to increase number of allowed "
            "connections - Native error: 20200");
}

// Byte locks any handle of the file holds in [begin, end), seen from a
// handle of our own.
bool AnyByteLocked(int64_t begin, int64_t end) {
  // OFD locks belong to an open file description. Probing through a fresh one therefore reports
  // locks held through any other handle, this process's own included.
  const int fd = open(kFile.c_str(), O_RDWR);
  struct flock probe {};
  // A write-lock probe conflicts with any lock, read or write, so both kinds are reported.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = begin;
  // Half-open range: begin 4096, end 8192 gives a length of 4096 bytes.
  probe.l_len = end - begin;
  // F_OFD_GETLK leaves l_type as F_UNLCK when nothing conflicts.
  const bool locked = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return locked;
}

TEST_F(TableLocksTest, SingleUserDatabaseGrantsAtOnceAndLeavesTheLockFileAlone) {
  OpenDatabase db(kFile, false);
  auto& locks = db.Locks();
  std::vector<int32_t> pages;
  {
    // Collects the pages of T's table-locks file in a scope, so the file object is gone before any
    // lock call.
    TVRXInternalDBDirectAccessFile file(*db.database->DiskPageManager(), ptTableLocks);
    file.Open(db.Table());
    pages = file.Pages();
  }
  // A byte snapshot of the whole file; after the locks are taken it must be unchanged, showing
  // nothing was written to it.
  const auto before = pelvaro::test::ReadAll(kFile);
  for (int32_t kind : kTableKinds) EXPECT_TRUE(locks.LockTable(db.Slot(), kind, false, 1000, 1, db.Table()));
  EXPECT_TRUE(locks.LockRecord(db.Slot(), db.Table(), 1000, 1, TVRXRecordID{9, 3}));
  // No byte-range lock may sit on any page of the table-locks file.
  for (int32_t page : pages)
    EXPECT_FALSE(AnyByteLocked(PageAt(page), PageAt(page) + kPage)) << "page " << page;
  EXPECT_EQ(pelvaro::test::ReadAll(kFile), before);
  for (const TVRXTableLockEntry& entry : locks.Entries(db.Slot())) EXPECT_FALSE(entry.stored);
  locks.UnlockRecord(db.Slot(), db.Table(), TVRXRecordID{9, 3});
  for (int32_t kind : kTableKinds) locks.UnlockTable(db.Slot(), kind, db.Table(), false);
  EXPECT_TRUE(locks.Entries(db.Slot()).empty());
}

TEST_F(TableLocksTest, DamagedLockFileGivesAnEngineErrorWhenTheTableOpens) {
  int32_t lockPage = -1;
  {
    // The scope closes the database before its bytes are changed on disk.
    OpenDatabase db(kFile, true);
    lockPage = db.Table();
  }
  auto bytes = pelvaro::test::ReadAll(kFile);
  // Overwrites the page-type byte of that page's header with a value the open rejects.
  bytes[static_cast<size_t>(PageAt(lockPage) + page_header::kPageType)] = 0x55;
  pelvaro::test::WriteAll(kFile, bytes);
  TVRXLocalSession session;
  session.multiUser = true;
  // Connects without touching T, so the damage only shows when the cursor opens the table.
  pelvaro::test::ConnectSession(session, kFile);
  TVRXLocalCursor cursor;
  cursor.session = &session;
  cursor.tableName = "T";
  const std::string message = MessageOf([&] { cursor.OpenTable(); });
  EXPECT_NE(message.find("Invalid PageType found"), std::string::npos) << message;
  // The failed open leaves the cursor unopened.
  EXPECT_FALSE(cursor.opened);
}

}  // namespace
}  // namespace vrx::test
