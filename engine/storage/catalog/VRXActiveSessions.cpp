/*
 * Hands out a database's session slots through byte locks on the session slot file. Create or Open
 * must run first: they bind the file and size heldSlots_, the record of which slots this handle
 * holds. Every other method reads that record. Most operations wrap their work in Guard and
 * Unguard on the file's guard. On the failures they catch, they release the guard before the
 * exception leaves, so a throw does not leave the guard taken.
 */
#include "engine/storage/catalog/VRXActiveSessions.h"

#include <algorithm>

#include "engine/base/VRXExcept.h"

namespace vrx {

TVRXActiveSessionsFile::TVRXActiveSessionsFile(TVRXDiskPageManager& pageManager)
    : pageManager_(pageManager), file_(pageManager, ptActiveSessionList) {}

int32_t TVRXActiveSessionsFile::Create(int32_t maxConnections) {
  const int32_t firstPage = file_.Create(maxConnections);
  // Every slot starts as not held by this handle, and the vector's size sets the range of slots
  // DisconnectSession accepts.
  heldSlots_.assign(static_cast<size_t>(MaxConnections()), false);
  return firstPage;
}

void TVRXActiveSessionsFile::Open(int32_t firstPage) {
  file_.Open(firstPage);
  heldSlots_.assign(static_cast<size_t>(MaxConnections()), false);
}

int32_t TVRXActiveSessionsFile::MaxConnections() const {
  // Example: a stored size of 500 with a chain that can address only 400 bytes gives 400 slots.
  return std::min(file_.Size(), file_.AddressableSize());
}

void TVRXActiveSessionsFile::Guard() {
  RetryLock(pageManager_.LockAttempts(), pageManager_.LockSleepMs(),
            [this] { return file_.LockFile(); });
}

void TVRXActiveSessionsFile::Unguard(int32_t nativeError) {
  if (!file_.UnlockFile()) throw EVRXException("Cannot unlock sessions file", nativeError);
}

int32_t TVRXActiveSessionsFile::ConnectSession() {
  // A database not open multi-user takes no slot byte, and every such session gets 0.
  if (!pageManager_.IsMultiUser()) return 0;
  Guard();
  int32_t slot = -1;
  try {
    for (int32_t i = 0; i < MaxConnections() && slot < 0; ++i) {
      // A second lock of a byte this handle holds would succeed. Example: own sessions hold 0 and
      // 1 and another process holds 2; then 0 and 1 are skipped, LockByte(2) fails and 3 is
      // returned.
      if (heldSlots_[static_cast<size_t>(i)]) continue;
      if (file_.LockByte(i)) slot = i;
    }
  } catch (...) {
    file_.UnlockFile();
    throw;
  }
  if (slot < 0) {
    file_.UnlockFile();
    throw EVRXException(
        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
        "single-user mode",
        20094);
  }
  // The slot is marked before Unguard so that, if the guard cannot be released, the catch below
  // can undo both the mark and the byte lock.
  heldSlots_[static_cast<size_t>(slot)] = true;
  try {
    Unguard(20093);
  } catch (...) {
    heldSlots_[static_cast<size_t>(slot)] = false;
    file_.UnlockByte(slot);
    throw;
  }
  return slot;
}

void TVRXActiveSessionsFile::DisconnectSession(int32_t slot) {
  if (!pageManager_.IsMultiUser()) return;
  // A slot out of range or not held by this handle, such as the invalid ID -1, is ignored without
  // taking the guard.
  if (slot < 0 || slot >= static_cast<int32_t>(heldSlots_.size()) ||
      !heldSlots_[static_cast<size_t>(slot)])
    return;
  Guard();
  heldSlots_[static_cast<size_t>(slot)] = false;
  const bool unlocked = file_.UnlockByte(slot);
  if (!unlocked) {
    file_.UnlockFile();
    throw EVRXException("Cannot disconnect session", 20095);
  }
  Unguard(20096);
}

bool TVRXActiveSessionsFile::LockSingleUser() {
  Guard();
  bool locked = false;
  try {
    const int32_t slots = MaxConnections();
    // A slot byte locked through another handle means a session or single-user process elsewhere;
    // the region is then left alone and false is returned.
    if (!file_.IsRegionLocked(0, slots)) {
      locked = file_.LockRegion(0, slots);
      // After a failed region lock the whole range is unlocked, so no slot byte stays taken by
      // this handle.
      if (!locked) file_.UnlockRegion(0, slots);
    }
  } catch (...) {
    file_.UnlockFile();
    throw;
  }
  Unguard(20240);
  return locked;
}

void TVRXActiveSessionsFile::UnlockSingleUser() {
  Guard();
  try {
    file_.UnlockRegion(0, MaxConnections());
  } catch (...) {
    file_.UnlockFile();
    throw;
  }
  Unguard(20241);
}

bool TVRXActiveSessionsFile::RunIfAlone(const std::function<void()>& body) {
  Guard();
  bool alone = false;
  try {
    alone = !file_.IsRegionLocked(0, MaxConnections());
    // The body runs after the region check and before the guard is released.
    if (alone) body();
  } catch (...) {
    file_.UnlockFile();
    throw;
  }
  file_.UnlockFile();
  return alone;
}

}  // namespace vrx
