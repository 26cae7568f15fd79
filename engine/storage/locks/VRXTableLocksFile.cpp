/*
 * Keeps one table's cross-process lock state as operating-system byte locks on a direct internal
 * file, with n slots fixed when the file is created or opened. KindPosition lays the file out as
 * six rows of n flag bytes, for kinds 0 to 5, followed by the per-slot record IDs. Every operation
 * first calls RequireOpen. A test-and-set pairs a region check with a byte lock, and the lock
 * manager runs each pair under the file's guard. For example, with n = 10, slot 3 holding kind 2
 * locks byte 23, and its record flag is byte 53.
 */
#include "engine/storage/locks/VRXTableLocksFile.h"

#include <array>

#include "engine/base/VRXExcept.h"
#include "engine/storage/btree/VRXBTreeKey.h"

namespace vrx {

TVRXTableLocksFile::TVRXTableLocksFile(TVRXDiskPageManager& pageManager)
    : pageManager_(pageManager) {}

int32_t TVRXTableLocksFile::Create(int32_t slotCount) {
  auto file = std::make_unique<TVRXInternalDBDirectAccessFile>(pageManager_, ptTableLocks);
  const int32_t firstPage = file->Create(slotCount * kLockBytesPerSlot);
  file_ = std::move(file);
  slotCount_ = slotCount;
  return firstPage;
}

void TVRXTableLocksFile::Open(int32_t firstPage) {
  auto file = std::make_unique<TVRXInternalDBDirectAccessFile>(pageManager_, ptTableLocks);
  file->Open(firstPage);
  // Only the positions the chain really holds are used: a file whose
  // header claims more than its pages hold serves fewer slots.
  const int32_t slots = std::min(file->Size(), file->AddressableSize()) / kLockBytesPerSlot;
  if (slots <= 0)
    throw EVRXException("Invalid table lock file. FileSize=%d", {file->Size()}, 20207);
  file_ = std::move(file);
  slotCount_ = slots;
}

void TVRXTableLocksFile::Close() {
  file_.reset();
  slotCount_ = 0;
}

void TVRXTableLocksFile::RequireOpen() const {
  if (file_ == nullptr) throw EVRXException("Nil pointer occured", 20199);
}

int32_t TVRXTableLocksFile::KindPosition(int32_t slot, int32_t kind) const {
  return kind * slotCount_ + slot;
}

bool TVRXTableLocksFile::LockGuard() {
  RequireOpen();
  return file_->LockFile();
}

bool TVRXTableLocksFile::UnlockGuard() {
  RequireOpen();
  return file_->UnlockFile();
}

bool TVRXTableLocksFile::LockKind(int32_t slot, int32_t kind) {
  RequireOpen();
  return file_->LockByte(KindPosition(slot, kind));
}

bool TVRXTableLocksFile::UnlockKind(int32_t slot, int32_t kind) {
  RequireOpen();
  return file_->UnlockByte(KindPosition(slot, kind));
}

bool TVRXTableLocksFile::KindHeldByOthers(int32_t kind) {
  RequireOpen();
  // Tests kind k's whole row of n bytes in one call. This process's own locks are not seen here,
  // so a hit means another process holds that kind.
  return file_->IsRegionLocked(KindPosition(0, kind), slotCount_);
}

bool TVRXTableLocksFile::SetRecordFlag(int32_t slot, const TVRXRecordID& id) {
  RequireOpen();
  // The flag byte is locked before the ID is written. If the write throws, the flag is released,
  // so no flag is left without its ID.
  if (!file_->LockByte(KindPosition(slot, kRecordLockKind))) return false;
  std::array<uint8_t, kRecordIDSize> bytes{};
  StoreRecordID(bytes.data(), id);
  try {
    file_->DirectWriteBuffer(bytes.data(), kRecordIDSize, 6 * slotCount_ + kRecordIDSize * slot);
  } catch (...) {
    file_->UnlockByte(KindPosition(slot, kRecordLockKind));
    throw;
  }
  return true;
}

bool TVRXTableLocksFile::ClearRecordFlag(int32_t slot) {
  RequireOpen();
  return file_->UnlockByte(KindPosition(slot, kRecordLockKind));
}

bool TVRXTableLocksFile::RecordLockedByOthers(const TVRXRecordID& id) {
  RequireOpen();
  const int32_t flags = KindPosition(0, kRecordLockKind);
  // A single region test skips the per-slot scan when no slot holds a record flag.
  if (!file_->IsRegionLocked(flags, slotCount_)) return false;
  std::array<uint8_t, kRecordIDSize> bytes{};
  for (int32_t slot = 0; slot < slotCount_; ++slot) {
    if (!file_->IsByteLocked(flags + slot)) continue;
    // The ID is meaningful only while the flag is locked; holders set both
    // under the guard, which the caller holds now.
    file_->DirectReadBuffer(bytes.data(), kRecordIDSize, 6 * slotCount_ + kRecordIDSize * slot);
    const TVRXRecordID held = LoadRecordID(bytes.data());
    // Only PageNo and Slot of the two IDs are compared.
    if (held.PageNo == id.PageNo && held.Slot == id.Slot) return true;
  }
  return false;
}

}  // namespace vrx
