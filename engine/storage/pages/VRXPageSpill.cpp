/*
 * Moves page bytes between a page's buffer and fixed-size slots of a spill file, slot n lying at
 * byte n * pageSize. Store reuses a freed slot before appending a new one. Load and LoadInto read
 * a slot back and hand it to Release, which lists it as free again. Once live_ falls to zero,
 * Release resets the file instead.
 */
#include "engine/storage/pages/VRXPageSpill.h"

#include "engine/base/VRXExcept.h"
#include "engine/storage/pages/VRXPage.h"

namespace vrx {

TVRXPageSpill::TVRXPageSpill(int32_t pageSize, os::FileSystem& fileSystem)
    : pageSize_(pageSize), file_(fileSystem) {}

bool TVRXPageSpill::Store(TVRXPage& page) noexcept {
  // A page already spilled, without a buffer of its own or of another page size is refused before
  // anything is written.
  if (page.Spilled() || page.Buffer() == nullptr || !page.OwnsBuffer() ||
      page.PageSize() != pageSize_)
    return false;
  int64_t slot = -1;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    // The free slot is popped only after the write succeeded, so a failed write leaves the free
    // list as it was.
    if (file_.Write(slot * pageSize_, page.Buffer(), static_cast<size_t>(pageSize_)) != 0)
      return false;
    freeSlots_.pop_back();
  } else {
    int64_t at = 0;
    if (file_.Append(page.Buffer(), static_cast<size_t>(pageSize_), at) != 0) return false;
    // Append reports the byte offset it wrote at: with a page size of 4096, an offset of 8192 is
    // slot 2.
    slot = at / pageSize_;
  }
  page.SetSpilled(*this, slot);
  ++live_;
  return true;
}

void TVRXPageSpill::Load(TVRXPage& page) {
  if (!page.Spilled()) return;
  page.AllocateBufferForRead();
  const int error =
      file_.Read(page.SpillSlot() * pageSize_, page.Buffer(), static_cast<size_t>(pageSize_));
  if (error != 0) {
    // The page stays spilled: its slot still holds the only copy.
    page.SetSpilled(*this, page.SpillSlot());
    throw EVRXException("Cannot read spilled page %d. Error code: %d. ErrorMessage: %s",
                        {page.PageNo(), error, os::ErrorText(error)}, kSpillReadError);
  }
  // The slot is read before ClearSpilled, which is what releases it from the page.
  const int64_t slot = page.SpillSlot();
  page.ClearSpilled();
  Release(slot);
}

void TVRXPageSpill::LoadInto(TVRXPage& page, uint8_t* buffer) {
  if (!page.Spilled()) return;
  const int error =
      file_.Read(page.SpillSlot() * pageSize_, buffer, static_cast<size_t>(pageSize_));
  if (error != 0)
    throw EVRXException("Cannot read spilled page %d. Error code: %d. ErrorMessage: %s",
                        {page.PageNo(), error, os::ErrorText(error)}, kSpillReadError);
  const int64_t slot = page.SpillSlot();
  page.ClearSpilled();
  // false: the page borrows the caller's buffer and does not own it.
  page.SetBuffer(buffer, false);
  Release(slot);
}

void TVRXPageSpill::Release(int64_t slot) noexcept {
  if (slot < 0 || live_ <= 0) return;
  // Clearing the free list goes with the reset: no slot of the old file is handed out again.
  if (--live_ == 0) {
    // Nothing is spilled any more: the file gives its space back.
    freeSlots_.clear();
    file_.Reset();
    return;
  }
  try {
    freeSlots_.push_back(slot);
  } catch (...) {
    // A slot that cannot be listed is never used again; the file keeps it.
  }
}

}  // namespace vrx
