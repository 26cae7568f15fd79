// The local cursor's record operations: initialising and freeing buffers,
// reading in storage order, Edit, Post, Cancel and Delete with their result
// codes, the implicit transaction and the constraint check.
#include <algorithm>
#include <cstring>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXMemory.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/records/VRXRecord.h"

namespace vrx {

namespace {

// Holds a table's lock for one record operation.
class TableAccess {
 public:
  // The lock is taken at construction and released at destruction, so every return and throw of a
  // record operation gives it back; copying is deleted so it is released exactly once.
  explicit TableAccess(TVRXCursor& cursor) : cursor_(cursor) { cursor_.BeginTableAccess(); }
  ~TableAccess() { cursor_.EndTableAccess(); }
  TableAccess(const TableAccess&) = delete;
  TableAccess& operator=(const TableAccess&) = delete;

 private:
  TVRXCursor& cursor_;
};

// The delays and attempts of the cursor's lock requests.
constexpr int32_t kEditLockDelayMs = 100;
// Edit and Delete ask for the table lock with 900 attempts at 100 ms, and for a record lock with
// 15 attempts at 100 ms.
constexpr int32_t kEditLockAttempts = 900;
constexpr int32_t kRecordLockDelayMs = 100;
constexpr int32_t kRecordLockAttempts = 15;
// Post asks more often with a shorter delay: 2250 attempts at 40 ms, the same 90000 ms product as
// 900 at 100.
constexpr int32_t kPostLockDelayMs = 40;
constexpr int32_t kPostLockAttempts = 2250;
// These kinds are used outside a transaction; inside one ChangeLockKind asks for kind 3 instead,
// and only locks of these kinds are unlocked by the cursor.
constexpr int32_t kEditKind = 2;
constexpr int32_t kWriteKind = 4;

}  // namespace

// Outside a transaction Post asks for kind 4 and Edit for kind 2; inside one both get 3. Callers
// unlock only when the kind equals the one they passed, so kind 3 locks are left for the
// transaction's end.
int32_t TVRXLocalCursor::ChangeLockKind(int32_t outside) const {
  return SessionInTransaction() ? 3 : outside;
}

// Each flag is cleared before its unlock, so a throwing unlock cannot leave a stale lock recorded;
// editLockKind_ = -1 means no table lock is held for an edit.
void TVRXLocalCursor::ReleaseEditLocks() {
  if (tableData_ == nullptr) return;
  if (editRecordLocked_) {
    editRecordLocked_ = false;
    tableData_->UnlockRecord(*this, editRecordID_);
  }
  // Inside a transaction the table lock stays until it ends.
  const int32_t kind = editLockKind_;
  editLockKind_ = -1;
  if (kind == kEditKind) tableData_->UnlockSessionTable(*this, kind, false);
}

void TVRXLocalCursor::InitRecord(std::span<uint8_t> buffer, bool applyDefaults) {
  // Only dataSize bytes are zeroed, or the whole buffer when it is shorter; then every physical
  // field is marked NULL before any defaults are applied.
  const auto size = std::min(buffer.size(), static_cast<size_t>(dataSize));
  std::fill(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(size), 0);
  for (int32_t i = 0; i < physicalFieldDefs.Count(); ++i) SetFieldNull(buffer, i, true);
  // Temporary tables get no defaults.
  if (applyDefaults && !temporary) RequireTable().FieldManager()->ApplyDefaults(buffer.first(size));
}

void TVRXLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer == nullptr) return;
  // The table releases what the record data holds before the base class frees the memory; only
  // with an open table and a nonzero dataSize.
  if (tableData_ != nullptr && dataSize > 0)
    tableData_->ReleaseRecordData({buffer, static_cast<size_t>(dataSize)});
  TVRXCursor::FreeRecordBuffer(buffer);
}

bool TVRXLocalCursor::FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record) {
  return RequireTable().FetchRecord(CursorSessionID(), id, record);
}

int64_t TVRXLocalCursor::GetRecordCount() {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  return table.GetRecordCount(*this);
}

// Only a found record is taken. The record ID is written right after the dataSize data bytes, and
// the byte at bookmarkEnd is set to 0; Post sets it to 3 after an insert. A buffer shorter than
// recordBufferSize is left as it is.
void TVRXLocalCursor::TakeNavigationResult(int32_t result) {
  if (result != TVRXReadRequest::kFound) return;
  if (recordBuffer.size() >= static_cast<size_t>(recordBufferSize)) {
    StoreRecordID(recordBuffer.data() + dataSize, currentRecordID);
    recordBuffer[static_cast<size_t>(bookmarkEnd)] = 0;
  }
}

int32_t TVRXLocalCursor::GetRecord(int32_t mode) {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  const int32_t result = table.GetRecord(*this, mode, false);
  TakeNavigationResult(result);
  return result;
}

void TVRXLocalCursor::SetRecNo(int64_t recNo) {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  table.SetRecNo(*this, recNo);
}

int64_t TVRXLocalCursor::GetRecNo() {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  return table.GetRecNo(*this);
}

// A found key stores the record ID in the buffer as GetRecord does.
bool TVRXLocalCursor::FindKey(int32_t comparison) {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  const bool found = table.FindKeyRecord(*this, comparison);
  if (found) TakeNavigationResult(TVRXReadRequest::kFound);
  return found;
}

bool TVRXLocalCursor::LocateBy(TVRXScanExpression& expression) {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  const bool found = table.LocateRecord(*this, expression);
  if (found) TakeNavigationResult(TVRXReadRequest::kFound);
  return found;
}

// An empty field list turns distinct off. Otherwise a sort index on the fields is made and made
// current, and the field count is kept. The record bitmap is invalidated in both cases.
void TVRXLocalCursor::SetDistinct(const std::vector<std::string>& fieldNames,
                                  const std::vector<std::string>& directions,
                                  const std::vector<std::string>& cases) {
  if (fieldNames.empty()) {
    distinctFieldCount = 0;
    InvalidateRecordBitmap();
    return;
  }
  std::string name;
  CreateSortIndex(fieldNames, directions, name, cases);
  SetIndex(name);
  distinctFieldCount = static_cast<int32_t>(fieldNames.size());
  InvalidateRecordBitmap();
}

// Expected failures are given as lastResult, not thrown. Temporary and append-only tables refuse
// edits with crTemporaryUpdate.
void TVRXLocalCursor::Edit() {
  lastResult = crOk;
  lastErrorText.clear();
  editedRecord_.clear();
  if (temporary || (tableData_ != nullptr && tableData_->AppendOnly())) {
    lastResult = crTemporaryUpdate;
    return;
  }
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  const std::span<uint8_t> record = CurrentRecordData();
  if (record.empty() || dataSize == 0) {
    lastResult = crErrorUpdating;
    return;
  }
  // An edit begun before and neither posted nor cancelled gives its locks
  // back first.
  ReleaseEditLocks();
  // The table lock comes first, then the record lock; a failing record lock gives the table lock
  // back.
  const int32_t kind = ChangeLockKind(kEditKind);
  if (!table.LockSessionTable(*this, kind, kEditLockDelayMs, kEditLockAttempts)) {
    lastResult = crTableLocked;
    return;
  }
  editLockKind_ = kind;
  if (!table.LockRecord(*this, currentRecordID, kRecordLockDelayMs, kRecordLockAttempts)) {
    ReleaseEditLocks();
    lastResult = crRecordLocked;
    return;
  }
  editRecordLocked_ = true;
  editRecordID_ = currentRecordID;
  // The caller's values are checked against the record as it is now; the
  // buffer keeps them when the record has gone or changed.
  const std::vector<uint8_t> callers(recordBuffer.begin(), recordBuffer.end());
  const TVRXCursorPosition position = SavePosition();
  // This reads the record into the buffer again; on success the buffer then holds the stored
  // values, which equal the caller's.
  const int32_t read = GetRecord(TVRXReadRequest::kCurrent);
  if (read != TVRXReadRequest::kFound) {
    lastResult = crDeletedOnUpdate;
  } else if (!RecordsEqual(physicalFieldDefs, record, {callers.data(), record.size()})) {
    lastResult = crModifiedOnUpdate;
  }
  if (lastResult != crOk) {
    std::copy(callers.begin(), callers.end(), recordBuffer.begin());
    RestorePosition(position);
    ReleaseEditLocks();
    return;
  }
  // The snapshot is what PostRecord compares the stored record with when oldRecordBuffer is empty.
  editedRecord_.assign(record.begin(), record.end());
}

void TVRXLocalCursor::Cancel(bool wasInserting) {
  lastResult = crOk;
  lastErrorText.clear();
  // A temporary table's edit is refused with crTemporaryCancel and nothing else is done.
  if (temporary && !wasInserting) {
    lastResult = crTemporaryCancel;
    return;
  }
  // Writable streams go into the buffer first, so the next step frees their values too.
  FreeBlobStreams(true);
  // The values written into the buffer go, for an edit as for an insert.
  if (tableData_ != nullptr && !CurrentRecordData().empty())
    tableData_->FreeRecordBlobs(CurrentRecordData());
  // An insert holds no edit locks, so only an edit gives them back.
  if (!wasInserting) ReleaseEditLocks();
  editedRecord_.clear();
}

void TVRXLocalCursor::Post(bool isInsert) {
  lastResult = crOk;
  lastErrorText.clear();
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  // A temporary table posts without any lock.
  if (temporary) {
    PostRecord(isInsert);
    return;
  }
  const int32_t kind = ChangeLockKind(kWriteKind);
  if (!table.LockSessionTable(*this, kind, kPostLockDelayMs, kPostLockAttempts)) {
    lastResult = crTableLocked;
    return;
  }
  try {
    PostRecord(isInsert);
  } catch (...) {
    // Only kind 4 is unlocked on a throw; a kind 3 lock stays with the transaction, and the edit's
    // locks stay too.
    if (kind == kWriteKind) table.UnlockSessionTable(*this, kind, false);
    throw;
  }
  // A record that failed its checks stays in the edit, locks and all.
  if (!isInsert && lastResult != crCheckFailed) ReleaseEditLocks();
  if (kind == kWriteKind) table.UnlockSessionTable(*this, kind, false);
}

// A buffer without room for the record ID gives crErrorAdding or crErrorUpdating.
void TVRXLocalCursor::PostRecord(bool isInsert) {
  TVRXBaseTableData& table = RequireTable();
  const std::span<uint8_t> record = CurrentRecordData();
  if (record.empty() || dataSize == 0 ||
      recordBuffer.size() < static_cast<size_t>(recordBufferSize)) {
    lastResult = isInsert ? crErrorAdding : crErrorUpdating;
    return;
  }
  const int32_t sessionID = CursorSessionID();
  if (isInsert) {
    try {
      // Autoincrement values are set before the check, so the constraints see them; a failing
      // check gives crCheckFailed with the exception's text.
      table.FieldManager()->ApplyAutoincValues(SequenceSession(), record);
      if (!temporary)
        table.ConstraintManager()->CheckRecord(sessionID, record, true, currentRecordID, true, {});
    } catch (const std::exception& e) {
      lastResult = crCheckFailed;
      lastErrorText = e.what();
      return;
    }
    // Open writable streams go into the buffer before the insert, so their values are stored with
    // the record.
    FreeBlobStreams(true);
    if (!table.InsertRecord(*this)) {
      lastResult = crErrorAdding;
      return;
    }
    // The new record's ID and flag 3 go into the buffer after the data bytes.
    StoreRecordID(recordBuffer.data() + dataSize, currentRecordID);
    recordBuffer[static_cast<size_t>(bookmarkEnd)] = 3;
    return;
  }
  const TVRXCursorPosition position = SavePosition();
  // The record to update is named by the ID stored in the buffer, not by the cursor's position.
  currentRecordID = LoadRecordID(recordBuffer.data() + dataSize);
  std::vector<uint8_t> stored(static_cast<size_t>(dataSize));
  if (!FetchRecord(currentRecordID, stored)) {
    lastResult = crDeletedOnUpdate;
    RestorePosition(position);
    return;
  }
  try {
    if (!temporary)
      table.ConstraintManager()->CheckRecord(sessionID, record, true, currentRecordID, false,
                                             stored);
  } catch (const std::exception& e) {
    lastResult = crCheckFailed;
    lastErrorText = e.what();
    RestorePosition(position);
    return;
  }
  FreeBlobStreams(true);
  // The edit's old values come from oldRecordBuffer when it is set, else from Edit's snapshot.
  const std::span<const uint8_t> old =
      !oldRecordBuffer.empty() ? oldRecordBuffer : std::span<const uint8_t>(editedRecord_);
  // When the old values are shorter than the stored record, as with an empty snapshot when Edit
  // did not run, the comparison is skipped and the update goes on.
  if (old.size() >= stored.size() && !RecordsEqual(physicalFieldDefs, stored, old.first(stored.size()))) {
    lastResult = crModifiedOnUpdate;
    RestorePosition(position);
    return;
  }
  if (!table.UpdateRecord(*this)) {
    lastResult = crErrorUpdating;
    RestorePosition(position);
    return;
  }
  editedRecord_.clear();
}

void TVRXLocalCursor::Delete() {
  lastResult = crOk;
  lastErrorText.clear();
  // Temporary and append-only tables refuse with crTemporaryDelete.
  if (temporary || (tableData_ != nullptr && tableData_->AppendOnly())) {
    lastResult = crTemporaryDelete;
    return;
  }
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  if (recordBuffer.size() < static_cast<size_t>(recordBufferSize) || dataSize == 0) {
    lastResult = crErrorDeleting;
    return;
  }
  const int32_t kind = ChangeLockKind(kWriteKind);
  if (!table.LockSessionTable(*this, kind, kEditLockDelayMs, kEditLockAttempts)) {
    lastResult = crTableLocked;
    return;
  }
  // The record ID comes from the buffer; the record lock is taken for it and given back on every
  // path below.
  const TVRXRecordID id = LoadRecordID(recordBuffer.data() + dataSize);
  bool recordLocked = false;
  try {
    recordLocked = table.LockRecord(*this, id, kRecordLockDelayMs, kRecordLockAttempts);
    if (recordLocked)
      DeleteRecord();
    else
      lastResult = crRecordLocked;
  } catch (...) {
    if (recordLocked) table.UnlockRecord(*this, id);
    if (kind == kWriteKind) table.UnlockSessionTable(*this, kind, false);
    throw;
  }
  if (recordLocked) table.UnlockRecord(*this, id);
  if (kind == kWriteKind) table.UnlockSessionTable(*this, kind, false);
}

// The record is fetched again by its ID; a gone record gives crDeletedOnDelete and a changed one
// crModifiedOnDelete, and neither is deleted.
void TVRXLocalCursor::DeleteRecord() {
  TVRXBaseTableData& table = RequireTable();
  const TVRXCursorPosition position = SavePosition();
  currentRecordID = LoadRecordID(recordBuffer.data() + dataSize);
  std::vector<uint8_t> stored(static_cast<size_t>(dataSize));
  if (!FetchRecord(currentRecordID, stored)) {
    lastResult = crDeletedOnDelete;
    RestorePosition(position);
    return;
  }
  // The record and its ID decide; the bookmark flag says only how the
  // caller came by the buffer.
  if (!RecordsEqual(physicalFieldDefs, stored, CurrentRecordData())) {
    lastResult = crModifiedOnDelete;
    RestorePosition(position);
    return;
  }
  if (!table.DeleteRecord(*this)) {
    lastResult = crErrorDeleting;
    RestorePosition(position);
  }
}

// --- the implicit transaction -------------------------------------------------------------------

void TVRXLocalCursor::BeginImplicitTransaction() {
  // Inside the session's transaction, or an implicit one already open, this does nothing; begins
  // do not nest. The start position is kept for rollback.
  if (RequireSession().inTransaction || inImplicitTransaction) return;
  RequireTable();
  implicitStart_ = SavePosition();
  inImplicitTransaction = true;
}

void TVRXLocalCursor::CommitImplicitTransaction() {
  if (!inImplicitTransaction) return;
  // The flag goes first, so a failing commit does not leave the cursor in its transaction.
  inImplicitTransaction = false;
  if (tableData_ == nullptr) return;
  // As a session's commit: the change locks become write locks while the
  // changes are written, and go afterwards.
  const int32_t slot = CursorSessionID();
  // A table that gives no disk data or no lock manager commits without taking the commit locks.
  TVRXDiskTableData* disk = TableData();
  TVRXDatabaseTableLockManager* locks = disk != nullptr ? disk->LockManager() : nullptr;
  if (locks != nullptr && !locks->LockModifiedTables(slot))
    throw EVRXException("Cannot commit changes. Locks of modified tables failed", 20233);
  try {
    tableData_->Commit(slot, false);
  } catch (...) {
    // The commit locks are given back on failure as on success.
    if (locks != nullptr) locks->ReleaseCommitLocks(slot);
    throw;
  }
  if (locks != nullptr) locks->ReleaseCommitLocks(slot);
}

void TVRXLocalCursor::RollbackImplicitTransaction() {
  if (!inImplicitTransaction) return;
  // The flag is cleared before the rollback, so CloseTable's call cannot run it twice.
  inImplicitTransaction = false;
  // Every table the session changed meanwhile goes back, with its counters.
  RequireSession().DatabaseData().Rollback(CursorSessionID());
  // The position goes back to where the transaction began, and the bitmap and position cache are
  // invalidated since records may have come back or gone.
  RestorePosition(implicitStart_);
  InvalidateRecordBitmap();
  positionCache.Invalidate();
}

// Gives the constraint manager's verdict, or false for an empty buffer or a record that can no
// longer be fetched.
bool TVRXLocalCursor::CheckConstraints(bool isInsert) {
  TVRXBaseTableData& table = RequireTable();
  TableAccess access(*this);
  const std::span<uint8_t> record = CurrentRecordData();
  if (record.empty()) return false;
  std::vector<uint8_t> stored;
  TVRXRecordID id = currentRecordID;
  if (!isInsert) {
    // For an update the ID in the buffer is used when the buffer reaches bookmarkEnd, else the
    // cursor's current record ID.
    if (recordBuffer.size() >= static_cast<size_t>(bookmarkEnd))
      id = LoadRecordID(recordBuffer.data() + dataSize);
    stored.resize(static_cast<size_t>(dataSize));
    if (!FetchRecord(id, stored)) return false;
  }
  return table.ConstraintManager()->CheckRecord(CursorSessionID(), record, false, id, isInsert,
                                                stored);
}

}  // namespace vrx
