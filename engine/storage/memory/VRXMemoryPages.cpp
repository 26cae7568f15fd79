/*
 * Implements both page managers and the stream form of the memory one. The memory manager keeps
 * one block per page number in blocks_, an allocation bitmap, a used count, the highest page used
 * and a hint below which no page is free. Allocation reuses the lowest free number, or else takes
 * the next one, growing capacity in steps. The temporary manager delegates page numbers below its
 * first file page to an embedded memory manager. Higher numbers go to a private temporary file,
 * where offsets count from the first file page and freed numbers are never given out again.
 */
#include "engine/storage/memory/VRXMemoryPages.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/base/VRXInvariant.h"
#include "engine/base/VRXMemory.h"
#include "engine/storage/memory/VRXTemporaryFile.h"

namespace vrx {

namespace {

TVRXMemoryManager& Memory() { return TVRXMemoryManager::Instance(); }

// The native error tells the two allocators apart: 21020 for a memory page, 21022 for a file page.
[[noreturn]] void NotReleased(int32_t nativeError) {
  throw EVRXException("Not released page is allocated", nativeError);
}

void WriteI32(TVRXStream& stream, int32_t value, int32_t nativeError) {
  uint8_t bytes[4];
  bytes::StoreI32(bytes, value);
  WriteChecked(bytes, 4, stream, nativeError);
}

void WriteI16(TVRXStream& stream, int16_t value, int32_t nativeError) {
  uint8_t bytes[2];
  // The int16 travels as its unsigned bit pattern, and ReadI16 casts it back, so negative values
  // come through unchanged.
  bytes::StoreU16(bytes, static_cast<uint16_t>(value));
  WriteChecked(bytes, 2, stream, nativeError);
}

int32_t ReadI32(TVRXStream& stream, int32_t nativeError) {
  uint8_t bytes[4];
  ReadChecked(bytes, 4, stream, nativeError);
  return bytes::LoadI32(bytes);
}

int16_t ReadI16(TVRXStream& stream, int32_t nativeError) {
  uint8_t bytes[2];
  ReadChecked(bytes, 2, stream, nativeError);
  return static_cast<int16_t>(bytes::LoadU16(bytes));
}

}  // namespace

// ================================================================= memory pages

TVRXMemoryPageManager::TVRXMemoryPageManager(int32_t cacheCapacity)
    : TVRXPageManager(kPageSize, 0, cacheCapacity) {}

TVRXMemoryPageManager::~TVRXMemoryPageManager() {
  // Page objects in the cache point at the blocks: they go first.
  DiscardAllPages();
  // FreeAndNil frees each block and clears its entry; the vector itself goes with the object.
  for (uint8_t*& block : blocks_) Memory().FreeAndNil(block);
}

void TVRXMemoryPageManager::Clear() {
  DiscardAllPages();
  for (uint8_t*& block : blocks_) Memory().FreeAndNil(block);
  blocks_.clear();
  allocated_.SetBitCount(0);
  pageCapacity_ = 0;
  lastPage_ = -1;
  usedCount_ = 0;
  firstFreeHint_ = 0;
}

bool TVRXMemoryPageManager::IsAllocated(int32_t pageNo) const {
  // The bounds are tested first, so a negative or out-of-range number reads as not allocated
  // instead of touching the bitmap.
  return pageNo >= 0 && pageNo < allocated_.BitCount() && allocated_.GetBit(pageNo);
}

void TVRXMemoryPageManager::GrowTo(int32_t capacity) {
  if (capacity <= pageCapacity_) return;
  blocks_.reserve(static_cast<size_t>(capacity));
  // Blocks are appended one at a time, so when GetMem throws, blocks_ already holds the ones made
  // so far; AllocateAt's catch relies on this.
  while (static_cast<int32_t>(blocks_.size()) < capacity)
    blocks_.push_back(static_cast<uint8_t*>(Memory().GetMem(kPageSize, true)));
  allocated_.SetBitCount(capacity);
  pageCapacity_ = capacity;
}

int32_t TVRXMemoryPageManager::NextFreePage() const {
  // A scan is needed only when the pages up to LastPage have a hole. With LastPage 4 and UsedCount
  // 5 there is none, and 5 is returned. With UsedCount 4, the scan starts at the hint.
  if (usedCount_ < lastPage_ + 1) {
    for (int32_t pageNo = firstFreeHint_; pageNo <= lastPage_; ++pageNo)
      if (!allocated_.GetBit(pageNo)) return pageNo;
  }
  return lastPage_ + 1;
}

void TVRXMemoryPageManager::AllocateAt(TVRXPage& page, int32_t pageNo) {
  if (pageNo < 0) throw EVRXException("Invalid page number", 21023);
  if (pageNo >= pageCapacity_) {
    // Capacity grows by at least GrowthStep, or far enough to hold pageNo. With capacity 50, page
    // 50 grows it to 100, and page 200 grows it to 201.
    const int64_t wanted =
        std::max<int64_t>(int64_t{pageCapacity_} + kGrowthStep, int64_t{pageNo} + 1);
    // The sum is formed in int64 and checked before it is narrowed back to int32.
    if (wanted > std::numeric_limits<int32_t>::max())
      throw EVRXException("Invalid page number", 21023);
    // The blocks added stay with the manager when a later one fails.
    try {
      GrowTo(static_cast<int32_t>(wanted));
    } catch (...) {
      // Capacity and bit count are set to the blocks that actually exist, so every page number
      // below capacity still has a block.
      pageCapacity_ = static_cast<int32_t>(blocks_.size());
      allocated_.SetBitCount(pageCapacity_);
      throw;
    }
  }
  // The bit is tested after any growth, so it is sure to exist.
  if (allocated_.GetBit(pageNo)) NotReleased(21020);
  allocated_.SetBit(pageNo, true);
  ++usedCount_;
  lastPage_ = std::max(lastPage_, pageNo);
  // The hint moves only when it pointed at this very page: with hint 3, allocating page 3 moves it
  // to 4. Allocating page 7 leaves it at 3.
  if (pageNo == firstFreeHint_) firstFreeHint_ = pageNo + 1;
  uint8_t* block = blocks_[static_cast<size_t>(pageNo)];
  // The block is zeroed on every allocation, so a reused page never shows what it held before.
  std::memset(block, 0, kPageSize);
  page.SetPageNo(pageNo);
  page.SetBuffer(block, false);
  if constexpr (kCheckInvariants) CheckInvariants();
}

void TVRXMemoryPageManager::InternalAddPage(TVRXPage& page) { AllocateAt(page, NextFreePage()); }

void TVRXMemoryPageManager::InternalFreePage(int32_t pageNo) {
  // Freeing an unallocated or out-of-range number does nothing. The block is kept and LastPage is
  // not lowered.
  if (!IsAllocated(pageNo)) return;
  allocated_.SetBit(pageNo, false);
  --usedCount_;
  firstFreeHint_ = std::min(firstFreeHint_, pageNo);
  if constexpr (kCheckInvariants) CheckInvariants();
}

bool TVRXMemoryPageManager::InternalReadPage(TVRXPage& page) {
  const int32_t pageNo = page.PageNo();
  if (pageNo < 0 || pageNo >= pageCapacity_) {
    // A number outside capacity gets a fresh buffer and reports failure.
    page.AllocateFreshBuffer();
    return false;
  }
  page.SetBuffer(blocks_[static_cast<size_t>(pageNo)], false);
  // A freed page in range still points at its block but reports false.
  return allocated_.GetBit(pageNo);
}

void TVRXMemoryPageManager::InternalWritePage(TVRXPage& page) {
  const int32_t pageNo = page.PageNo();
  if (pageNo < 0 || pageNo >= pageCapacity_) throw EVRXException("Invalid page number", 21023);
  uint8_t* block = blocks_[static_cast<size_t>(pageNo)];
  // Nothing is copied when the page already points at its block, because its changes are already
  // there.
  if (page.OwnsBuffer() && page.Buffer() != block) std::memcpy(block, page.Buffer(), kPageSize);
}

void TVRXMemoryPageManager::SaveToStream(TVRXStream& stream) {
  WriteI32(stream, pageCapacity_, 10362);
  WriteI32(stream, lastPage_, 10363);
  WriteI32(stream, kGrowthStep, 10364);
  WriteI16(stream, static_cast<int16_t>(PageSize()), 10365);
  WriteI16(stream, static_cast<int16_t>(HeaderSize()), 10366);
  WriteI32(stream, usedCount_, 10367);
  std::vector<uint8_t> bits;
  allocated_.SaveToBuffer(bits);
  if (!bits.empty()) WriteChecked(bits.data(), static_cast<int32_t>(bits.size()), stream, 10367);
  for (int32_t i = 0; i < pageCapacity_; ++i)
    WriteChecked(blocks_[static_cast<size_t>(i)], kPageSize, stream, 10368);
}

void TVRXMemoryPageManager::LoadFromStream(TVRXStream& stream) {
  // Everything is read and checked before the manager changes, so a failed load leaves the old
  // pages intact.
  const int32_t capacity = ReadI32(stream, 10369);
  const int32_t lastPage = ReadI32(stream, 10370);
  ReadI32(stream, 10371);  // the growth step is the manager's own
  const int16_t pageSize = ReadI16(stream, 10372);
  const int16_t headerSize = ReadI16(stream, 10373);
  const int32_t usedCount = ReadI32(stream, 10374);
  // A stream saved by another page layout is refused: the page size must be 4096 and the header
  // size 0.
  if (capacity < 0 || lastPage < -1 || lastPage >= capacity ||
      pageSize != kPageSize || headerSize != 0 || usedCount < 0 || usedCount > capacity)
    throw EVRXException("Invalid page manager data", 10375);
  // The bit array's stream form: its bit count, set-bit count and bytes.
  const int64_t bitBytes = static_cast<int64_t>(TVRXBitsArray::ByteCountFor(capacity));
  // The buffer is sized for the prefix plus the bytes for exactly `capacity` bits, and the check
  // below also rejects a bit array whose counts disagree with the header.
  std::vector<uint8_t> bits(static_cast<size_t>(8 + bitBytes));
  ReadChecked(bits.data(), static_cast<int32_t>(bits.size()), stream, 10374);
  TVRXBitsArray loaded;
  loaded.LoadFromBuffer(bits.data(), bits.size());
  if (loaded.BitCount() != capacity || loaded.CountSetBits() != usedCount)
    throw EVRXException("Invalid page manager data", 10375);
  std::vector<uint8_t*> blocks;
  try {
    for (int32_t i = 0; i < capacity; ++i) {
      blocks.push_back(static_cast<uint8_t*>(Memory().GetMem(kPageSize, false)));
      ReadChecked(blocks.back(), kPageSize, stream, 10375);
    }
  } catch (...) {
    for (uint8_t*& block : blocks) Memory().FreeAndNil(block);
    throw;
  }
  // Clear runs only after the whole stream has been read; it frees the old blocks before the
  // loaded ones take their place.
  Clear();
  blocks_ = std::move(blocks);
  allocated_ = std::move(loaded);
  pageCapacity_ = capacity;
  lastPage_ = lastPage;
  usedCount_ = usedCount;
  // The loaded bits may have holes anywhere, so the hint restarts at 0.
  firstFreeHint_ = 0;
}

void TVRXMemoryPageManager::CheckInvariants() const {
  constexpr const char* kUnit = "TVRXMemoryPageManager";
  CheckInvariant(usedCount_ == allocated_.CountSetBits(), kUnit, "used count is not the bits set");
  CheckInvariant(lastPage_ < pageCapacity_ && static_cast<int32_t>(blocks_.size()) == pageCapacity_,
                 kUnit, "pages without blocks");
}

// ================================================================= temporary pages

TVRXTemporaryPageManager::TVRXTemporaryPageManager(int64_t memoryPageLimit, bool disableTempFiles,
                                                   os::FileSystem& fileSystem)
    : TVRXPageManager(kPageSize, 0),
      memory_(0),
      memoryPageLimit_(std::clamp<int64_t>(memoryPageLimit, 0, std::numeric_limits<int32_t>::max())),
      disableTempFiles_(disableTempFiles),
      fileSystem_(fileSystem) {}

TVRXTemporaryPageManager::~TVRXTemporaryPageManager() {
  // Cached page objects may point at the memory manager's blocks.
  DiscardAllPages();
}

void TVRXTemporaryPageManager::Clear() {
  DiscardAllPages();
  memory_.Clear();
  // With firstFilePage_ back at -1, the next file page starts the file numbering again at offset
  // 0.
  file_.reset();
  fileBytes_ = 0;
  fileAllocated_.SetBitCount(0);
  firstFilePage_ = -1;
  nextFilePage_ = 0;
  filePages_ = 0;
}

int32_t TVRXTemporaryPageManager::GetTotalPageCount() { return memory_.UsedCount() + filePages_; }

int32_t TVRXTemporaryPageManager::NextPageNumber() const {
  // The next number lies beyond both kinds of page: memory LastPage 9 and nextFilePage_ 0 give 10.
  return std::max(memory_.LastPage() + 1, nextFilePage_);
}

bool TVRXTemporaryPageManager::IsFilePage(int32_t pageNo) const {
  // Until a file page exists, every number is a memory number.
  return firstFilePage_ >= 0 && pageNo >= firstFilePage_;
}

void TVRXTemporaryPageManager::InternalAddPage(TVRXPage& page) {
  const int32_t next = NextPageNumber();
  // The test uses the next number, not the lowest free one. Once that number reaches the limit,
  // new pages go to the file even when memory pages below the limit were freed.
  if (disableTempFiles_ || next < memoryPageLimit_) {
    memory_.InternalAddPage(page);
    return;
  }
  // The next number would overflow int32.
  if (next == std::numeric_limits<int32_t>::max()) throw EVRXException("Invalid page number", 21023);
  if (file_ == nullptr) {
    file_ = CreatePrivateTemporaryFile(fileSystem_);
    fileBytes_ = 0;
  }
  if (firstFilePage_ < 0) firstFilePage_ = next;
  // File offsets count from the first file page: the numbers below it
  // belong to memory pages.
  const int64_t needed = (int64_t{next} - firstFilePage_ + 1) * kPageSize;
  if (fileBytes_ < needed) {
    // Growing the file ahead is only a saving: when it fails, writing the
    // page grows it (or reports the full disk).
    try {
      file_->SetSize(needed + needed / 2);
      // fileBytes_ changes only after SetSize succeeds, so a failed grow is retried on the next
      // file page.
      fileBytes_ = needed + needed / 2;
    } catch (const EOSError&) {
    }
  }
  const int32_t bit = next - firstFilePage_;
  // The bitmap at least doubles: bit 4 with a count of 4 grows it to 8 bits.
  if (fileAllocated_.BitCount() <= bit) fileAllocated_.SetBitCount(std::max(bit + 1, fileAllocated_.BitCount() * 2));
  if (fileAllocated_.GetBit(bit)) NotReleased(21022);
  fileAllocated_.SetBit(bit, true);
  // nextFilePage_ only ever rises, so a file page number is never handed out twice.
  nextFilePage_ = next + 1;
  ++filePages_;
  page.SetPageNo(next);
  // The page gets its own buffer; nothing reaches the file until InternalWritePage.
  page.AllocateFreshBuffer();
}

void TVRXTemporaryPageManager::InternalFreePage(int32_t pageNo) {
  if (!IsFilePage(pageNo)) {
    memory_.InternalFreePage(pageNo);
    return;
  }
  const int32_t bit = pageNo - firstFilePage_;
  // Only the bit and the count change: the file keeps its size and the number is not reused.
  if (bit < fileAllocated_.BitCount() && fileAllocated_.GetBit(bit)) {
    fileAllocated_.SetBit(bit, false);
    --filePages_;
  }
}

bool TVRXTemporaryPageManager::InternalReadPage(TVRXPage& page) {
  const int32_t pageNo = page.PageNo();
  if (!IsFilePage(pageNo)) return memory_.InternalReadPage(page);
  const int32_t bit = pageNo - firstFilePage_;
  // Reading a file page that is not allocated throws instead of returning false.
  if (bit >= fileAllocated_.BitCount() || !fileAllocated_.GetBit(bit)) NotReleased(21022);
  page.AllocateBufferForRead();
  const int64_t offset = int64_t{bit} * kPageSize;
  // A failed seek or a short read returns false without throwing, whereas InternalWritePage throws
  // in the same cases.
  if (file_->Seek(offset, kSeekBeginning) != offset) return false;
  return file_->Read(page.Buffer(), kPageSize) == kPageSize;
}

void TVRXTemporaryPageManager::InternalWritePage(TVRXPage& page) {
  const int32_t pageNo = page.PageNo();
  if (!IsFilePage(pageNo)) {
    memory_.InternalWritePage(page);
    return;
  }
  const int32_t bit = pageNo - firstFilePage_;
  if (bit >= fileAllocated_.BitCount() || !fileAllocated_.GetBit(bit)) NotReleased(21022);
  const int64_t offset = int64_t{bit} * kPageSize;
  if (file_->Seek(offset, kSeekBeginning) != offset)
    throw EVRXException("Cannot set stream position to %d. Position = %d, Size = %d",
                        {offset, file_->Position(), file_->GetSize()}, 21024);
  const int32_t written = file_->Write(page.Buffer(), kPageSize);
  if (written != kPageSize)
    throw StreamWriteError(offset, file_->GetSize(), kPageSize, written, 21021);
}

}  // namespace vrx
