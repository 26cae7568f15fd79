// TVRXDatabaseTableLockManager: the table and record locks of one open
// database file, shared by its sessions. One lock list per session slot
// keeps what the session holds (kind, table, how often it took the lock,
// whether the lock is held in the table's lock file); the lock files
// (VRXTableLocksFile.h) carry the locks between processes.
//
// Lock kinds:
//   0 table open, shared          4 writing (post or delete outside a
//   1 reading                       transaction; every changed table at
//   2 editing outside a             commit)
//     transaction                 5 record lock
//   3 changing inside a           6 table open, exclusive
//     transaction
// A session may take kind r on a table unless another session holds a kind
// h with Compatible(h, r) false; kind 3 is not refused because of kind 2.
// A kind the session already holds, or one implied by a kind it holds on
// the same table, is granted without touching the file.
//
// Sessions of this process are checked against each other in the lists,
// other processes through the lock files. A database not open in
// multi-user mode never touches a lock file: a request is granted at once
// unless another session of this process holds a conflicting lock (their
// change sets are separate, so two sessions must not change one table
// inside overlapping transactions).
//
// Waiting: a refused attempt sleeps delay/2 + a random part below delay/2
// milliseconds with the manager's critical section left, so that other
// sessions of the process can release their locks, and tries again up to
// the attempts given. Running out of attempts is not an error: the answer
// is false and the caller reports it.
//
// Thread-safety: every operation runs under the manager's critical section.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/storage/catalog/VRXDatabaseData.h"
#include "engine/storage/locks/VRXTableLocksFile.h"

namespace vrx {

// The delays and attempts with which the engine asks for its locks.
inline constexpr int32_t kCommitLockDelayMs = 100;
inline constexpr int32_t kCommitLockAttempts = 900;
inline constexpr int32_t kUnlockRetryAttempts = 4500;
inline constexpr int32_t kUnlockRetrySleepMs = 20;

// Compatible(held, requested) of the kinds 0 .. 6.
bool LockKindsCompatible(int32_t held, int32_t requested);
// A held kind implies a requested kind when every kind from 1 to 5 that is
// compatible with the held one is also compatible with the requested one.
bool LockKindImplies(int32_t held, int32_t requested);

struct TVRXTableLockEntry {
  int32_t kind = 0;
  int32_t table = -1;  // first page of the table's lock file
  int32_t count = 0;   // how often the session took it
  bool stored = false;  // held in the lock file
  TVRXRecordID recordID;  // kind 5: the record
};

class TVRXDatabaseTableLockManager final : public TVRXTableLockManager {
 public:
  // `pageManager` may be null for a database whose lock files are never
  // touched (not multi-user); it must outlive the manager.
  TVRXDatabaseTableLockManager(TVRXDiskPageManager* pageManager, int32_t maxConnections,
                               bool singleUser);
  // Locks still held in lock files are released (the file's close would
  // drop them anyway).
  ~TVRXDatabaseTableLockManager() override;

  // Registers the manager with the catalog as the lock manager of every
  // database file opened from now on.
  static void Register();

  // A limit on how long one request of this process may wait, whatever
  // attempts its caller gives (kNoWaitLimit, the default: the attempts
  // alone; 0: one attempt): a program that prefers failing soon to
  // waiting, and tests of sessions that never release.
  static constexpr int32_t kNoWaitLimit = -1;
  static void SetWaitLimitMs(int32_t milliseconds);
  static int32_t WaitLimitMs();

  bool SingleUser() const { return singleUser_; }
  int32_t MaxConnections() const { return static_cast<int32_t>(lists_.size()); }

  // The lock file of a table (opened at its first use and kept while the
  // database is open). A chain that is no lock file raises an engine error.
  TVRXTableLocksFile& LockFile(int32_t firstPage);
  // Forgets a dropped table's lock file; its locks must be released.
  void ForgetLockFile(int32_t firstPage);

  // Takes a table lock. `insideManager`: the caller already holds the
  // manager's critical section (it is then kept while sleeping). "Cannot set
  // table lock. Try to repair database or to increase number of allowed
  // connections" (20200) for a slot outside the lists; "Cannot set table
  // lock" (20203) when the system refuses the lock.
  bool LockTable(int32_t slot, int32_t kind, bool insideManager, int32_t delayMs,
                 int32_t attempts, int32_t table);
  // Releases one taking (every taking with `releaseAll`). "Cannot remove
  // table lock. Lock not found" (20202); "Cannot unlock table" (20204).
  bool UnlockTable(int32_t slot, int32_t kind, int32_t table, bool releaseAll);
  // The session's one record lock on the table. False when it already holds
  // one there or another session holds the record after the attempts.
  // "Cannot lock record" (20205).
  bool LockRecord(int32_t slot, int32_t table, int32_t delayMs, int32_t attempts,
                  const TVRXRecordID& id);
  // False when the session holds no record lock on the table; "Cannot
  // unlock record" (20206).
  bool UnlockRecord(int32_t slot, int32_t table, const TVRXRecordID& id);
  bool IsTableLockedBy(int32_t slot, int32_t kind, int32_t table);
  // For a commit: every table the session holds kind 3 on also gets kind 4
  // (100 ms, 900 attempts); on failure the kind-4 locks go again and the
  // answer is false ("Some table locks still exist", 20234, when one stays).
  bool LockChangedTablesForCommit(int32_t slot);
  // The session's list, for tests and checks.
  std::vector<TVRXTableLockEntry> Entries(int32_t slot);

  // TVRXTableLockManager (the database's commit and rollback).
  // LockChangedTablesForCommit.
  bool LockModifiedTables(int32_t sessionSlot) override;
  // After a commit: a record lock keeps kind 2 on its table (an edit begun
  // inside the transaction goes on outside it); kinds 3 and 4 go.
  void ReleaseCommitLocks(int32_t sessionSlot) override;
  // At a rollback: kinds 3 and 4 go.
  void ReleaseSessionLocks(int32_t sessionSlot) override;

 private:
  std::vector<TVRXTableLockEntry>& ListOf(int32_t slot);
  bool HasList(int32_t slot) const;
  TVRXTableLockEntry* Find(int32_t slot, int32_t kind, int32_t table);
  // Another slot of this process holds a kind that refuses `kind`.
  bool RefusedHere(int32_t slot, int32_t kind, int32_t table) const;
  bool RecordHeldHere(int32_t slot, int32_t table, const TVRXRecordID& id) const;
  // The guard of a lock file, counted within the process: the system lock
  // of byte 0 is one per handle, so it is taken at the first hold and
  // released at the last.
  bool TakeGuard(TVRXTableLocksFile& file);
  void ReleaseGuard(TVRXTableLocksFile& file);
  // Takes the guard through the unlock retries (4500 x 20 ms).
  bool WaitForGuard(TVRXTableLocksFile& file);
  // Sleeps before the next attempt; false when the wait limit is reached
  // (no attempt is left).
  bool SleepBetweenAttempts(int32_t delayMs, bool randomPart,
                            std::unique_lock<std::recursive_mutex>& hold, bool insideManager,
                            std::chrono::steady_clock::time_point start);
  // Removes the entry at `index` of the slot's list, releasing it in the
  // file when stored.
  void Remove(int32_t slot, size_t index);

  std::recursive_mutex lock_;
  TVRXDiskPageManager* pageManager_;
  bool singleUser_;
  std::vector<std::vector<TVRXTableLockEntry>> lists_;
  std::map<int32_t, std::unique_ptr<TVRXTableLocksFile>> files_;
  std::map<int32_t, int32_t> guardHolds_;
};

}  // namespace vrx
