// TVRXPageSpill: where a page manager keeps dirty pages of its change sets
// beyond its memory budget, so that a transaction of any size holds about
// the budget in memory. Pages go to fixed-size slots of a private spill
// file (VRXSpillFile.h) and come back when they are used again or written
// by the commit. The database file and its journal never see a spilled
// page before the commit writes it, so spilling changes nothing of what a
// crash, a rollback or another process can see.
//
// Owned by the page manager, which outlives every page spilled here.
// Not thread-safe (the page manager's callers serialise).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/file/VRXSpillFile.h"

namespace vrx {

class TVRXPage;

// Native error of a spilled page that cannot be read back.
inline constexpr int32_t kSpillReadError = 31003;

class TVRXPageSpill {
 public:
  // `fileSystem` must outlive the object.
  TVRXPageSpill(int32_t pageSize, os::FileSystem& fileSystem);
  TVRXPageSpill(const TVRXPageSpill&) = delete;
  TVRXPageSpill& operator=(const TVRXPageSpill&) = delete;

  int32_t PageSize() const { return pageSize_; }
  // Writes the page's bytes to a free slot and frees its buffer. false when
  // the write failed: the page keeps its buffer, nothing is lost.
  bool Store(TVRXPage& page) noexcept;
  // Reads a spilled page back into a buffer of its own and gives its slot
  // back. Throws "Cannot read spilled page %d. Error code: %d. ErrorMessage:
  // %s" (31003) when the read fails; the page then stays spilled.
  void Load(TVRXPage& page);
  // The same into `buffer` (page-size bytes) that the page borrows from
  // then on; allocates nothing, so that a commit cannot run out of memory
  // half way through. The same failure.
  void LoadInto(TVRXPage& page, uint8_t* buffer);
  // A slot no page needs any more (the spilled page was dropped).
  void Release(int64_t slot) noexcept;
  int64_t LiveSlots() const { return live_; }

 private:
  int32_t pageSize_;
  TVRXSpillFile file_;
  std::vector<int64_t> freeSlots_;
  int64_t live_ = 0;
};

}  // namespace vrx
