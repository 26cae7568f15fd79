/*
 * Grants table and record locks per connection slot. Each slot has an in-process list of entries,
 * and a request is checked first against the other slots' lists. Unless single-user, it is then
 * checked against the table's lock file, which other processes share, while that file's guard byte
 * is held. TakeGuard and ReleaseGuard count holds per file, so the byte is locked and unlocked
 * only at the first and last hold. An exclusive lock keeps the guard as its lock. The commit
 * helpers take kind 4 on every table the slot holds with kind 3, and release kinds 3 and 4
 * afterwards.
 */
#include "engine/storage/locks/VRXTableLockManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXRandom.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"

namespace vrx {

namespace {

// Valid kinds are 0 to 6; ValidKind keeps every index into kCompatible in range.
constexpr int32_t kKindCount = 7;

// Rows: the kind held; columns: the kind requested.
constexpr bool kCompatible[kKindCount][kKindCount] = {
    {true, true, true, true, true, true, false},
    {true, true, true, true, false, true, false},
    {true, true, true, false, true, true, false},
    {true, true, false, false, false, true, false},
    {true, false, true, false, false, true, false},
    {true, true, true, true, true, true, false},
    {false, false, false, false, false, false, false},
};

bool ValidKind(int32_t kind) { return kind >= 0 && kind < kKindCount; }

// Whether a session holding `held` refuses a request of `requested`.
bool Refuses(int32_t held, int32_t requested) {
  // A held 2 never refuses a requested 3, although the matrix marks the pair incompatible. The
  // reverse pair is still refused, and LockKindsCompatible and LockKindImplies still treat the
  // pair as incompatible.
  if (requested == 3 && held == 2) return false;
  return !LockKindsCompatible(held, requested);
}

bool SameRecord(const TVRXRecordID& a, const TVRXRecordID& b) {
  return a.PageNo == b.PageNo && a.Slot == b.Slot;
}

}  // namespace

bool LockKindsCompatible(int32_t held, int32_t requested) {
  // An out-of-range kind is compatible with nothing.
  if (!ValidKind(held) || !ValidKind(requested)) return false;
  return kCompatible[held][requested];
}

bool LockKindImplies(int32_t held, int32_t requested) {
  // `held` implies `requested` when every kind from 1 to 5 that `held` lets others take is also
  // allowed by `requested`. A held 6 therefore implies every kind, since its row is all false. A
  // held 0 implies only 0 and 5, the rows that also accept 1 to 5.
  for (int32_t kind = 1; kind <= 5; ++kind)
    if (LockKindsCompatible(held, kind) && !LockKindsCompatible(requested, kind)) return false;
  return true;
}

TVRXDatabaseTableLockManager::TVRXDatabaseTableLockManager(TVRXDiskPageManager* pageManager,
                                                           int32_t maxConnections, bool singleUser)
    : pageManager_(pageManager),
      singleUser_(singleUser || pageManager == nullptr),
      lists_(static_cast<size_t>(std::max(0, maxConnections))) {}

TVRXDatabaseTableLockManager::~TVRXDatabaseTableLockManager() {
  // The manager goes with the database's file, whose close drops every
  // byte lock of this process: waiting here for a guard another process
  // holds would only delay the close.
}

void TVRXDatabaseTableLockManager::Register() {
  TVRXDiskDatabaseData::SetTableLockManagerFactory(
      [](TVRXDiskDatabaseData& database, int32_t maxConnections,
         bool singleUser) -> std::unique_ptr<TVRXTableLockManager> {
        return std::make_unique<TVRXDatabaseTableLockManager>(database.DiskPageManager(),
                                                              maxConnections, singleUser);
      });
}

// --- lock files ---------------------------------------------------------------------------

TVRXTableLocksFile& TVRXDatabaseTableLockManager::LockFile(int32_t firstPage) {
  // The mutex is recursive because LockTable calls this while lock_ is held, and
  // LockChangedTablesForCommit calls LockTable while holding lock_.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto found = files_.find(firstPage);
  if (found != files_.end()) return *found->second;
  if (pageManager_ == nullptr) throw EVRXException("Nil pointer occured", 20198);
  auto file = std::make_unique<TVRXTableLocksFile>(*pageManager_);
  // Each table's lock file is opened once, keyed by its first page, and cached until
  // ForgetLockFile.
  file->Open(firstPage);
  return *files_.emplace(firstPage, std::move(file)).first->second;
}

void TVRXDatabaseTableLockManager::ForgetLockFile(int32_t firstPage) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  files_.erase(firstPage);
  // The hold count goes too, so a lock file opened again for the same page starts with no holds.
  guardHolds_.erase(firstPage);
}

bool TVRXDatabaseTableLockManager::TakeGuard(TVRXTableLocksFile& file) {
  int32_t& holds = guardHolds_[file.FirstPage()];
  // The guard byte is locked only on the first hold; later holds in this process just count, so an
  // exclusive lock's guard also serves a Remove that needs it.
  if (holds == 0 && !file.LockGuard()) return false;
  ++holds;
  return true;
}

void TVRXDatabaseTableLockManager::ReleaseGuard(TVRXTableLocksFile& file) {
  int32_t& holds = guardHolds_[file.FirstPage()];
  // A release without a matching hold is ignored.
  if (holds <= 0) return;
  if (--holds == 0) file.UnlockGuard();
}

bool TVRXDatabaseTableLockManager::WaitForGuard(TVRXTableLocksFile& file) {
  // Retries a fixed number of times at a fixed sleep; the configurable wait limit does not apply
  // to unlocking.
  for (int32_t attempt = 0; attempt < kUnlockRetryAttempts; ++attempt) {
    if (TakeGuard(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kUnlockRetrySleepMs));
  }
  return false;
}

// --- lists -----------------------------------------------------------------------------------

namespace {

// The connection's slot lies beyond the slots of the lock lists or of a
// table's lock file.
[[noreturn]] void ThrowNoLockSlot() {
  throw EVRXException(
      "Cannot set table lock. Try to repair database or to increase number of allowed "
      "connections",
      20200);
}

}  // namespace

std::vector<TVRXTableLockEntry>& TVRXDatabaseTableLockManager::ListOf(int32_t slot) {
  // Slots outside the lists throw 20200, so a bare ListOf call serves as a slot check.
  if (slot < 0 || static_cast<size_t>(slot) >= lists_.size())
    ThrowNoLockSlot();
  return lists_[static_cast<size_t>(slot)];
}

TVRXTableLockEntry* TVRXDatabaseTableLockManager::Find(int32_t slot, int32_t kind, int32_t table) {
  for (TVRXTableLockEntry& entry : ListOf(slot))
    if (entry.kind == kind && entry.table == table) return &entry;
  return nullptr;
}

bool TVRXDatabaseTableLockManager::RefusedHere(int32_t slot, int32_t kind, int32_t table) const {
  for (size_t other = 0; other < lists_.size(); ++other) {
    // Only other slots are checked; a slot's own locks never refuse its requests.
    if (static_cast<int32_t>(other) == slot) continue;
    for (const TVRXTableLockEntry& entry : lists_[other])
      if (entry.table == table && Refuses(entry.kind, kind)) return true;
  }
  return false;
}

bool TVRXDatabaseTableLockManager::RecordHeldHere(int32_t slot, int32_t table,
                                                  const TVRXRecordID& id) const {
  for (size_t other = 0; other < lists_.size(); ++other) {
    if (static_cast<int32_t>(other) == slot) continue;
    for (const TVRXTableLockEntry& entry : lists_[other])
      if (entry.table == table && entry.kind == kRecordLockKind && SameRecord(entry.recordID, id))
        return true;
  }
  return false;
}

std::vector<TVRXTableLockEntry> TVRXDatabaseTableLockManager::Entries(int32_t slot) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Returns a copy, which stays usable after lock_ is released.
  return ListOf(slot);
}

bool TVRXDatabaseTableLockManager::IsTableLockedBy(int32_t slot, int32_t kind, int32_t table) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return Find(slot, kind, table) != nullptr;
}

namespace {

std::atomic<int32_t> waitLimitMs{TVRXDatabaseTableLockManager::kNoWaitLimit};

}  // namespace

void TVRXDatabaseTableLockManager::SetWaitLimitMs(int32_t milliseconds) {
  // A negative limit means no limit. The value is one atomic shared by every manager in the
  // process.
  waitLimitMs = milliseconds < 0 ? kNoWaitLimit : milliseconds;
}

int32_t TVRXDatabaseTableLockManager::WaitLimitMs() { return waitLimitMs; }

bool TVRXDatabaseTableLockManager::SleepBetweenAttempts(
    int32_t delayMs, bool randomPart, std::unique_lock<std::recursive_mutex>& hold,
    bool insideManager, std::chrono::steady_clock::time_point start) {
  int32_t pause = std::max(0, delayMs);
  // With randomPart and a delay of 10, the pause is 5 plus VRXRandom(5); delays below 2 are used
  // as given.
  if (randomPart && delayMs >= 2)
    pause = delayMs / 2 + static_cast<int32_t>(VRXRandom(static_cast<uint32_t>(delayMs / 2)));
  const int32_t limit = waitLimitMs;
  if (limit >= 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    // The wait is capped from the first attempt: with a limit of 100, 80 ms waited and a pause of
    // 30, the sleep becomes 20. Once 100 ms are reached it returns false and the caller gives up.
    if (waited >= limit) return false;
    pause = static_cast<int32_t>(std::min<int64_t>(pause, limit - waited));
  }
  // With insideManager the caller holds lock_ through its own guard and `hold` owns nothing, so
  // nothing is unlocked. Other threads then stay blocked for the whole sleep.
  if (!insideManager) hold.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  if (!insideManager) hold.lock();
  return true;
}

// --- table locks --------------------------------------------------------------------------------

bool TVRXDatabaseTableLockManager::LockTable(int32_t slot, int32_t kind, bool insideManager,
                                             int32_t delayMs, int32_t attempts, int32_t table) {
  // The lock is deferred because a caller inside the manager already holds lock_.
  std::unique_lock<std::recursive_mutex> hold(lock_, std::defer_lock);
  if (!insideManager) hold.lock();
  ListOf(slot);
  if (!ValidKind(kind)) throw EVRXException("Cannot set table lock", 20203);
  // A kind the slot already holds on this table is nested by counting, except kind 2.
  if (TVRXTableLockEntry* held = Find(slot, kind, table); held != nullptr) {
    // An edit outside a transaction is never nested.
    if (kind == 2) return false;
    ++held->count;
    return true;
  }
  for (const TVRXTableLockEntry& entry : ListOf(slot)) {
    // A stronger non-record lock of the same slot covers the request. The new entry is marked not
    // stored, so Remove later touches no lock file.
    if (entry.table == table && entry.kind != kRecordLockKind && LockKindImplies(entry.kind, kind)) {
      ListOf(slot).push_back({kind, table, 1, false, {}});
      return true;
    }
  }
  const bool shared = !singleUser_;
  const auto start = std::chrono::steady_clock::now();
  // At least one attempt is made even when `attempts` is 0 or negative; `continue` retries after
  // the next sleep.
  for (int32_t attempt = 0; attempt < std::max(1, attempts); ++attempt) {
    if (attempt > 0 && !SleepBetweenAttempts(delayMs, true, hold, insideManager, start)) break;
    if (RefusedHere(slot, kind, table)) continue;
    if (!shared) {
      ListOf(slot).push_back({kind, table, 1, false, {}});
      return true;
    }
    TVRXTableLocksFile& file = LockFile(table);
    if (slot >= file.SlotCount()) ThrowNoLockSlot();
    // A guard held elsewhere counts as a refused attempt and is retried.
    if (!TakeGuard(file)) continue;
    bool granted = true;
    try {
      // Any other process holding a kind that refuses the request denies it. An exclusive request
      // writes nothing to the file, because the guard it keeps is its lock.
      for (int32_t other = 0; other < kExclusiveLockKind && granted; ++other)
        if (Refuses(other, kind) && file.KindHeldByOthers(other)) granted = false;
      if (granted && kind != kExclusiveLockKind && !file.LockKind(slot, kind))
        throw EVRXException("Cannot set table lock", 20203);
    } catch (...) {
      ReleaseGuard(file);
      throw;
    }
    // A granted exclusive lock keeps the guard as its lock.
    if (!granted || kind != kExclusiveLockKind) ReleaseGuard(file);
    if (granted) {
      // Marked stored, so Remove clears the kind from the lock file.
      ListOf(slot).push_back({kind, table, 1, true, {}});
      // A process killed while it held a conflicting lock may have left
      // its commit half written: undone before the table is used.
      try {
        pageManager_->RecoverAbandonedCommit();
      } catch (...) {
        // The entry just pushed is the list's last; removing it also undoes its lock-file state
        // before the exception goes on.
        Remove(slot, ListOf(slot).size() - 1);
        throw;
      }
      return true;
    }
  }
  // Every attempt was refused, or the wait limit ran out.
  return false;
}

void TVRXDatabaseTableLockManager::Remove(int32_t slot, size_t index) {
  auto& list = ListOf(slot);
  // Copied before the erase, which would otherwise leave the reference dangling.
  const TVRXTableLockEntry entry = list[index];
  list.erase(list.begin() + static_cast<ptrdiff_t>(index));
  // Entries never written to a lock file (single-user or implied) only leave the list.
  if (!entry.stored) return;
  TVRXTableLocksFile& file = LockFile(entry.table);
  if (entry.kind == kExclusiveLockKind) {
    ReleaseGuard(file);
    return;
  }
  const bool record = entry.kind == kRecordLockKind;
  // Another process may hold the guard; after the retries run out, unlocking throws 20206 for a
  // record or 20204 for a table.
  if (!WaitForGuard(file))
    throw EVRXException(record ? "Cannot unlock record" : "Cannot unlock table",
                        record ? 20206 : 20204);
  const bool unlocked = record ? file.ClearRecordFlag(slot) : file.UnlockKind(slot, entry.kind);
  ReleaseGuard(file);
  if (!unlocked)
    throw EVRXException(record ? "Cannot unlock record" : "Cannot unlock table",
                        record ? 20206 : 20204);
}

bool TVRXDatabaseTableLockManager::UnlockTable(int32_t slot, int32_t kind, int32_t table,
                                               bool releaseAll) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto& list = ListOf(slot);
  for (size_t i = 0; i < list.size(); ++i) {
    TVRXTableLockEntry& entry = list[i];
    if (entry.kind != kind || entry.table != table) continue;
    // Each unlock undoes one nesting; releaseAll drops the entry whatever its count. A missing
    // entry throws 20202 instead of returning false.
    if (--entry.count <= 0 || releaseAll) Remove(slot, i);
    return true;
  }
  throw EVRXException("Cannot remove table lock. Lock not found", 20202);
}

// --- record locks ----------------------------------------------------------------------------------

bool TVRXDatabaseTableLockManager::LockRecord(int32_t slot, int32_t table, int32_t delayMs,
                                              int32_t attempts, const TVRXRecordID& id) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  // A slot holds at most one record lock per table, so a second request fails at once.
  if (Find(slot, kRecordLockKind, table) != nullptr) return false;
  // An exclusive table lock already covers every record, so nothing is written to the lock file.
  if (Find(slot, kExclusiveLockKind, table) != nullptr) {
    ListOf(slot).push_back({kRecordLockKind, table, 1, false, id});
    return true;
  }
  const bool shared = !singleUser_;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t attempt = 0; attempt < std::max(1, attempts); ++attempt) {
    // Record retries wait exactly delayMs, with no random part, and always drop lock_ while
    // sleeping.
    if (attempt > 0 && !SleepBetweenAttempts(delayMs, false, hold, false, start)) break;
    if (RecordHeldHere(slot, table, id)) continue;
    if (!shared) {
      ListOf(slot).push_back({kRecordLockKind, table, 1, false, id});
      return true;
    }
    TVRXTableLocksFile& file = LockFile(table);
    if (slot >= file.SlotCount()) ThrowNoLockSlot();
    if (!TakeGuard(file)) continue;
    bool granted = false;
    try {
      if (!file.RecordLockedByOthers(id)) {
        if (!file.SetRecordFlag(slot, id)) throw EVRXException("Cannot lock record", 20205);
        granted = true;
      }
    } catch (...) {
      ReleaseGuard(file);
      throw;
    }
    ReleaseGuard(file);
    if (granted) {
      ListOf(slot).push_back({kRecordLockKind, table, 1, true, id});
      return true;
    }
  }
  return false;
}

bool TVRXDatabaseTableLockManager::UnlockRecord(int32_t slot, int32_t table, const TVRXRecordID&) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto& list = ListOf(slot);
  for (size_t i = 0; i < list.size(); ++i) {
    // The ID is not compared: this removes the slot's one record entry for the table.
    if (list[i].kind != kRecordLockKind || list[i].table != table) continue;
    Remove(slot, i);
    return true;
  }
  return false;
}

// --- commit and rollback ------------------------------------------------------------------------------

bool TVRXDatabaseTableLockManager::LockChangedTablesForCommit(int32_t slot) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::vector<int32_t> changed;
  // Tables are collected first because LockTable appends to the same list being walked.
  for (const TVRXTableLockEntry& entry : ListOf(slot))
    if (entry.kind == 3) changed.push_back(entry.table);
  for (int32_t table : changed) {
    bool covered = false;
    for (const TVRXTableLockEntry& entry : ListOf(slot))
      if (entry.table == table && entry.kind != kRecordLockKind && LockKindImplies(entry.kind, 4))
        covered = true;
    if (covered) continue;
    // insideManager is true because lock_ is already held by the guard above.
    if (LockTable(slot, 4, true, kCommitLockDelayMs, kCommitLockAttempts, table)) continue;
    auto& list = ListOf(slot);
    // On failure every kind-4 entry of the slot goes, including those taken earlier in this call.
    // The walk runs backwards so the remaining indices stay valid.
    for (size_t i = list.size(); i-- > 0;)
      if (list[i].kind == 4) Remove(slot, i);
    for (const TVRXTableLockEntry& entry : list)
      if (entry.kind == 4) throw EVRXException("Some table locks still exist", 20234);
    return false;
  }
  return true;
}

bool TVRXDatabaseTableLockManager::HasList(int32_t slot) const {
  return slot >= 0 && static_cast<size_t>(slot) < lists_.size();
}

bool TVRXDatabaseTableLockManager::LockModifiedTables(int32_t sessionSlot) {
  // The system session takes no table locks.
  if (!HasList(sessionSlot)) return true;
  return LockChangedTablesForCommit(sessionSlot);
}

void TVRXDatabaseTableLockManager::ReleaseCommitLocks(int32_t sessionSlot) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!HasList(sessionSlot)) return;
  std::vector<int32_t> recordTables;
  for (const TVRXTableLockEntry& entry : ListOf(sessionSlot))
    if (entry.kind == kRecordLockKind) recordTables.push_back(entry.table);
  for (int32_t table : recordTables)
    if (Find(sessionSlot, 2, table) == nullptr)
      LockTable(sessionSlot, 2, true, kCommitLockDelayMs, kCommitLockAttempts, table);
  ReleaseSessionLocks(sessionSlot);
}

void TVRXDatabaseTableLockManager::ReleaseSessionLocks(int32_t sessionSlot) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!HasList(sessionSlot)) return;
  auto& list = ListOf(sessionSlot);
  for (size_t i = list.size(); i-- > 0;)
    if (list[i].kind == 3 || list[i].kind == 4) Remove(sessionSlot, i);
}

}  // namespace vrx
