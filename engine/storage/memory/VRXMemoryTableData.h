// Table data objects of the process-wide databases: TVRXMemoryTableData (a
// table of the in-memory database "MEMORY") and TVRXTemporaryTableData (a
// result table of the temporary database "TEMP"). They reuse what disk
// tables use (field, index and constraint managers, B-tree indexes, the
// navigation of the base) and differ in where records, index pages and
// BLOB values live: TVRXMemoryEngineTableData holds what both share.
//
// Lifecycle: the database creates the object for a name; CreateTable makes
// the managers and the object holds them until the table is deleted, when
// the database frees the object (TVRXProcessDatabaseData::DropTableData).
// Cursors register and leave without opening or closing anything.
//
// Changes: records live in memory (or a temporary table's spill file) and
// are not part of a session's transaction; index pages are committed with
// every change, so that a rollback never leaves an index that disagrees
// with the records.
//
// Temporary tables are append-only: updates and deletes are refused.
//
// Invariants: created <=> the managers exist (debug builds check it at the
// end of the record writes); every index holds one key per record, which a
// record write that fails keeps by taking back what it had done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/VRXStream.h"
#include "engine/storage/btree/VRXBTreeIndex.h"
#include "engine/storage/memory/VRXMemoryBlobs.h"
#include "engine/storage/catalog/VRXDatabaseData.h"
#include "engine/storage/memory/VRXMemoryPages.h"
#include "engine/storage/memory/VRXMemoryRecords.h"
#include "engine/storage/tables/VRXTableData.h"

namespace vrx {

class TVRXMemoryEngineTableData : public TVRXBaseTableData, public TVRXIndexRecordSource {
 public:
  TVRXMemoryEngineTableData(std::string tableName, TVRXDatabaseData& database);
  ~TVRXMemoryEngineTableData() override;

  void SetFieldDefs(TVRXFieldDefs& defs) override;
  void SetConstraintDefs(TVRXConstraintDefs& defs) override;
  // The index pages are committed whatever the transaction state (see
  // above); a rollback has nothing to undo.
  void Commit(int32_t sessionID, bool inTransaction) override;
  void Rollback(int32_t sessionID, bool inTransaction) override;
  void Rollback(int32_t sessionID) override;
  // "Error creating table - no fields were specified" (20128) without
  // fields; "Cannot create table '%s'. Table exists" (21030) when the
  // object holds a table already. A failure leaves the object without a
  // table.
  void CreateTable(TVRXTableCursor& cursor, TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                   TVRXConstraintDefs& constraints) override;
  // "Cannot delete table '%s'. Table is open by another dataset" (20017)
  // while cursors have it open, unless forced; forced, the table goes when
  // the last cursor leaves. Otherwise the table goes now and the database
  // frees this object: the caller must not use it afterwards.
  void DeleteTable(TVRXTableCursor* cursor, bool force) override;
  void EmptyTable(TVRXTableCursor* cursor) override;
  const TVRXIndexDef& AddIndex(const TVRXIndexDef& definition, TVRXTableCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TVRXTableCursor* cursor) override;
  int64_t GetPositionLimit(int32_t sessionID) override;
  int64_t RecordIDToPosition(const TVRXRecordID& id) override;
  TVRXRecordID PositionToRecordID(int64_t position) override;
  bool InsertRecord(TVRXTableCursor& cursor) override;
  TVRXRecordID GetRecordIDByNumber(TVRXTableCursor& cursor, int64_t number) override;
  int64_t GetRecordNumber(TVRXTableCursor& cursor) override;
  int64_t GetTotalRecordCount(TVRXTableCursor& cursor) override;
  int64_t GetSequenceLastValue(int32_t fieldNo, TVRXSequenceSession& session) override;
  int32_t BitmapRecordsPerPage() const override { return 1; }
  bool DropPending() const override { return dropPending_; }

  TVRXBTreeRecordIndex& RecordIndex(int32_t indexID) override;
  void StepStorageOrder(int32_t sessionID, TVRXReadRequest& request) override;
  bool FetchRecord(int32_t sessionID, const TVRXRecordID& id, std::span<uint8_t> record) override;

  // TVRXIndexRecordSource
  bool ReadRecord(int32_t sessionID, const TVRXRecordID& id, std::span<uint8_t> record) override;
  void ForEachRecord(int32_t sessionID,
                     const std::function<void(const TVRXRecordID& id,
                                              std::span<const uint8_t> record)>& visit) override;

  // The page manager of the table's indexes (null before CreateTable).
  virtual TVRXPageManager* IndexPages() const = 0;
  // "Pointer is nil" (21032) before CreateTable.
  TVRXPageManager& PageManager() const override;
  TVRXMemoryEngineRecordManager* EngineRecords() const { return engineRecords_; }

 protected:
  // The BLOB values of a record write, before the record is stored and
  // after it was (`stored`: the record as it was before an update; empty
  // for an insert). Nothing by default.
  virtual void PrepareBlobs(std::span<uint8_t>, std::span<const uint8_t>) {}
  virtual void CommitBlobs(std::span<const uint8_t>, std::span<const uint8_t>) {}
  // Makes the page manager for a new table.
  virtual void MakePageManager() = 0;
  virtual void FreePageManager() = 0;
  // What a variant keeps beside the managers (a BLOB stream).
  virtual void FreeExtras() {}
  // Undoes an append whose keys could not all be stored.
  virtual void TakeBackInsert(const TVRXRecordID& id) = 0;
  // Frees the managers, the index factory and the page manager.
  void FreeTable();
  // Removes the keys of `record` from every index that holds them.
  void RemoveKeysQuietly(int32_t sessionID, std::span<const uint8_t> record,
                         const TVRXRecordID& id);
  void CheckInvariants() const;

  TVRXMemoryEngineRecordManager* engineRecords_ = nullptr;  // the record manager, typed
  std::unique_ptr<TVRXBTreeIndexFactory> indexFactory_;
  bool dropPending_ = false;
};

class TVRXMemoryTableData final : public TVRXMemoryEngineTableData {
 public:
  TVRXMemoryTableData(std::string tableName, TVRXDatabaseData& database,
                      int32_t growthStep = TVRXMemoryRecordManager::kDefaultGrowthStep);
  ~TVRXMemoryTableData() override;

  void CreateRecordManager() override;
  void EmptyTable(TVRXTableCursor* cursor) override;
  // A BLOB value of a record buffer is a block of its own until a record
  // write stores it (VRXMemoryBlobs.h); an empty value makes the field
  // NULL.
  void WriteBlobToRecord(std::span<uint8_t> record, int32_t fieldNo, TVRXStream& data,
                         int64_t storedSize, int64_t blockCount, int64_t uncompressedSize) override;
  void FreeBlobField(std::span<uint8_t> record, int32_t fieldNo) override;
  TVRXBlobStreamData CreateBlobStream(int32_t sessionID, std::span<const uint8_t> record,
                                      int32_t fieldNo) override;
  // Index keys first, then the slot; the cursor's bitmap follows.
  bool UpdateRecord(TVRXTableCursor& cursor) override;
  // The cursor moves to the next record in its order, else the prior one,
  // else before the first.
  bool DeleteRecord(TVRXTableCursor& cursor) override;

  TVRXPageManager* IndexPages() const override { return pages_.get(); }
  TVRXMemoryRecordManager* MemoryRecords() const { return memoryRecords_; }
  TVRXMemoryPageManager* MemoryPages() const { return pages_.get(); }
  TVRXMemoryBlobStore* Blobs() const { return blobs_.get(); }
  int32_t GrowthStep() const { return growthStep_; }

 protected:
  void MakePageManager() override;
  void FreePageManager() override;
  void FreeExtras() override { blobs_.reset(); }
  void TakeBackInsert(const TVRXRecordID& id) override;
  void PrepareBlobs(std::span<uint8_t> record, std::span<const uint8_t> stored) override;
  void CommitBlobs(std::span<const uint8_t> record, std::span<const uint8_t> stored) override;

 private:
  int32_t growthStep_;
  std::unique_ptr<TVRXMemoryBlobStore> blobs_;
  std::unique_ptr<TVRXMemoryPageManager> pages_;
  TVRXMemoryRecordManager* memoryRecords_ = nullptr;
};

// The memory a temporary table may keep in memory, a tenth of which holds
// records and a tenth index pages: what the memory manager says is
// available when the table is created, unless a budget was set. Tests and
// benchmarks set a small budget to make tables spill; 0 restores the
// default. Process-wide.
void SetTemporaryMemoryBudget(int64_t bytes);
int64_t TemporaryMemoryBudget();

class TVRXTemporaryTableData final : public TVRXMemoryEngineTableData {
 public:
  TVRXTemporaryTableData(std::string tableName, TVRXDatabaseData& database,
                         int32_t growthStep = TVRXTemporaryRecordManager::kDefaultGrowthStep,
                         int32_t blockRecords = TVRXTemporaryRecordManager::kDefaultBlockRecords);
  ~TVRXTemporaryTableData() override;

  void CreateRecordManager() override;
  void EmptyTable(TVRXTableCursor* cursor) override;
  // Refused: a temporary table's records are never changed (false).
  bool UpdateRecord(TVRXTableCursor& cursor) override;
  bool DeleteRecord(TVRXTableCursor& cursor) override;
  bool AppendOnly() const override { return true; }
  // Every value is appended to the table's BLOB stream at once; an empty
  // value makes the field NULL.
  void WriteBlobToRecord(std::span<uint8_t> record, int32_t fieldNo, TVRXStream& data,
                         int64_t storedSize, int64_t blockCount, int64_t uncompressedSize) override;
  TVRXBlobStreamData CreateBlobStream(int32_t sessionID, std::span<const uint8_t> record,
                                      int32_t fieldNo) override;

  TVRXPageManager* IndexPages() const override { return pages_.get(); }
  TVRXTemporaryRecordManager* TemporaryRecords() const { return temporaryRecords_; }
  TVRXTemporaryPageManager* TemporaryPages() const { return pages_.get(); }
  TVRXTemporaryBlobStream* BlobStream() const { return blobStream_.get(); }
  bool DisableTempFiles() const { return tempFilesDisabled_; }

 protected:
  void MakePageManager() override;
  void FreePageManager() override;
  void FreeExtras() override { blobStream_.reset(); }
  void TakeBackInsert(const TVRXRecordID& id) override;

 private:
  int32_t growthStep_;
  int32_t blockRecords_;
  // Measured once when the table is created.
  int64_t memoryBudget_ = 0;
  std::unique_ptr<TVRXTemporaryPageManager> pages_;
  TVRXTemporaryRecordManager* temporaryRecords_ = nullptr;
  // Made only for a table with BLOB fields.
  std::unique_ptr<TVRXTemporaryBlobStream> blobStream_;
};

}  // namespace vrx
