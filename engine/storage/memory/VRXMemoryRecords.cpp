/*
 * Implements two record stores. The first is a slot array with a bit map of deleted slots, for
 * in-memory tables. The second is an append-only store for temporary tables: it fills a memory
 * array, then spills to a private temporary file through a one-block write buffer. In the slot
 * store a record ID's page part is the slot and its slot part is always 0. Deleted slots stay
 * marked and are never reused, so record numbers come from counting live bits once any deletion
 * has happened. In the temporary store the ID is a 48-bit sequence number, and file reads pass
 * through a direct-mapped cache of record groups. Every change advances a wrapping change counter.
 */
#include "engine/storage/memory/VRXMemoryRecords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXInvariant.h"
#include "engine/base/VRXMemory.h"
#include "engine/storage/memory/VRXTemporaryFile.h"

namespace vrx {

namespace {

// The change counter is only ever compared for equality: it goes round
// past the largest int32 instead of overflowing.
int32_t NextChange(int32_t counter) {
  // The add is done in uint32_t so it wraps instead of being signed overflow: for example,
  // 2147483647 becomes -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

// The number of zero bits (live slots) in each byte value.
constexpr std::array<uint8_t, 256> MakeBitCount() {
  // Built at compile time; for example, byte 0xF0 has four zero bits (slots 0..3 live), so its
  // entry is 4.
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int zeros = 0;
    for (int bit = 0; bit < 8; ++bit)
      if ((value & (1 << bit)) == 0) ++zeros;
    table[static_cast<size_t>(value)] = static_cast<uint8_t>(zeros);
  }
  return table;
}
// Used by SlotOfNumber and NumberOfSlot to count live slots a whole byte at a time.
constexpr std::array<uint8_t, 256> kBitCount = MakeBitCount();

// Every array of both managers is taken from and returned to this one memory manager.
TVRXMemoryManager& Memory() { return TVRXMemoryManager::Instance(); }

}  // namespace

// ================================================================= in-memory records

TVRXMemoryRecordManager::TVRXMemoryRecordManager(int32_t recordSize, int32_t growthStep,
                                                 bool allowEmptyRecords)
    : recordSize_(recordSize), growthStep_(growthStep > 0 ? growthStep : kDefaultGrowthStep) {
  // A negative size is always rejected; a zero size only passes when empty records are allowed,
  // and Grow then counts each slot as one byte.
  if (recordSize < 0 || (recordSize == 0 && !allowEmptyRecords))
    throw EVRXException("Invalid record size = %d", {recordSize}, 21001);
  memoryRecordSize_ = recordSize;
}

// FreeAndNil also clears the pointers; the temporary file is not involved here.
TVRXMemoryRecordManager::~TVRXMemoryRecordManager() {
  Memory().FreeAndNil(slots_);
  Memory().FreeAndNil(deletedBits_);
}

// A set bit in deletedBits_ means the slot holds no record (deleted or never filled), so live is a
// clear bit.
bool TVRXMemoryRecordManager::SlotUsed(int32_t slot) const {
  // Out-of-range slots and any slot of an empty table count as unused, so callers can pass
  // untrusted record IDs.
  if (slot < 0 || slot >= capacity_ || recordCount_ == 0) return false;
  return (deletedBits_[slot >> 3] & (1u << (slot & 7))) == 0;
}

// Setting noDeletions_ back to 255 lets record numbers map straight to slots again until the next
// deletion.
void TVRXMemoryRecordManager::EmptyRecords(int32_t) {
  Memory().FreeAndNil(slots_);
  Memory().FreeAndNil(deletedBits_);
  capacity_ = 0;
  recordCount_ = 0;
  firstSlot_ = lastSlot_ = 0;
  noDeletions_ = 255;
  changeCounter_ = NextChange(changeCounter_);
}

void TVRXMemoryRecordManager::Grow() {
  // Computed in 64 bits so the range check below sees the true sum: capacity 2147483000 plus step
  // 1000 exceeds int32 and raises 21002 instead of wrapping.
  const int64_t newCapacity = int64_t{capacity_} + growthStep_;
  // A zero record size is treated as one byte, so even empty records get a slot region of capacity
  // bytes.
  const int64_t slotBytes = newCapacity * std::max(recordSize_, 1);
  if (newCapacity > std::numeric_limits<int32_t>::max() ||
      slotBytes > std::numeric_limits<int32_t>::max())
    throw EVRXException("Too many records for an in-memory table. Slots = %d, Record size = %d",
                        {newCapacity, recordSize_}, 21002);
  // One bit per slot, rounded up: capacity 1000 needs 125 bytes, capacity 1005 needs 126.
  const int32_t oldBitBytes = (capacity_ + 7) / 8;
  const int32_t newBitBytes = static_cast<int32_t>((newCapacity + 7) / 8);
  // Both blocks grow before anything is counted as grown: a failure of the
  // second leaves the first merely larger than it needs to be.
  void* slots = slots_;
  Memory().ReallocMem(slots, static_cast<int32_t>(slotBytes), false);
  slots_ = static_cast<uint8_t*>(slots);
  void* bits = deletedBits_;
  Memory().ReallocMem(bits, newBitBytes, false);
  deletedBits_ = static_cast<uint8_t*>(bits);
  // New slots hold no record.
  std::memset(deletedBits_ + oldBitBytes, 0xFF, static_cast<size_t>(newBitBytes - oldBitBytes));
  // When the old capacity ended mid-byte, its high bits are set as well: old capacity 5 gives 0xFF
  // << 5, which marks slots 5..7 as free.
  if (capacity_ % 8 != 0) deletedBits_[oldBitBytes - 1] |= static_cast<uint8_t>(0xFF << (capacity_ % 8));
  // Capacity is only raised after both reallocations succeeded, so a failure leaves the old
  // capacity describing both arrays.
  capacity_ = static_cast<int32_t>(newCapacity);
}

bool TVRXMemoryRecordManager::InsertRecord(int32_t, std::span<const uint8_t> memoryRecord,
                                           TVRXRecordID& recordID) {
  // Slots are appended after lastSlot_, so deleted slots before it are never filled again; an
  // empty table restarts at slot 0.
  const int32_t slot = recordCount_ == 0 ? 0 : lastSlot_ + 1;
  // With lastSlot_ at the int32 limit, lastSlot_ + 1 cannot be formed, so this raises 21002 before
  // the slot is used.
  if (recordCount_ != 0 && lastSlot_ == std::numeric_limits<int32_t>::max())
    throw EVRXException("Too many records for an in-memory table. Slots = %d, Record size = %d",
                        {int64_t{lastSlot_} + 1, recordSize_}, 21002);
  while (slot >= capacity_) Grow();
  if (recordSize_ > 0) {
    uint8_t* target = slots_ + static_cast<size_t>(slot) * static_cast<size_t>(recordSize_);
    // A short input record is copied as far as it goes and the rest of the slot is zeroed; a
    // longer one is cut at the record size.
    const size_t n = std::min(memoryRecord.size(), static_cast<size_t>(recordSize_));
    std::memcpy(target, memoryRecord.data(), n);
    if (n < static_cast<size_t>(recordSize_)) std::memset(target + n, 0, recordSize_ - n);
  }
  // Clearing the bit marks the slot live; it happens only after the copy, so a failed Grow leaves
  // no half-inserted record.
  deletedBits_[slot >> 3] &= static_cast<uint8_t>(~(1u << (slot & 7)));
  if (recordCount_ == 0) firstSlot_ = slot;
  lastSlot_ = slot;
  ++recordCount_;
  changeCounter_ = NextChange(changeCounter_);
  // The page part carries the slot and the slot part is 0; other methods reject any ID whose slot
  // part is not 0.
  recordID = {slot, 0};
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

bool TVRXMemoryRecordManager::UpdateRecord(int32_t, std::span<const uint8_t> memoryRecord,
                                           const TVRXRecordID& recordID) {
  // An ID whose slot part is nonzero, or which falls outside firstSlot_..lastSlot_ or on a deleted
  // slot, is refused with false.
  const int32_t slot = recordID.PageNo;
  if (recordID.Slot != 0 || slot < firstSlot_ || slot > lastSlot_ || !SlotUsed(slot)) return false;
  if (recordSize_ > 0) {
    // Unlike InsertRecord, a short input is not zero-padded: bytes past the given span keep their
    // earlier contents.
    uint8_t* target = slots_ + static_cast<size_t>(slot) * static_cast<size_t>(recordSize_);
    std::memcpy(target, memoryRecord.data(),
                std::min(memoryRecord.size(), static_cast<size_t>(recordSize_)));
  }
  changeCounter_ = NextChange(changeCounter_);
  return true;
}

bool TVRXMemoryRecordManager::DeleteRecord(int32_t, const TVRXRecordID& recordID) {
  const int32_t slot = recordID.PageNo;
  if (recordCount_ == 0 || recordID.Slot != 0 || slot < firstSlot_ || slot > lastSlot_ ||
      !SlotUsed(slot))
    return false;
  // The record bytes stay in the array; only the bit is set, so the slot counts as deleted from
  // now on.
  deletedBits_[slot >> 3] |= static_cast<uint8_t>(1u << (slot & 7));
  --recordCount_;
  // Once any record is deleted, slot numbers and record numbers no longer match, so number lookups
  // switch to bit counting.
  noDeletions_ = 0;
  if (recordCount_ == 0) {
    firstSlot_ = lastSlot_ = 0;
  } else {
    // The bit is already set here, so NextLive and PriorLive skip the deleted slot; recordCount_
    // is still positive, so a live slot is found.
    if (slot == firstSlot_) firstSlot_ = NextLive(slot);
    if (slot == lastSlot_) lastSlot_ = PriorLive(slot);
  }
  changeCounter_ = NextChange(changeCounter_);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

// Starts no earlier than firstSlot_; a byte of all deleted slots is skipped whole when the scan is
// at its first bit, as for slot 16 when 16..23 are all deleted.
int32_t TVRXMemoryRecordManager::NextLive(int32_t slot) const {
  if (recordCount_ == 0) return -1;
  int32_t s = std::max(slot + 1, firstSlot_);
  while (s <= lastSlot_) {
    const uint8_t byte = deletedBits_[s >> 3];
    if (byte == 0xFF && (s & 7) == 0) {
      s += 8;
      continue;
    }
    if ((byte & (1u << (s & 7))) == 0) return s;
    ++s;
  }
  return -1;
}

// The mirror of NextLive: it scans down from slot - 1, skipping a fully deleted byte when the scan
// is at its bit 7.
int32_t TVRXMemoryRecordManager::PriorLive(int32_t slot) const {
  if (recordCount_ == 0) return -1;
  int32_t s = std::min(slot - 1, lastSlot_);
  while (s >= firstSlot_) {
    const uint8_t byte = deletedBits_[s >> 3];
    if (byte == 0xFF && (s & 7) == 7) {
      s -= 8;
      continue;
    }
    if ((byte & (1u << (s & 7))) == 0) return s;
    --s;
  }
  return -1;
}

// Copies at most the smaller of the caller's buffer and the record size, and leaves the request
// positioned on the slot with both edge flags cleared.
void TVRXMemoryRecordManager::Deliver(int32_t slot, TVRXReadRequest& request) const {
  if (!request.record.empty() && recordSize_ > 0) {
    const size_t n = std::min(request.record.size(), static_cast<size_t>(recordSize_));
    std::memcpy(request.record.data(),
                slots_ + static_cast<size_t>(slot) * static_cast<size_t>(recordSize_), n);
  }
  request.recordID = {slot, 0};
  request.beforeFirst = false;
  request.afterLast = false;
  request.result = TVRXReadRequest::kFound;
}

// An empty table answers kNoneAfter whatever the mode or position of the request.
void TVRXMemoryRecordManager::ReadRecord(int32_t, TVRXReadRequest& request) {
  if (recordCount_ == 0) {
    request.result = TVRXReadRequest::kNoneAfter;
    return;
  }
  // From before the first record only kNext finds one; kPrior reports kNoneBefore and any other
  // mode kNotFound.
  if (request.beforeFirst) {
    if (request.mode == TVRXReadRequest::kNext)
      Deliver(firstSlot_, request);
    else
      request.result = request.mode == TVRXReadRequest::kPrior ? TVRXReadRequest::kNoneBefore
                                                                : TVRXReadRequest::kNotFound;
    return;
  }
  // From after the last record only kPrior finds one, mirroring the before-first case.
  if (request.afterLast) {
    if (request.mode == TVRXReadRequest::kPrior)
      Deliver(lastSlot_, request);
    else
      request.result = request.mode == TVRXReadRequest::kNext ? TVRXReadRequest::kNoneAfter
                                                               : TVRXReadRequest::kNotFound;
    return;
  }
  const TVRXRecordID at = request.recordID;
  // kCurrent rereads the slot as it stands and is kNotFound when that record was deleted.
  if (request.mode == TVRXReadRequest::kCurrent) {
    request.result = TVRXReadRequest::kNotFound;
    if (at.Slot == 0 && SlotUsed(at.PageNo)) Deliver(at.PageNo, request);
    return;
  }
  const bool forward = request.mode == TVRXReadRequest::kNext;
  // A position outside the slots (a record ID of another table) steps
  // from the nearer end.
  const int32_t from = at.Slot != 0 ? (forward ? std::numeric_limits<int32_t>::max() : -1) : at.PageNo;
  // Stepping skips deleted slots; -1 means no live slot lies beyond the position in that
  // direction.
  const int32_t slot = forward ? NextLive(from) : PriorLive(from);
  if (slot < 0) {
    request.result = forward ? TVRXReadRequest::kNoneAfter : TVRXReadRequest::kNoneBefore;
    return;
  }
  Deliver(slot, request);
}

int TVRXMemoryRecordManager::CompareRecordIDs(const TVRXRecordID& a, const TVRXRecordID& b) {
  return vrx::CompareRecordIDs(a, b);
}

// Estimates by linear interpolation over the occupied slot span. With firstSlot 10, lastSlot 110
// and 51 records, slot 60 gives 1 + 50 * 50 / 100 = 26.
int64_t TVRXMemoryRecordManager::GetApproximateRecordNo(int32_t, const TVRXRecordID& recordID) {
  if (recordCount_ <= 1) return 1;
  const int64_t span = int64_t{lastSlot_} - firstSlot_;
  // Clamping keeps slots outside the bounds at record 1 or recordCount_.
  const int64_t distance = std::clamp<int64_t>(int64_t{recordID.PageNo} - firstSlot_, 0, span);
  if (span == 0) return 1;
  return 1 + distance * (recordCount_ - 1) / span;
}

// Checks only the slot, not the bounds; the copy is cut at the shorter of buffer and record size.
bool TVRXMemoryRecordManager::FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record) {
  if (id.Slot != 0 || !SlotUsed(id.PageNo)) return false;
  if (recordSize_ > 0) {
    std::memcpy(record.data(),
                slots_ + static_cast<size_t>(id.PageNo) * static_cast<size_t>(recordSize_),
                std::min(record.size(), static_cast<size_t>(recordSize_)));
  }
  return true;
}

// Without deletions the n-th record is slot n - 1. Otherwise whole bytes are skipped by their live
// count: with 5 live in byte 0, number 7 is the second live bit of the next byte.
int64_t TVRXMemoryRecordManager::SlotOfNumber(int64_t number) const {
  if (number < 1 || number > recordCount_) return -1;
  if (noDeletions_ != 0) return number - 1;
  int64_t remaining = number;
  // The scan starts at the byte of firstSlot_; any lower slots in that byte are deleted, so they
  // add nothing to the count.
  const int32_t lastByte = lastSlot_ >> 3;
  for (int32_t b = firstSlot_ >> 3; b <= lastByte; ++b) {
    const uint8_t byte = deletedBits_[b];
    const int live = kBitCount[byte];
    if (remaining > live) {
      remaining -= live;
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if ((byte & (1u << bit)) == 0 && --remaining == 0) return int64_t{b} * 8 + bit;
    }
  }
  return -1;
}

// Counts the live slots in the bytes before the slot's byte, then the live bits in its byte up to
// and including the slot itself.
int64_t TVRXMemoryRecordManager::NumberOfSlot(int32_t slot) const {
  if (!SlotUsed(slot)) return -1;
  if (noDeletions_ != 0) return int64_t{slot} + 1;
  int64_t count = 0;
  const int32_t lastByte = slot >> 3;
  for (int32_t b = 0; b < lastByte; ++b) count += kBitCount[deletedBits_[b]];
  const uint8_t byte = deletedBits_[lastByte];
  for (int bit = 0; bit <= (slot & 7); ++bit)
    if ((byte & (1u << bit)) == 0) ++count;
  return count;
}

// Numbers outside 1..recordCount_ give -1 from SlotOfNumber, which becomes error 21003.
TVRXRecordID TVRXMemoryRecordManager::GetRecordIDByNumber(int64_t number) {
  const int64_t slot = SlotOfNumber(number);
  if (slot < 0) throw EVRXException("Cannot set RecNo greater than RecordCount", 21003);
  return {static_cast<int32_t>(slot), 0};
}

int64_t TVRXMemoryRecordManager::GetRecordNumber(const TVRXRecordID& id) {
  if (id.Slot != 0) return -1;
  return NumberOfSlot(id.PageNo);
}

// Positions are slots, so the limit covers deleted slots too: one past lastSlot_, or 0 for an
// empty table.
int64_t TVRXMemoryRecordManager::PositionLimit() const {
  return recordCount_ == 0 ? 0 : int64_t{lastSlot_} + 1;
}

int64_t TVRXMemoryRecordManager::RecordIDToPosition(const TVRXRecordID& id) const {
  return id.PageNo < 0 || id.Slot != 0 ? -1 : id.PageNo;
}

// Any slot that fits int32 is accepted; whether it holds a record is not checked here.
TVRXRecordID TVRXMemoryRecordManager::PositionToRecordID(int64_t position) const {
  if (position < 0 || position > std::numeric_limits<int32_t>::max())
    throw EVRXException("Invalid record position %d", {position}, 21010);
  return {static_cast<int32_t>(position), 0};
}

void TVRXMemoryRecordManager::CheckInvariants() const {
  constexpr const char* kUnit = "TVRXMemoryRecordManager";
  // Record count can never exceed the number of slots up to lastSlot_.
  CheckInvariant(recordCount_ >= 0 && recordCount_ <= (capacity_ == 0 ? 0 : int64_t{lastSlot_} + 1),
                 kUnit, "record count outside the slots");
  CheckInvariant(lastSlot_ < std::max(capacity_, 1), kUnit, "last slot beyond the capacity");
  if (recordCount_ == 0) {
    CheckInvariant(firstSlot_ == 0 && lastSlot_ == 0, kUnit, "an empty table keeps slot bounds");
    return;
  }
  CheckInvariant(SlotUsed(firstSlot_) && SlotUsed(lastSlot_), kUnit, "a bound slot holds no record");
  // Without deletions, live slots must be exactly 0..recordCount_ - 1, which SlotOfNumber and
  // NumberOfSlot rely on.
  if (noDeletions_ != 0)
    CheckInvariant(firstSlot_ == 0 && int64_t{lastSlot_} + 1 == recordCount_, kUnit,
                   "slots out of step without a deletion");
}

// ================================================================= temporary records

TVRXRecordID TemporaryRecordID(int64_t sequence) {
  TVRXRecordID id;
  // The low 32 bits go to the page part and the next 16 bits to the slot part: sequence
  // 0x100000005 gives page part 5 and slot part 1.
  id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(sequence & 0xFFFFFFFF));
  id.Slot = static_cast<uint16_t>((sequence >> 32) & 0xFFFF);
  return id;
}

int64_t TemporarySequence(const TVRXRecordID& id) {
  // The page part is widened as unsigned so a page part of -1 reads back as 4294967295 rather than
  // as a negative number.
  return static_cast<int64_t>(static_cast<uint32_t>(id.PageNo)) | (int64_t{id.Slot} << 32);
}

namespace {
// Reads of flushed records go through kReadGroups groups of about
// kReadGroupBytes (1 MiB in all).
constexpr int32_t kReadGroupBytes = 4096;
// 256 groups of 4096 bytes make about 1 MiB of cached file data per manager.
constexpr int32_t kReadGroups = 256;
}  // namespace

TVRXTemporaryRecordManager::TVRXTemporaryRecordManager(int32_t recordSize, int64_t memoryLimit,
                                                       int32_t growthStep, int32_t blockRecords,
                                                       bool disableTempFiles,
                                                       os::FileSystem& fileSystem)
    : recordSize_(recordSize),
      memoryLimit_(std::max<int64_t>(memoryLimit, 0)),
      growthStep_(growthStep > 0 ? growthStep : kDefaultGrowthStep),
      blockRecords_(blockRecords > 0 ? blockRecords : 1),
      disableTempFiles_(disableTempFiles),
      fileSystem_(fileSystem) {
  // A zero or negative record size is refused, since every offset below is a multiple of it.
  if (recordSize <= 0) throw EVRXException("Invalid record size = %d", {recordSize}, 21004);
  memoryRecordSize_ = recordSize;
  // Caps the write block so its byte size fits int32: record size 1000000 with 10000 block records
  // drops to 2147 records.
  if (int64_t{blockRecords_} * recordSize_ > std::numeric_limits<int32_t>::max())
    blockRecords_ = std::max(1, std::numeric_limits<int32_t>::max() / recordSize_);
}

TVRXTemporaryRecordManager::~TVRXTemporaryRecordManager() {
  Memory().FreeAndNil(memoryArray_);
  Memory().FreeAndNil(writeBlock_);
}

// Clearing readGroups_ makes the next file read rebuild the cache from scratch.
void TVRXTemporaryRecordManager::EmptyRecords(int32_t) {
  Memory().FreeAndNil(memoryArray_);
  Memory().FreeAndNil(writeBlock_);
  memoryCount_ = memoryCapacity_ = 0;
  writeCount_ = 0;
  file_.reset();
  readGroups_.clear();
  readData_.reset();
  recordCount_ = 0;
  changeCounter_ = NextChange(changeCounter_);
}

// With files allowed, growth stops at memoryLimit_ and false sends the record to the file. Without
// files there is no limit, and only the 32-bit range can stop growth.
bool TVRXTemporaryRecordManager::GrowMemory() {
  int64_t newCapacity = int64_t{memoryCapacity_} + growthStep_;
  if (!disableTempFiles_) {
    // A memory limit of 0 therefore puts every record straight into the file.
    if (memoryCapacity_ >= memoryLimit_) return false;
    newCapacity = std::min(newCapacity, memoryLimit_);
  }
  const int64_t bytes = newCapacity * recordSize_;
  if (newCapacity > std::numeric_limits<int32_t>::max() ||
      bytes > std::numeric_limits<int32_t>::max()) {
    // The memory array cannot address more: the file takes the rest, or,
    // without files, the table is full.
    if (!disableTempFiles_) return false;
    throw EVRXException("Too many records for an in-memory table. Slots = %d, Record size = %d",
                        {newCapacity, recordSize_}, 21002);
  }
  void* block = memoryArray_;
  Memory().ReallocMem(block, static_cast<int32_t>(bytes), false);
  memoryArray_ = static_cast<uint8_t*>(block);
  memoryCapacity_ = static_cast<int32_t>(newCapacity);
  return true;
}

bool TVRXTemporaryRecordManager::InsertRecord(int32_t, std::span<const uint8_t> memoryRecord,
                                              TVRXRecordID& recordID) {
  const size_t n = std::min(memoryRecord.size(), static_cast<size_t>(recordSize_));
  uint8_t* target = nullptr;
  // Records go to memory only while the file has none: the file holds the
  // records after the memory array, in order.
  if (file_ == nullptr && (memoryCount_ < memoryCapacity_ || GrowMemory())) {
    target = memoryArray_ + static_cast<size_t>(memoryCount_) * static_cast<size_t>(recordSize_);
    std::memcpy(target, memoryRecord.data(), n);
    if (n < static_cast<size_t>(recordSize_)) std::memset(target + n, 0, recordSize_ - n);
    ++memoryCount_;
  } else {
    if (writeBlock_ == nullptr)
      writeBlock_ = static_cast<uint8_t*>(Memory().GetMem(blockRecords_ * recordSize_, false));
    if (file_ == nullptr) file_ = CreatePrivateTemporaryFile(fileSystem_);
    // A full block is flushed before the new record is counted, so FlushWriteBlock's offset still
    // excludes it.
    if (writeCount_ >= blockRecords_) FlushWriteBlock();
    target = writeBlock_ + static_cast<size_t>(writeCount_) * static_cast<size_t>(recordSize_);
    std::memcpy(target, memoryRecord.data(), n);
    if (n < static_cast<size_t>(recordSize_)) std::memset(target + n, 0, recordSize_ - n);
    ++writeCount_;
  }
  // The identifier is the sequence number before the increment, so IDs run 0, 1, 2 in insertion
  // order.
  recordID = TemporaryRecordID(recordCount_);
  ++recordCount_;
  changeCounter_ = NextChange(changeCounter_);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

// The last record is always in the write block if the block holds any; otherwise it is in memory
// when no file exists, else at the end of the file.
bool TVRXTemporaryRecordManager::RemoveLastRecord() {
  if (recordCount_ == 0) return false;
  if (writeCount_ > 0) {
    --writeCount_;
  } else if (file_ == nullptr && memoryCount_ == recordCount_) {
    --memoryCount_;
  } else {
    // The last record is flushed already: the file simply ends earlier.
    const int64_t fileRecords = recordCount_ - memoryCount_ - 1;
    file_->SetSize(fileRecords * recordSize_);
    // A cached group may hold the record taken back.
    for (ReadGroup& slot : readGroups_)
      if (slot.group >= 0 && (slot.group + 1) * groupRecords_ > fileRecords) slot.group = -1;
  }
  --recordCount_;
  changeCounter_ = NextChange(changeCounter_);
  return true;
}

void TVRXTemporaryRecordManager::FlushWriteBlock() {
  if (writeCount_ > blockRecords_)
    throw EVRXException("Invalid record count = %d. Limit is %d", {writeCount_, blockRecords_},
                        21008);
  if (writeCount_ == 0) return;
  // The block's records follow everything already flushed, so its offset counts the file records
  // before it.
  const int64_t offset = (recordCount_ - memoryCount_ - writeCount_) * int64_t{recordSize_};
  if (file_->Seek(offset, kSeekBeginning) != offset)
    throw EVRXException("Cannot set stream position to %d. Position = %d, Size = %d",
                        {offset, file_->Position(), file_->GetSize()}, 21009);
  const int32_t bytes = writeCount_ * recordSize_;
  if (file_->Write(writeBlock_, bytes) != bytes)
    throw EVRXException("Error writing to stream", 21005);
  // The count is cleared only after a full write, so a failed flush leaves the block to be written
  // again.
  writeCount_ = 0;
}

void TVRXTemporaryRecordManager::ReadGroupOf(int64_t fileRecord, ReadGroup& slot, uint8_t* data) {
  // Only records already written count; those still in the write block are not in the file yet.
  const int64_t flushedInFile = recordCount_ - writeCount_ - memoryCount_;
  const int64_t group = fileRecord / groupRecords_;
  const int64_t first = group * groupRecords_;
  // The last group may be short: with 40 per group and 95 flushed, group 2 reads records 80..94, a
  // count of 15.
  const auto count = static_cast<int32_t>(std::min<int64_t>(groupRecords_, flushedInFile - first));
  const int64_t offset = first * recordSize_;
  // The slot is marked empty before any I/O, so a failed seek or read never leaves it naming a
  // group it does not hold.
  slot.group = -1;
  if (file_->Seek(offset, kSeekBeginning) != offset)
    throw EVRXException("Cannot set stream position to %d. Position = %d, Size = %d",
                        {offset, file_->Position(), file_->GetSize()}, 21011);
  const int32_t bytes = count * recordSize_;
  const int32_t read = file_->Read(data, bytes);
  if (read != bytes) throw StreamReadError(offset, file_->GetSize(), bytes, read, 21006);
  slot.group = group;
  slot.count = count;
}

void TVRXTemporaryRecordManager::ReadFromFile(int64_t sequence, uint8_t* target) {
  if (readGroups_.empty()) {
    // The cache is sized on first use. A record size of 100 gives 40 records per group and 256 *
    // 40 * 100 bytes of data.
    groupRecords_ = std::max(1, kReadGroupBytes / recordSize_);
    readGroups_.resize(kReadGroups);
    readData_ = std::make_unique<uint8_t[]>(static_cast<size_t>(kReadGroups) * groupRecords_ *
                                            recordSize_);
  }
  const int64_t fileRecord = sequence - memoryCount_;
  const int64_t group = fileRecord / groupRecords_;
  // Direct-mapped: groups 10 and 266 share entry 10 and evict each other.
  const auto index = static_cast<size_t>(group % kReadGroups);
  ReadGroup& slot = readGroups_[index];
  uint8_t* data = readData_.get() + index * static_cast<size_t>(groupRecords_) * recordSize_;
  const auto inGroup = static_cast<int32_t>(fileRecord - group * groupRecords_);
  // A group read while its last records were still in the write block
  // holds fewer records: read again.
  if (slot.group != group || inGroup >= slot.count) ReadGroupOf(fileRecord, slot, data);
  std::memcpy(target, data + static_cast<size_t>(inGroup) * recordSize_,
              static_cast<size_t>(recordSize_));
}

bool TVRXTemporaryRecordManager::FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record) {
  const int64_t n = TemporarySequence(id);
  if (n < 0 || n >= recordCount_) return false;
  const size_t size = std::min(record.size(), static_cast<size_t>(recordSize_));
  // Records below memoryCount_ are in the memory array, those from recordCount_ - writeCount_ on
  // are in the write block, and the ones between are read from the file.
  if (n < memoryCount_) {
    std::memcpy(record.data(), memoryArray_ + static_cast<size_t>(n) * recordSize_, size);
    return true;
  }
  const int64_t firstUnflushed = recordCount_ - writeCount_;
  if (n >= firstUnflushed) {
    std::memcpy(record.data(), writeBlock_ + static_cast<size_t>(n - firstUnflushed) * recordSize_,
                size);
    return true;
  }
  // ReadFromFile always copies a whole record, so a smaller buffer is filled through a temporary
  // full-size copy.
  if (size == static_cast<size_t>(recordSize_)) {
    ReadFromFile(n, record.data());
  } else {
    std::unique_ptr<uint8_t[]> whole = std::make_unique<uint8_t[]>(static_cast<size_t>(recordSize_));
    ReadFromFile(n, whole.get());
    std::memcpy(record.data(), whole.get(), size);
  }
  return true;
}

// Positions are sequence numbers, so stepping is plain arithmetic with no gaps to skip.
void TVRXTemporaryRecordManager::ReadRecord(int32_t, TVRXReadRequest& request) {
  if (recordCount_ == 0) {
    request.result = TVRXReadRequest::kNoneAfter;
    return;
  }
  int64_t target = -1;
  if (request.beforeFirst) {
    if (request.mode != TVRXReadRequest::kNext) {
      request.result = request.mode == TVRXReadRequest::kPrior ? TVRXReadRequest::kNoneBefore
                                                                : TVRXReadRequest::kNotFound;
      return;
    }
    target = 0;
  } else if (request.afterLast) {
    if (request.mode != TVRXReadRequest::kPrior) {
      request.result = request.mode == TVRXReadRequest::kNext ? TVRXReadRequest::kNoneAfter
                                                               : TVRXReadRequest::kNotFound;
      return;
    }
    target = recordCount_ - 1;
  } else {
    const int64_t at = TemporarySequence(request.recordID);
    if (request.mode == TVRXReadRequest::kCurrent) {
      target = at;
      if (target >= recordCount_) {
        request.result = TVRXReadRequest::kNotFound;
        return;
      }
    } else if (request.mode == TVRXReadRequest::kNext) {
      target = at + 1;
      if (target >= recordCount_) {
        request.result = TVRXReadRequest::kNoneAfter;
        return;
      }
    } else {
      // An ID past the end steps back to the last record: with 10 records, position 15 gives
      // record 9.
      target = std::min(at, recordCount_) - 1;
      if (target < 0) {
        request.result = TVRXReadRequest::kNoneBefore;
        return;
      }
    }
  }
  // An empty record buffer only moves the position; a failed fetch of an in-range record raises
  // 21012.
  if (!request.record.empty() && !FetchRecord(TemporaryRecordID(target), request.record))
    throw EVRXException("Error retreiving record", 21012);
  request.recordID = TemporaryRecordID(target);
  request.beforeFirst = false;
  request.afterLast = false;
  request.result = TVRXReadRequest::kFound;
}

bool TVRXTemporaryRecordManager::UpdateRecord(int32_t, std::span<const uint8_t>,
                                              const TVRXRecordID&) {
  return false;
}

bool TVRXTemporaryRecordManager::DeleteRecord(int32_t, const TVRXRecordID&) { return false; }

// IDs order by sequence number, which is insertion order.
int TVRXTemporaryRecordManager::CompareRecordIDs(const TVRXRecordID& a, const TVRXRecordID& b) {
  const int64_t left = TemporarySequence(a);
  const int64_t right = TemporarySequence(b);
  return left < right ? -1 : (left > right ? 1 : 0);
}

int64_t TVRXTemporaryRecordManager::GetApproximateRecordNo(int32_t, const TVRXRecordID& recordID) {
  // Exact here, since sequence n is always record n + 1.
  return TemporarySequence(recordID) + 1;
}

TVRXRecordID TVRXTemporaryRecordManager::GetRecordIDByNumber(int64_t number) {
  if (number > recordCount_)
    throw EVRXException("Cannot set RecNo greater than RecordCount", 21007);
  // Numbers below 2, including 0 and negatives, all give the first record.
  return TemporaryRecordID(number < 2 ? 0 : number - 1);
}

int64_t TVRXTemporaryRecordManager::GetRecordNumber(const TVRXRecordID& id) {
  const int64_t n = TemporarySequence(id);
  // The record number is the sequence plus 1, or -1 for an ID past the end.
  return n < recordCount_ ? n + 1 : -1;
}

int64_t TVRXTemporaryRecordManager::RecordIDToPosition(const TVRXRecordID& id) const {
  return TemporarySequence(id);
}

// Positions are limited to the 48 bits that a record ID can carry.
TVRXRecordID TVRXTemporaryRecordManager::PositionToRecordID(int64_t position) const {
  if (position < 0 || position >= (int64_t{1} << 48))
    throw EVRXException("Invalid record position %d", {position}, 21010);
  return TemporaryRecordID(position);
}

void TVRXTemporaryRecordManager::CheckInvariants() const {
  constexpr const char* kUnit = "TVRXTemporaryRecordManager";
  CheckInvariant(memoryCount_ <= memoryCapacity_ && writeCount_ <= blockRecords_, kUnit,
                 "counts beyond their arrays");
  // Memory and the write block together can never hold more records than the count; the rest are
  // in the file.
  CheckInvariant(recordCount_ >= int64_t{memoryCount_} + writeCount_, kUnit,
                 "fewer records than memory and block hold");
  if (file_ == nullptr)
    CheckInvariant(writeCount_ == 0 && recordCount_ == memoryCount_, kUnit,
                   "records outside memory without a file");
}

}  // namespace vrx
