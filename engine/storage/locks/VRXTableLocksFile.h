// TVRXTableLocksFile: a table's lock file, a direct internal file of page
// type 7 made with the table, 12 bytes per session slot (n slots, n being
// the database's maximum number of connections). Its first page number
// identifies the table in the lock lists. Positions, for slot s:
//   k * n + s   (k = 0 .. 4)  byte lock: slot s holds table lock kind k
//   5 * n + s                 byte lock: slot s holds a record lock here
//   6 * n + 6 * s             6 bytes, written: the record ID slot s locked
// Kind 6 (exclusive) has no position: its holder keeps the file's guard,
// the lock of byte 0 of the first page, under which every test-and-set of
// positions is made.
//
// The byte locks are the operating system's and belong to the database
// file's handle: another process's locks are seen, this process's own are
// not (the lock manager keeps those in its lists), and a process that ends
// loses them all. Used only by the lock manager (VRXTableLockManager.h).
//
// Not thread-safe: the lock manager's critical section serialises calls.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/catalog/VRXInternalFiles.h"
#include "engine/storage/metadata/VRXMetadataServices.h"

namespace vrx {

inline constexpr int32_t kLockBytesPerSlot = 12;
inline constexpr int32_t kRecordLockKind = 5;
inline constexpr int32_t kExclusiveLockKind = 6;

class TVRXTableLocksFile {
 public:
  explicit TVRXTableLocksFile(TVRXDiskPageManager& pageManager);

  // A new lock file for `slotCount` slots in session -2 (committed by the
  // caller); returns its first page.
  int32_t Create(int32_t slotCount);
  // Opens the file of a table; the slot count is the size div 12. A chain
  // that is not a lock file raises the internal file's engine error.
  void Open(int32_t firstPage);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  int32_t FirstPage() const { return file_ != nullptr ? file_->FirstPage() : -1; }
  int32_t SlotCount() const { return slotCount_; }

  // The guard (byte 0 of the first page); false when another process has
  // it.
  bool LockGuard();
  bool UnlockGuard();

  // Table lock kinds 0 .. 4 of a slot.
  bool LockKind(int32_t slot, int32_t kind);
  bool UnlockKind(int32_t slot, int32_t kind);
  // Another process holds `kind` (0 .. 4) on the table for some slot.
  bool KindHeldByOthers(int32_t kind);

  // The record lock of a slot: the flag position locked and the record ID
  // written beside it.
  bool SetRecordFlag(int32_t slot, const TVRXRecordID& id);
  bool ClearRecordFlag(int32_t slot);
  // Another process's slot holds a record lock on `id`.
  bool RecordLockedByOthers(const TVRXRecordID& id);

 private:
  // "Nil pointer occured" while closed.
  void RequireOpen() const;
  int32_t KindPosition(int32_t slot, int32_t kind) const;

  TVRXDiskPageManager& pageManager_;
  std::unique_ptr<TVRXInternalDBDirectAccessFile> file_;
  int32_t slotCount_ = 0;
};

}  // namespace vrx
