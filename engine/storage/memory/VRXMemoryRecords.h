// Record storage of the process-wide databases: TVRXMemoryRecordManager
// keeps the records of an in-memory table in one array of slots;
// TVRXTemporaryRecordManager keeps the append-only records of a temporary
// (result) table in memory up to a limit and then in a private temporary
// file. Both hold records in the memory record layout, so reading one is a
// copy.
//
// TVRXMemoryEngineRecordManager is what the table data objects of both
// engines use beyond the record manager base: reads by record ID, record
// numbers and record positions.
//
// Memory comes from the engine's memory manager, so that its limit and its
// injected failures reach these arrays; a failed growth raises the memory
// manager's error and leaves the manager as it was.
//
// Not thread-safe: every call is made under the table's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/VRXStream.h"
#include "engine/storage/records/VRXRecordManager.h"

namespace vrx {

namespace os {
class FileSystem;
}

class TVRXMemoryEngineRecordManager : public TVRXBaseRecordManager {
 public:
  // Copies record `id` into `record` (up to the record size); false when
  // there is none.
  virtual bool FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record) = 0;
  // 1-based record numbers in storage order.
  virtual TVRXRecordID GetRecordIDByNumber(int64_t number) = 0;
  virtual int64_t GetRecordNumber(const TVRXRecordID& id) = 0;
  // Record positions for record bitmaps: one position per slot or sequence
  // number.
  virtual int64_t PositionLimit() const = 0;
  virtual int64_t RecordIDToPosition(const TVRXRecordID& id) const = 0;
  virtual TVRXRecordID PositionToRecordID(int64_t position) const = 0;
};

// Invariants (checked in debug builds after every change):
//  1. 0 <= RecordCount <= LastSlot + 1 <= Capacity, or everything 0 when
//     there is no slot array;
//  2. empty table <=> FirstSlot = LastSlot = 0 and RecordCount = 0;
//  3. a non-empty table has live slots at FirstSlot and LastSlot and none
//     outside them;
//  4. NoDeletions set => the live slots are exactly 0 .. RecordCount - 1.
class TVRXMemoryRecordManager final : public TVRXMemoryEngineRecordManager {
 public:
  static constexpr int32_t kDefaultGrowthStep = 1000;

  // "Invalid record size = 0" (21001) for a record size of 0 unless
  // `allowEmptyRecords` (the design-time switch).
  TVRXMemoryRecordManager(int32_t recordSize, int32_t growthStep, bool allowEmptyRecords = false);
  ~TVRXMemoryRecordManager() override;
  TVRXMemoryRecordManager(const TVRXMemoryRecordManager&) = delete;
  TVRXMemoryRecordManager& operator=(const TVRXMemoryRecordManager&) = delete;

  // Frees the arrays: the table is empty again.
  void EmptyRecords(int32_t sessionID) override;
  // The new slot is LastSlot + 1 (0 in an empty table); deleted slots are
  // never reused. Growing the arrays may raise the memory manager's errors
  // (nothing is changed then) or "Too many records for an in-memory table.
  // Slots = %d, Record size = %d" (21002) past the 32-bit range.
  bool InsertRecord(int32_t sessionID, std::span<const uint8_t> memoryRecord,
                    TVRXRecordID& recordID) override;
  // False for a slot outside FirstSlot..LastSlot or one holding no record.
  bool UpdateRecord(int32_t sessionID, std::span<const uint8_t> memoryRecord,
                    const TVRXRecordID& recordID) override;
  // False for an empty table, a slot outside FirstSlot..LastSlot or one
  // already deleted.
  bool DeleteRecord(int32_t sessionID, const TVRXRecordID& recordID) override;
  void ReadRecord(int32_t sessionID, TVRXReadRequest& request) override;
  int CompareRecordIDs(const TVRXRecordID& a, const TVRXRecordID& b) override;
  // 1 for a single record, else grows with the slot's distance from
  // FirstSlot across the span of slots in use.
  int64_t GetApproximateRecordNo(int32_t sessionID, const TVRXRecordID& recordID) override;

  bool FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record) override;
  // "Cannot set RecNo greater than RecordCount" (21003) outside 1..count.
  TVRXRecordID GetRecordIDByNumber(int64_t number) override;
  // -1 for a slot that holds no record.
  int64_t GetRecordNumber(const TVRXRecordID& id) override;
  int64_t PositionLimit() const override;
  int64_t RecordIDToPosition(const TVRXRecordID& id) const override;
  TVRXRecordID PositionToRecordID(int64_t position) const override;

  // The slot of the n-th live record (n from 1), -1 when n exceeds the
  // count; the ordinal of a live slot.
  int64_t SlotOfNumber(int64_t number) const;
  int64_t NumberOfSlot(int32_t slot) const;

  int32_t RecordSize() const { return recordSize_; }
  int32_t GrowthStep() const { return growthStep_; }
  int32_t Capacity() const { return capacity_; }
  int32_t FirstSlot() const { return firstSlot_; }
  int32_t LastSlot() const { return lastSlot_; }
  bool NoDeletions() const { return noDeletions_ != 0; }
  bool SlotUsed(int32_t slot) const;

 private:
  void Grow();
  // The next (prior) live slot after (before) `slot` within
  // FirstSlot..LastSlot; -1 when none.
  int32_t NextLive(int32_t slot) const;
  int32_t PriorLive(int32_t slot) const;
  void Deliver(int32_t slot, TVRXReadRequest& request) const;
  void CheckInvariants() const;

  int32_t recordSize_;
  int32_t growthStep_;
  uint8_t* slots_ = nullptr;
  int32_t capacity_ = 0;
  uint8_t* deletedBits_ = nullptr;
  int32_t firstSlot_ = 0;
  int32_t lastSlot_ = 0;
  uint8_t noDeletions_ = 255;
};

// The record identifier of a temporary record: its 0-based sequence number
// as a 48-bit little-endian integer in the 6 bytes (page part first).
TVRXRecordID TemporaryRecordID(int64_t sequence);
int64_t TemporarySequence(const TVRXRecordID& id);

// Records 0 .. MemoryCount - 1 live in the memory array; the rest in the
// file, the last WriteCount of them still in the write block.
//
// Invariants (checked in debug builds after every append):
//  1. MemoryCount <= MemoryCapacity, WriteCount <= BlockRecords;
//  2. RecordCount = MemoryCount + (records in the file) + WriteCount;
//  3. no file => WriteCount = 0 and RecordCount = MemoryCount.
class TVRXTemporaryRecordManager final : public TVRXMemoryEngineRecordManager {
 public:
  static constexpr int32_t kDefaultGrowthStep = 1000;
  static constexpr int32_t kDefaultBlockRecords = 10;

  // "Invalid record size = 0" (21004) for a record size of 0. `memoryLimit`
  // is the number of records that may stay in memory; `blockRecords` 0
  // means 1. The file is reached through `fileSystem` (outlives the
  // manager).
  TVRXTemporaryRecordManager(int32_t recordSize, int64_t memoryLimit, int32_t growthStep,
                             int32_t blockRecords, bool disableTempFiles,
                             os::FileSystem& fileSystem);
  ~TVRXTemporaryRecordManager() override;
  TVRXTemporaryRecordManager(const TVRXTemporaryRecordManager&) = delete;
  TVRXTemporaryRecordManager& operator=(const TVRXTemporaryRecordManager&) = delete;

  // Frees the memory array, empties the write block and frees the file.
  void EmptyRecords(int32_t sessionID) override;
  // Appends; the identifier is the old record count. A full write block
  // is flushed first; its failure raises "Error writing to stream" (21005)
  // or the seek error and appends nothing.
  bool InsertRecord(int32_t sessionID, std::span<const uint8_t> memoryRecord,
                    TVRXRecordID& recordID) override;
  // Records of a temporary table are never changed: false.
  bool UpdateRecord(int32_t sessionID, std::span<const uint8_t> memoryRecord,
                    const TVRXRecordID& recordID) override;
  bool DeleteRecord(int32_t sessionID, const TVRXRecordID& recordID) override;
  void ReadRecord(int32_t sessionID, TVRXReadRequest& request) override;
  int CompareRecordIDs(const TVRXRecordID& a, const TVRXRecordID& b) override;
  int64_t GetApproximateRecordNo(int32_t sessionID, const TVRXRecordID& recordID) override;

  // A read from the file that comes back short raises "Cannot read from
  // stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read =
  // %d" (21006).
  bool FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record) override;
  // Identifier n - 1 (0 for n below 2); "Cannot set RecNo greater than
  // RecordCount" (21007) past the count.
  TVRXRecordID GetRecordIDByNumber(int64_t number) override;
  int64_t GetRecordNumber(const TVRXRecordID& id) override;
  int64_t PositionLimit() const override { return recordCount_; }
  int64_t RecordIDToPosition(const TVRXRecordID& id) const override;
  TVRXRecordID PositionToRecordID(int64_t position) const override;

  // Takes back the last record appended: the undo of an append whose
  // index keys could not be stored. False when there is none.
  bool RemoveLastRecord();

  int32_t RecordSize() const { return recordSize_; }
  int64_t MemoryLimit() const { return memoryLimit_; }
  int32_t MemoryCount() const { return memoryCount_; }
  int32_t MemoryCapacity() const { return memoryCapacity_; }
  int32_t BlockRecords() const { return blockRecords_; }
  int32_t WriteCount() const { return writeCount_; }
  bool HasFile() const { return file_ != nullptr; }
  bool DisableTempFiles() const { return disableTempFiles_; }

 private:
  // Writes the write block to the file. "Invalid record count = %d. Limit
  // is %d" (21008) for a count above the block; "Cannot set stream position
  // to %d. Position = %d, Size = %d" (21009); "Error writing to stream"
  // (21005). The block stays as it was when writing fails.
  void FlushWriteBlock();
  void ReadFromFile(int64_t sequence, uint8_t* target);
  bool GrowMemory();
  void CheckInvariants() const;

  int32_t recordSize_;
  int64_t memoryLimit_;
  int32_t growthStep_;
  int32_t blockRecords_;
  bool disableTempFiles_;
  os::FileSystem& fileSystem_;
  uint8_t* memoryArray_ = nullptr;
  int32_t memoryCount_ = 0;
  int32_t memoryCapacity_ = 0;
  uint8_t* writeBlock_ = nullptr;
  int32_t writeCount_ = 0;
  std::unique_ptr<TVRXStream> file_;
  // Records in the file are never written again, so reads go through a
  // small cache of record groups (about 4 KiB each, direct-mapped by group
  // number): a walk in storage order reads each group once, a walk along
  // an index finds the groups it returns to.
  struct ReadGroup {
    int64_t group = -1;  // -1: empty
    int32_t count = 0;   // records held
  };
  void ReadGroupOf(int64_t fileRecord, ReadGroup& slot, uint8_t* data);
  int32_t groupRecords_ = 1;
  std::vector<ReadGroup> readGroups_;
  std::unique_ptr<uint8_t[]> readData_;
};

}  // namespace vrx
