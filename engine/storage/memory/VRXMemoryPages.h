// Page managers of the process-wide databases, where the index pages of
// in-memory and temporary tables live: TVRXMemoryPageManager keeps every
// page in a block of memory; TVRXTemporaryPageManager keeps the first pages
// in memory (up to MemoryPageLimit) and the rest in a private temporary
// file. Pages have no header: page size and data size are both 4096.
//
// Both plug into the base page manager's life cycle (GetPage / AddPage /
// PutPage, change sets per session). A page read from memory is not copied:
// the page object points at its block, so a change is in the block at once
// and the table data objects commit after every change.
//
// Invariants of TVRXMemoryPageManager (checked in debug builds after
// allocating and freeing):
//  1. UsedCount = the number of allocation bits set;
//  2. every page number at or below LastPage has a block; LastPage <
//     PageCapacity, or LastPage = -1 before the first page.
//
// Not thread-safe: used under the table's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/VRXArrays.h"
#include "engine/base/VRXStream.h"
#include "engine/storage/pages/VRXPageManager.h"

namespace vrx {

namespace os {
class FileSystem;
}

class TVRXMemoryPageManager final : public TVRXPageManager {
 public:
  static constexpr int32_t kPageSize = 4096;
  static constexpr int32_t kGrowthStep = 50;

  explicit TVRXMemoryPageManager(int32_t cacheCapacity = kDefaultCacheCapacity);
  ~TVRXMemoryPageManager() override;

  int32_t GetTotalPageCount() override { return usedCount_; }
  // PageCapacity, LastPage, GrowthStep (int32 each), page size, header size
  // (int16 each), UsedCount (int32), the allocation bits in their stream
  // form, then PageCapacity blocks. Errors carry 10362 to 10368 (saving,
  // in that order) and 10369 to 10375 (loading).
  void SaveToStream(TVRXStream& stream) override;
  void LoadFromStream(TVRXStream& stream) override;
  // The lowest free page number, else LastPage + 1 (growing PageCapacity by
  // GrowthStep). "Not released page is allocated" (21020) when the number
  // found is marked already.
  void InternalAddPage(TVRXPage& page) override;
  void InternalFreePage(int32_t pageNo) override;
  // Points the page at its block. False for a page that is not allocated.
  bool InternalReadPage(TVRXPage& page) override;
  // Copies the page into its block when it holds a buffer of its own.
  void InternalWritePage(TVRXPage& page) override;

  // Frees every page.
  void Clear();
  int32_t PageCapacity() const { return pageCapacity_; }
  int32_t LastPage() const { return lastPage_; }
  int32_t UsedCount() const { return usedCount_; }
  bool IsAllocated(int32_t pageNo) const;
  // Bytes of block memory held.
  int64_t BlockBytes() const { return int64_t{pageCapacity_} * kPageSize; }

  // The page number the next allocation takes, as AddPage would give it.
  int32_t NextFreePage() const;
  // Allocates exactly `pageNo` (which must be free) and points the page at
  // its block: the temporary page manager's allocation of memory pages.
  void AllocateAt(TVRXPage& page, int32_t pageNo);

 private:
  void GrowTo(int32_t capacity);
  void CheckInvariants() const;

  std::vector<uint8_t*> blocks_;
  TVRXBitsArray allocated_;
  int32_t pageCapacity_ = 0;
  int32_t lastPage_ = -1;
  int32_t usedCount_ = 0;
  // No page below it is free.
  int32_t firstFreeHint_ = 0;
};

class TVRXTemporaryPageManager final : public TVRXPageManager {
 public:
  static constexpr int32_t kPageSize = TVRXMemoryPageManager::kPageSize;

  // `memoryPageLimit`: pages numbered below it live in memory (all of them
  // with `disableTempFiles`). The file is reached through `fileSystem`.
  TVRXTemporaryPageManager(int64_t memoryPageLimit, bool disableTempFiles,
                           os::FileSystem& fileSystem);
  ~TVRXTemporaryPageManager() override;

  int32_t GetTotalPageCount() override;
  // While the next free page number is below MemoryPageLimit (or temporary
  // files are disabled) a memory page; otherwise the next number, in the
  // file, which grows to one and a half times what it must hold. File pages
  // are not reused.
  void InternalAddPage(TVRXPage& page) override;
  void InternalFreePage(int32_t pageNo) override;
  // A file page is read into the page's own buffer; a short read is a
  // failed read (false).
  bool InternalReadPage(TVRXPage& page) override;
  // A file page is written at page number x 4096; "Cannot write to stream.
  // Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
  // (21021) when it does not go through.
  void InternalWritePage(TVRXPage& page) override;

  // Frees every page and the file.
  void Clear();
  int64_t MemoryPageLimit() const { return memoryPageLimit_; }
  bool HasFile() const { return file_ != nullptr; }
  int32_t FilePageCount() const { return filePages_; }
  TVRXMemoryPageManager& MemoryPages() { return memory_; }

 private:
  // The highest page number in use + 1.
  int32_t NextPageNumber() const;
  bool IsFilePage(int32_t pageNo) const;

  TVRXMemoryPageManager memory_;
  int64_t memoryPageLimit_;
  bool disableTempFiles_;
  os::FileSystem& fileSystem_;
  std::unique_ptr<TVRXStream> file_;
  // Allocation bits of the file pages (numbers at and above the limit).
  TVRXBitsArray fileAllocated_;
  int32_t firstFilePage_ = -1;  // the lowest number given to a file page
  int32_t nextFilePage_ = 0;    // the number the next file page takes
  int32_t filePages_ = 0;       // file pages in use
  int64_t fileBytes_ = 0;       // the file's size as this manager set it
};

}  // namespace vrx
