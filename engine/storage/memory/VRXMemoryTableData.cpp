/*
 * Implements table data that keeps records, index pages and BLOB values outside the database
 * files, in two forms built on one shared base. CreateTable builds everything in a fixed order:
 * page manager, then field, index and constraint managers, then the record manager, then each
 * index. FreeTable tears it down in reverse. Every record write changes index keys and then
 * commits that session's page changes at once, so the indexes track records that are never rolled
 * back. A write that fails undoes its own key changes before rethrowing. One variant holds all of
 * this in memory and supports update and delete. The other sizes its page and record caches from a
 * process-wide memory budget, passes the temporary file system to its stores, and refuses updates
 * and deletes.
 */
#include "engine/storage/memory/VRXMemoryTableData.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXInvariant.h"
#include "engine/base/VRXMemory.h"
#include "engine/storage/memory/VRXMemoryDatabases.h"
#include "engine/storage/memory/VRXTemporaryFile.h"

namespace vrx {

namespace {

// Sets a flag for one scope and puts the old value back.
class FlagScope {
 public:
  // Reads the old value before writing the new one, so the destructor restores it whether the
  // scope ends by return or by exception.
  FlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = old_; }
  // A copy would restore the flag a second time, so copying is removed.
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool old_;
};

// Returns on the first BLOB field found. A definition with no fields gives false. Record writes
// call it, so its cost grows with the field count.
bool HasBlobFields(const TVRXFieldDefs& fields) {
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.Field(i).IsBlob()) return true;
  return false;
}

// Holds 0 for "not set". It is a function-local static, so it is made on first use.
std::atomic<int64_t>& Budget() {
  static std::atomic<int64_t> budget{0};
  return budget;
}

}  // namespace

// Negative values are clamped to 0, so SetTemporaryMemoryBudget(-5) restores the default just as 0
// does.
void SetTemporaryMemoryBudget(int64_t bytes) { Budget().store(std::max<int64_t>(bytes, 0)); }

// Only a positive stored value wins. Otherwise the memory manager's figure is read afresh on each
// call.
int64_t TemporaryMemoryBudget() {
  const int64_t set = Budget().load();
  return set > 0 ? set : TVRXMemoryManager::Instance().AvailableMemory();
}

// ================================================================= shared part

TVRXMemoryEngineTableData::TVRXMemoryEngineTableData(std::string tableName,
                                                     TVRXDatabaseData& database)
    : TVRXBaseTableData(std::move(tableName), database) {}

TVRXMemoryEngineTableData::~TVRXMemoryEngineTableData() = default;

// Tears down in reverse of how SetFieldDefs and CreateTable build: managers, then the index
// factory built over the pages, then variant extras, then the page manager. engineRecords_ is only
// a typed alias of the record manager, so it is cleared here. After that, FetchRecord and
// ForEachRecord see no records instead of a dangling pointer.
void TVRXMemoryEngineTableData::FreeTable() {
  FreeManagers();
  engineRecords_ = nullptr;
  indexFactory_.reset();
  FreeExtras();
  FreePageManager();
}

// Throws 21032 instead of dereferencing when no page manager exists, either before creation or
// after FreeTable.
TVRXPageManager& TVRXMemoryEngineTableData::PageManager() const {
  if (IndexPages() == nullptr) throw EVRXException("Pointer is nil", 21032);
  return *IndexPages();
}

// Makes the page manager if a caller reaches here without CreateTable. Each manager is built on
// the one before it: the factory on the pages, the index manager on the factory, the constraint
// manager on the index manager. So the field definitions are applied last, once all of them exist.
void TVRXMemoryEngineTableData::SetFieldDefs(TVRXFieldDefs& defs) {
  TVRXTableLock hold(*this);
  if (IndexPages() == nullptr) MakePageManager();
  fieldManager_ = std::make_unique<TVRXBaseFieldManager>(*this);
  indexFactory_ = std::make_unique<TVRXBTreeIndexFactory>(*IndexPages(), *IndexPages(),
                                                          fieldManager_->FieldDefs(), this);
  indexManager_ = std::make_unique<TVRXBaseIndexManager>(*this, fieldManager_->FieldDefs(),
                                                         indexFactory_.get());
  constraintManager_ = std::make_unique<TVRXBaseConstraintManager>(
      *this, fieldManager_->FieldDefs(), *indexManager_);
  fieldManager_->SetFieldDefs(defs);
}

void TVRXMemoryEngineTableData::SetConstraintDefs(TVRXConstraintDefs& defs) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  constraintManager_->SetConstraintDefs(defs, false);
}

// Applies the session's pending index-page changes. The transaction flag is ignored, and with no
// page manager nothing happens.
void TVRXMemoryEngineTableData::Commit(int32_t sessionID, bool) {
  TVRXTableLock hold(*this);
  if (IndexPages() != nullptr) IndexPages()->ApplyChanges(sessionID);
}

// Applies rather than cancels pending pages, because the records a rollback leaves in place still
// need their keys.
void TVRXMemoryEngineTableData::Rollback(int32_t sessionID, bool) { Commit(sessionID, false); }

void TVRXMemoryEngineTableData::Rollback(int32_t sessionID) { Commit(sessionID, false); }

void TVRXMemoryEngineTableData::CreateTable(TVRXTableCursor& cursor, TVRXFieldDefs& fields,
                                            TVRXIndexDefs& indexes,
                                            TVRXConstraintDefs& constraints) {
  TVRXTableLock hold(*this);
  // Both checks run before any state changes, so a rejected call leaves the object exactly as it
  // was.
  if (fields.Count() == 0)
    throw EVRXException("Error creating table - no fields were specified", 20128);
  if (IsOpen())
    throw EVRXException("Cannot create table '%s'. Table exists", {cursor.tableName}, 21030);
  SetTableName(cursor.tableName);
  // Set before MakePageManager, because the temporary variant passes this flag to its page
  // manager, record manager and BLOB stream.
  tempFilesDisabled_ = cursor.disableTempFiles;
  dropPending_ = false;
  // The cursor's creatingTable flag is true only for this call, and is reset even when creation
  // throws.
  FlagScope creating(cursor.creatingTable, true);
  const int32_t sessionID = cursor.CursorSessionID();
  try {
    // The order matters. Index definitions need the index manager made by SetFieldDefs.
    // Constraints need the index manager. The record manager takes its record size from the field
    // definitions.
    MakePageManager();
    SetFieldDefs(fields);
    SetIndexDefs(indexes);
    SetConstraintDefs(constraints);
    CreateRecordManager();
    const TVRXIndexDefs& defs = indexManager_->IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      // Builds each index for the creating session and stores the resulting root page in its
      // definition. The pages are made durable by the Commit below.
      TVRXIndexObject& index = indexManager_->GetIndex(defs.Index(i).ID());
      index.Build(sessionID);
      defs.Index(i).SetRootPage(index.RootPage());
    }
    Commit(sessionID, false);
  } catch (...) {
    try {
      // Pending pages are cancelled first, and a second failure there is swallowed. The table is
      // then freed and the original exception rethrown.
      if (IndexPages() != nullptr) IndexPages()->CancelChanges(sessionID);
    } catch (...) {
      // The table goes as a whole below.
    }
    FreeTable();
    throw;
  }
}

// The base checks run first and may throw, for example while cursors have the table open and force
// is false.
void TVRXMemoryEngineTableData::DeleteTable(TVRXTableCursor* cursor, bool force) {
  {
    TVRXTableLock hold(*this);
    TVRXBaseTableData::DeleteTable(cursor, force);
    if (!cursors_.empty()) {
      // Forced by a closing cursor while others still read: the last one
      // to leave drops it.
      dropPending_ = true;
      return;
    }
    // The lock lives in this inner block, so its guard is released before DropTableData can free
    // this object. The guard must not touch the object after that.
    FreeTable();
  }
  // The database frees this object: nothing of it may be touched after.
  if (auto* process = dynamic_cast<TVRXProcessDatabaseData*>(&database_))
    process->DropTableData(this);
}

void TVRXMemoryEngineTableData::EmptyTable(TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // Without a cursor, the work is done under the system session.
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  TVRXBaseTableData::EmptyTable(cursor);
  recordManager_->EmptyRecords(sessionID);
  Commit(sessionID, false);
  // Record IDs held by open cursors no longer exist. So every registered cursor loses its position
  // cache and bitmap, and is marked as having no valid bitmap order.
  for (TVRXTableCursor* open : cursors_) {
    open->positionCache.Invalidate();
    if (open->recordBitmap != nullptr) open->recordBitmap->Reset();
    open->bitmapOrderValid = false;
  }
}

const TVRXIndexDef& TVRXMemoryEngineTableData::AddIndex(const TVRXIndexDef& definition,
                                                        TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  try {
    // The base adds and builds the index. Its pages are committed, and the definition returned is
    // the one the index manager holds under the new ID.
    const TVRXIndexDef& added = TVRXBaseTableData::AddIndex(definition, cursor);
    const int32_t id = added.ID();
    Commit(sessionID, false);
    return *indexManager_->FindIndexDef(id);
  } catch (...) {
    // Pages a failed build took are the index's no longer: committing
    // keeps the manager's view of them whole.
    try {
      Commit(sessionID, false);
    } catch (...) {
    }
    throw;
  }
}

void TVRXMemoryEngineTableData::DeleteIndex(int32_t indexID, TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  // The pages the dropped index held are released in the session's change set, and this commit
  // applies that.
  TVRXBaseTableData::DeleteIndex(indexID, cursor);
  Commit(sessionID, false);
}

int64_t TVRXMemoryEngineTableData::GetPositionLimit(int32_t) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // The session argument is ignored, because positions come only from the record manager.
  return engineRecords_->PositionLimit();
}

int64_t TVRXMemoryEngineTableData::RecordIDToPosition(const TVRXRecordID& id) {
  // Unlike its neighbours, this method takes no table lock, only the open check.
  RequireOpen(30527);
  return engineRecords_->RecordIDToPosition(id);
}

TVRXRecordID TVRXMemoryEngineTableData::PositionToRecordID(int64_t position) {
  RequireOpen(30527);
  return engineRecords_->PositionToRecordID(position);
}

TVRXRecordID TVRXMemoryEngineTableData::GetRecordIDByNumber(TVRXTableCursor&, int64_t number) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  return engineRecords_->GetRecordIDByNumber(number);
}

int64_t TVRXMemoryEngineTableData::GetRecordNumber(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  return engineRecords_->GetRecordNumber(cursor.currentRecordID);
}

int64_t TVRXMemoryEngineTableData::GetTotalRecordCount(TVRXTableCursor&) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  return recordManager_->RecordCount();
}

int64_t TVRXMemoryEngineTableData::GetSequenceLastValue(int32_t fieldNo,
                                                        TVRXSequenceSession& session) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  return fieldManager_->GetSequenceLastValue(session, fieldNo);
}

TVRXBTreeRecordIndex& TVRXMemoryEngineTableData::RecordIndex(int32_t indexID) {
  RequireOpen(30527);
  // Only B-tree index objects can answer; any other kind of index makes the cast fail and throws
  // 21031.
  auto* index = dynamic_cast<TVRXBTreeIndexObject*>(&indexManager_->GetIndex(indexID));
  if (index == nullptr) throw EVRXException("Pointer is nil", 21031);
  return index->Index();
}

void TVRXMemoryEngineTableData::StepStorageOrder(int32_t sessionID, TVRXReadRequest& request) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  recordManager_->ReadRecord(sessionID, request);
}

bool TVRXMemoryEngineTableData::FetchRecord(int32_t, const TVRXRecordID& id,
                                            std::span<uint8_t> record) {
  // False both for an unknown ID and when no record manager exists yet. The session is not used.
  return engineRecords_ != nullptr && engineRecords_->FetchRecord(id, record);
}

bool TVRXMemoryEngineTableData::ReadRecord(int32_t sessionID, const TVRXRecordID& id,
                                           std::span<uint8_t> record) {
  return FetchRecord(sessionID, id, record);
}

void TVRXMemoryEngineTableData::ForEachRecord(
    int32_t sessionID,
    const std::function<void(const TVRXRecordID& id, std::span<const uint8_t> record)>& visit) {
  // Before creation or after FreeTable there is nothing to visit.
  if (engineRecords_ == nullptr) return;
  // One buffer is reused for every record, so the span passed to visit holds the current record
  // only for the length of that call.
  std::vector<uint8_t> record(static_cast<size_t>(engineRecords_->MemoryRecordSize()));
  TVRXReadRequest request;
  request.mode = TVRXReadRequest::kNext;
  request.beforeFirst = true;
  request.record = record;
  // Starting before the first record, each kNext read fills the buffer. The loop ends at the first
  // result other than kFound.
  for (;;) {
    engineRecords_->ReadRecord(sessionID, request);
    if (request.result != TVRXReadRequest::kFound) return;
    visit(request.recordID, record);
  }
}

void TVRXMemoryEngineTableData::RemoveKeysQuietly(int32_t sessionID,
                                                  std::span<const uint8_t> record,
                                                  const TVRXRecordID& id) {
  const TVRXIndexDefs& defs = indexManager_->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    try {
      // Each index is tried on its own, so a failure in one index does not stop the key from being
      // removed from the rest.
      indexManager_->GetIndex(defs.Index(i).ID()).DeleteKey(sessionID, record, id);
    } catch (...) {
      // An index the key never reached.
    }
  }
}

bool TVRXMemoryEngineTableData::InsertRecord(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  const std::span<uint8_t> record = cursor.CurrentRecordData();
  // An empty record buffer is refused before anything is stored.
  if (record.empty()) return false;
  // The bitmap state is taken before the write and handed to KeepBitmap after it.
  const bool bitmapValid = BitmapValid(cursor);
  TVRXRecordID id;
  // The empty stored span marks this as an insert: there is no earlier record whose BLOB values
  // could be replaced.
  PrepareBlobs(record, {});
  // A refused append returns false with no keys touched.
  if (!recordManager_->InsertRecord(sessionID, record, id)) return false;
  try {
    indexManager_->InsertKeys(sessionID, record, id);
    // Index pages that cannot be written (a full disk under a spill file)
    // fail the insert as a whole.
    Commit(sessionID, false);
  } catch (...) {
    // Undo in reverse order: keys out of every index, then the appended record taken back. The
    // cursor's bitmap is reset, since it may have seen neither state.
    RemoveKeysQuietly(sessionID, record, id);
    TakeBackInsert(id);
    try {
      Commit(sessionID, false);
    } catch (...) {
      // The pages stay in the session's change set, in step with the
      // records, and are written with the next commit.
    }
    if (cursor.recordBitmap != nullptr) cursor.recordBitmap->Reset();
    throw;
  }
  // BLOB values are committed only after the keys and pages are committed. The cursor is then
  // placed on the new record, off both ends.
  CommitBlobs(record, {});
  KeepBitmap(cursor, id, record, bitmapValid);
  cursor.atBOF = false;
  cursor.atEOF = false;
  cursor.currentRecordID = id;
  // kCheckInvariants is a compile-time constant, so release builds drop the check entirely.
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

void TVRXMemoryEngineTableData::CheckInvariants() const {
  // An open table must own a record manager, and a closed one must not.
  CheckInvariant(IsOpen() == (recordManager_ != nullptr), "TVRXMemoryEngineTableData",
                 "managers half made");
}

// ================================================================= in-memory tables

TVRXMemoryTableData::TVRXMemoryTableData(std::string tableName, TVRXDatabaseData& database,
                                         int32_t growthStep)
    : TVRXMemoryEngineTableData(std::move(tableName), database), growthStep_(growthStep) {}

TVRXMemoryTableData::~TVRXMemoryTableData() { FreeTable(); }

// Idempotent: SetFieldDefs and CreateTable may both call it, and a second call keeps the existing
// pages.
void TVRXMemoryTableData::MakePageManager() {
  if (!pages_) pages_ = std::make_unique<TVRXMemoryPageManager>();
}

void TVRXMemoryTableData::FreePageManager() {
  // Cleared before the pages go, because it is a raw alias of the record manager, which is not
  // owned here.
  memoryRecords_ = nullptr;
  pages_.reset();
}

void TVRXMemoryTableData::CreateRecordManager() {
  const TVRXFieldDefs& fields = fieldManager_->FieldDefs();
  blobs_ = std::make_unique<TVRXMemoryBlobStore>(fields);
  // The raw aliases are taken before ownership moves to recordManager_. Moving a unique_ptr does
  // not move the object they point to.
  auto records = std::make_unique<TVRXMemoryRecordManager>(fields.MemoryRecordSize(), growthStep_);
  memoryRecords_ = records.get();
  engineRecords_ = records.get();
  recordManager_ = std::move(records);
}

void TVRXMemoryTableData::TakeBackInsert(const TVRXRecordID& id) {
  // Deleted under the system session, by ID, since the slot may sit anywhere in the memory store.
  memoryRecords_->DeleteRecord(kSystemSessionID, id);
}

void TVRXMemoryTableData::EmptyTable(TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // Stored BLOB values are freed record by record while the records still exist. This happens only
  // when a field holds BLOBs, and before the shared code empties the record manager.
  if (HasBlobFields(fieldManager_->FieldDefs()))
    ForEachRecord(kSystemSessionID, [&](const TVRXRecordID&, std::span<const uint8_t> stored) {
      blobs_->FreeStored(stored);
    });
  TVRXMemoryEngineTableData::EmptyTable(cursor);
}

bool TVRXMemoryTableData::UpdateRecord(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  const std::span<uint8_t> record = cursor.CurrentRecordData();
  const TVRXRecordID id = cursor.currentRecordID;
  std::vector<uint8_t> old(static_cast<size_t>(recordManager_->MemoryRecordSize()));
  // The old record is copied out first. It is needed to move keys, release replaced BLOB values
  // and undo on failure. If the buffer is empty or the ID is missing, false is returned with
  // nothing done.
  if (record.empty() || !memoryRecords_->FetchRecord(id, old)) return false;
  const bool bitmapValid = BitmapValid(cursor);
  PrepareBlobs(record, old);
  try {
    indexManager_->UpdateKeys(sessionID, old, record, id);
  } catch (...) {
    // Keys that moved go back where the record still says they are.
    try {
      // Moves keys back from the new values to the old. The slot itself is never written on this
      // path.
      indexManager_->UpdateKeys(sessionID, record, old, id);
    } catch (...) {
    }
    try {
      Commit(sessionID, false);
    } catch (...) {
    }
    if (cursor.recordBitmap != nullptr) cursor.recordBitmap->Reset();
    throw;
  }
  // Only after every key has moved is the slot overwritten, followed by BLOB commit, bitmap and
  // page commit.
  memoryRecords_->UpdateRecord(sessionID, record, id);
  CommitBlobs(record, old);
  KeepBitmap(cursor, id, record, bitmapValid);
  Commit(sessionID, false);
  return true;
}

bool TVRXMemoryTableData::DeleteRecord(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  const TVRXRecordID id = cursor.currentRecordID;
  std::vector<uint8_t> old(static_cast<size_t>(recordManager_->MemoryRecordSize()));
  if (!memoryRecords_->FetchRecord(id, old)) return false;
  TVRXRecordID neighbour;
  // The neighbour is sought while the record still exists in the cursor's order: forward first,
  // then backward.
  bool hasNeighbour = NeighbourInCursorOrder(cursor, id, true, neighbour);
  if (!hasNeighbour) hasNeighbour = NeighbourInCursorOrder(cursor, id, false, neighbour);
  const bool bitmapValid = BitmapValid(cursor);
  try {
    // Keys go before the slot. On failure they are reinserted from the old copy, so every index
    // again holds the record's keys.
    indexManager_->DeleteKeys(sessionID, old, id);
  } catch (...) {
    try {
      indexManager_->InsertKeys(sessionID, old, id);
    } catch (...) {
    }
    try {
      Commit(sessionID, false);
    } catch (...) {
    }
    if (cursor.recordBitmap != nullptr) cursor.recordBitmap->Reset();
    throw;
  }
  memoryRecords_->DeleteRecord(sessionID, id);
  // The record is gone: its BLOB values with it.
  blobs_->FreeStored(old);
  // An empty record tells KeepBitmap the ID has no record any more.
  KeepBitmap(cursor, id, {}, bitmapValid);
  cursor.positionCache.Invalidate();
  cursor.atEOF = false;
  if (hasNeighbour) {
    cursor.currentRecordID = neighbour;
    cursor.atBOF = false;
  } else {
    // With no neighbour either way, the cursor sits before the first record.
    cursor.currentRecordID = TVRXRecordID{};
    cursor.atBOF = true;
  }
  Commit(sessionID, false);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

void TVRXMemoryTableData::PrepareBlobs(std::span<uint8_t> record, std::span<const uint8_t> stored) {
  // Tables without BLOB fields skip the store entirely. The store may then hold nothing for them.
  if (HasBlobFields(fieldManager_->FieldDefs())) blobs_->Prepare(record, stored);
}

void TVRXMemoryTableData::CommitBlobs(std::span<const uint8_t> record,
                                      std::span<const uint8_t> stored) {
  if (HasBlobFields(fieldManager_->FieldDefs())) blobs_->Commit(record, stored);
}

void TVRXMemoryTableData::WriteBlobToRecord(std::span<uint8_t> record, int32_t fieldNo,
                                            TVRXStream& data, int64_t storedSize,
                                            int64_t blockCount, int64_t uncompressedSize) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // Writes into the record buffer through the BLOB store; the value is stored for good only by a
  // later record write.
  blobs_->PutValue(record, fieldNo, data, storedSize, blockCount, uncompressedSize);
}

void TVRXMemoryTableData::FreeBlobField(std::span<uint8_t> record, int32_t fieldNo) {
  TVRXTableLock hold(*this);
  // No open check here. Before creation or after FreeTable, the call does nothing.
  if (blobs_) blobs_->ReleasePending(record, fieldNo);
}

TVRXBlobStreamData TVRXMemoryTableData::CreateBlobStream(int32_t, std::span<const uint8_t> record,
                                                         int32_t fieldNo) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // The table's temp-files flag is passed on to the stream the store opens.
  return blobs_->OpenValue(record, fieldNo, tempFilesDisabled_);
}

// ================================================================= temporary tables

TVRXTemporaryTableData::TVRXTemporaryTableData(std::string tableName, TVRXDatabaseData& database,
                                               int32_t growthStep, int32_t blockRecords)
    : TVRXMemoryEngineTableData(std::move(tableName), database),
      growthStep_(growthStep),
      blockRecords_(blockRecords) {}

TVRXTemporaryTableData::~TVRXTemporaryTableData() { FreeTable(); }

void TVRXTemporaryTableData::MakePageManager() {
  if (pages_) return;
  // The budget is measured once, here. CreateRecordManager reuses it, so the page and record
  // limits come from the same figure.
  memoryBudget_ = TemporaryMemoryBudget();
  pages_ = std::make_unique<TVRXTemporaryPageManager>(
      memoryBudget_ / 10 / TVRXTemporaryPageManager::kPageSize, tempFilesDisabled_,
      TemporaryFileSystem());
}

void TVRXTemporaryTableData::FreePageManager() {
  temporaryRecords_ = nullptr;
  pages_.reset();
}

void TVRXTemporaryTableData::CreateRecordManager() {
  const TVRXFieldDefs& fields = fieldManager_->FieldDefs();
  const int32_t recordSize = fields.MemoryRecordSize();
  // A tenth of the budget, counted in whole records. With that budget and 200-byte records,
  // 10,000,000 / 200 = 50,000 records. A zero record size gives a limit of 0 rather than dividing
  // by zero.
  const int64_t limit = recordSize > 0 ? memoryBudget_ / 10 / recordSize : 0;
  auto records = std::make_unique<TVRXTemporaryRecordManager>(
      recordSize, limit, growthStep_, blockRecords_, tempFilesDisabled_, TemporaryFileSystem());
  temporaryRecords_ = records.get();
  engineRecords_ = records.get();
  recordManager_ = std::move(records);
  // A table without BLOB fields gets no stream, so writing or opening a BLOB value throws 21047.
  if (HasBlobFields(fieldManager_->FieldDefs()))
    blobStream_ = std::make_unique<TVRXTemporaryBlobStream>(fields, tempFilesDisabled_,
                                                            TemporaryFileSystem());
}

void TVRXTemporaryTableData::WriteBlobToRecord(std::span<uint8_t> record, int32_t fieldNo,
                                               TVRXStream& data, int64_t storedSize,
                                               int64_t blockCount, int64_t uncompressedSize) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  if (!blobStream_) throw EVRXException("Pointer is nil", 21047);
  blobStream_->PutValue(record, fieldNo, data, storedSize, blockCount, uncompressedSize);
}

TVRXBlobStreamData TVRXTemporaryTableData::CreateBlobStream(int32_t,
                                                            std::span<const uint8_t> record,
                                                            int32_t fieldNo) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  if (!blobStream_) throw EVRXException("Pointer is nil", 21047);
  return blobStream_->OpenValue(record, fieldNo);
}

void TVRXTemporaryTableData::TakeBackInsert(const TVRXRecordID&) {
  // Inserts only append, and the table lock is held through the failed insert, so the record to
  // take back is the last one.
  temporaryRecords_->RemoveLastRecord();
}

void TVRXTemporaryTableData::EmptyTable(TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  // The stream is cleared before records and cursors are reset by the shared code.
  if (blobStream_) blobStream_->Clear();
  TVRXMemoryEngineTableData::EmptyTable(cursor);
}

// Always false, with nothing read or changed, so updates and deletes never reach the record
// manager.
bool TVRXTemporaryTableData::UpdateRecord(TVRXTableCursor&) { return false; }

bool TVRXTemporaryTableData::DeleteRecord(TVRXTableCursor&) { return false; }

}  // namespace vrx
