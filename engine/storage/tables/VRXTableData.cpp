/*
 * Implements the table operations shared by every variant: changes to field, index and constraint
 * definitions, catalog operations, session commit and rollback, and the base BLOB and sequence
 * slots. Each operation that uses the managers takes the table's recursive lock through
 * TVRXTableLock for its whole scope and then calls RequireOpen, because the managers are null
 * while the table is closed. A cursor argument supplies the session; a null cursor falls back to
 * kSystemSessionID. AddIndex undoes the index when its constraint cannot be added, and
 * GetSortIndex commits or rolls back the session's page changes around its work.
 */
#include "engine/storage/tables/VRXTableData.h"

#include <algorithm>

#include "engine/base/VRXExcept.h"
#include "platform/locale/Locale.h"

namespace vrx {

namespace {

// Native error code raised by NotAvailable for slots a variant does not implement.
constexpr int32_t kNotAvailable = 30525;

}  // namespace

TVRXBaseTableData::TVRXBaseTableData(std::string tableName, TVRXDatabaseData& database)
    : TVRXTableData(std::move(tableName)), database_(database), objectIDs_(database) {}

TVRXBaseTableData::~TVRXBaseTableData() = default;

TVRXPageManager& TVRXBaseTableData::PageManager() const {
  TVRXPageManager* pages = database_.PageManager();
  // Raises 30526 instead of returning null, so callers can use the reference directly.
  if (pages == nullptr) throw EVRXException("Pointer is nil", 30526);
  return *pages;
}

void TVRXBaseTableData::NotAvailable(const char* operation) const {
  throw EVRXException("Table '%s': %s is not available in this engine yet",
                      {TVRXTableData::TableName(), operation}, kNotAvailable);
}

// The table counts as open exactly when fieldManager_ is set; each caller chooses the native error
// code.
void TVRXBaseTableData::RequireOpen(int32_t nativeError) const {
  if (!IsOpen()) throw EVRXException("Pointer is nil", nativeError);
}

// Resets in the reverse of the declaration order, so a manager is freed before the ones it depends
// on.
void TVRXBaseTableData::FreeManagers() {
  recordManager_.reset();
  constraintManager_.reset();
  indexManager_.reset();
  fieldManager_.reset();
}

// The session ID is ignored; a table without a record manager reports 0 records.
int64_t TVRXBaseTableData::RecordCount(int32_t) {
  return recordManager_ ? recordManager_->RecordCount() : 0;
}

int32_t TVRXBaseTableData::ChangeCounter() const {
  return recordManager_ ? recordManager_->ChangeCounter() : 0;
}

// --- definitions ----------------------------------------------------------------------------

void TVRXBaseTableData::SetFieldDefs(TVRXFieldDefs& defs) {
  // The lock is taken before the open check, so the check and the manager call happen under one
  // hold of the lock.
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  fieldManager_->SetFieldDefs(defs);
}

void TVRXBaseTableData::SetIndexDefs(TVRXIndexDefs& defs) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  indexManager_->SetIndexDefs(defs);
}

void TVRXBaseTableData::SetConstraintDefs(TVRXConstraintDefs& defs) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  constraintManager_->SetConstraintDefs(defs, false);
}

TVRXRecordSizes TVRXBaseTableData::GetRecordSizes() {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const TVRXFieldDefs& fields = fieldManager_->FieldDefs();
  TVRXRecordSizes sizes;
  sizes.recordSize = fields.MemoryRecordSize();
  sizes.firstFieldOffset = fields.Count() > 0 ? fields.Field(0).MemoryOffset() : 0;
  return sizes;
}

// --- sessions ------------------------------------------------------------------------------------

void TVRXBaseTableData::Commit(int32_t sessionID, bool inTransaction) {
  // Inside an explicit transaction the session's changes stay pending for the transaction's own
  // end; otherwise they are applied at once.
  if (!inTransaction) PageManager().ApplyChanges(sessionID);
}

void TVRXBaseTableData::Rollback(int32_t sessionID, bool inTransaction) {
  if (!inTransaction) PageManager().CancelChanges(sessionID);
}

// --- catalog operations ------------------------------------------------------------------------

void TVRXBaseTableData::DeleteTable(TVRXTableCursor*, bool force) {
  // In this base only the open-cursor check happens; with force set, or with no cursors, nothing
  // is removed here.
  TVRXTableLock hold(*this);
  if (!cursors_.empty() && !force)
    throw EVRXException("Cannot delete table '%s'. Table is open by another dataset",
                        {TVRXTableData::TableName()}, 20017);
}

void TVRXBaseTableData::EmptyTable(TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // A null cursor acts as the system session.
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  fieldManager_->ResetCounters();
  indexManager_->EmptyIndexes(sessionID);
}

void TVRXBaseTableData::RenameTable(const std::string& newName, TVRXTableCursor*) {
  TVRXTableLock hold(*this);
  // Unlike DeleteTable, renaming has no force option.
  if (!cursors_.empty())
    throw EVRXException("Cannot rename table '%s'. Table is open by another dataset",
                        {TVRXTableData::TableName()}, 10150);
  SetTableName(newName);
}

void TVRXBaseTableData::AddCursor(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  cursors_.push_back(&cursor);
}

void TVRXBaseTableData::RemoveCursor(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  // Erase-remove drops every entry for this cursor; a cursor that was never added is a no-op.
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), &cursor), cursors_.end());
}

void TVRXBaseTableData::RenameField(const std::string& oldName, const std::string& newName) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const TVRXFieldDefs& fields = fieldManager_->FieldDefs();
  // Comparison is on locale lower case. Renaming "Name" to "NAME" fails with 30344: field "Name"
  // lowers to "name", which equals newLower.
  const std::string oldLower = locale::LowerCase(oldName);
  const std::string newLower = locale::LowerCase(newName);
  int32_t found = -1;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const std::string name = locale::LowerCase(fields.Field(i).Name());
    if (name == newLower)
      throw EVRXException("Cannot rename field '%s'. Field '%s' already exists",
                          {oldName, newName}, 30344);
    // Only the first case-insensitive match is renamed.
    if (name == oldLower && found < 0) found = i;
  }
  if (found < 0) throw EVRXException("Field '%s' not found", {oldName}, 30343);
  fields.Field(found).SetName(newName);
  // The index manager gets the names as passed, not lowered.
  indexManager_->RenameField(oldName, newName);
}

const TVRXIndexDef& TVRXBaseTableData::AddIndex(const TVRXIndexDef& definition,
                                                TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  // The duplicate-name check comes before anything is built, so a refused index leaves no trace.
  if (indexManager_->IndexDefs().IndexOfName(definition.Name()) >= 0)
    throw EVRXException("Cannot create index '%s'. Index already exists", {definition.Name()},
                        30528);
  const TVRXIndexDef& added = indexManager_->AddIndex(sessionID, definition);
  const bool creating = cursor != nullptr && cursor->creatingTable;
  // Temporary indexes, and indexes made while the cursor creates the table, get no constraint.
  if (!added.Temporary() && !creating) {
    try {
      constraintManager_->AddIndexConstraint(added);
    } catch (...) {
      indexManager_->DeleteIndex(sessionID, added.ID());
      throw;
    }
  }
  return added;
}

void TVRXBaseTableData::DeleteIndex(int32_t indexID, TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  const TVRXIndexDef* definition = indexManager_->FindIndexDef(indexID);
  const bool creating = cursor != nullptr && cursor->creatingTable;
  // The constraint is dropped before the index. For an unknown ID the definition is null, and the
  // index manager's DeleteIndex decides the outcome.
  if (definition != nullptr && !definition->Temporary() && !creating)
    constraintManager_->DropIndexConstraint(indexID);
  indexManager_->DeleteIndex(sessionID, indexID);
}

std::string TVRXBaseTableData::GetSortIndex(TVRXTableCursor& cursor,
                                            const std::vector<std::string>& fields,
                                            const std::vector<std::string>& directions,
                                            const std::vector<std::string>& cases) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  try {
    // An existing index on the same fields, directions and case settings is reused before a
    // temporary one is built.
    int32_t id = indexManager_->FindIndexForFields(sessionID, fields, directions, cases);
    if (id < 0) id = indexManager_->CreateTemporaryIndex(sessionID, fields, directions, cases).ID();
    const TVRXIndexDef* definition = indexManager_->FindIndexDef(id);
    if (definition == nullptr)
      throw EVRXException("Cannot find index by ID = %d", {id}, 10324);
    std::string name = definition->Name();
    // The name is copied out before committing. Any exception, including 10324, leads to a
    // rollback instead.
    Commit(sessionID, cursor.SessionInTransaction());
    return name;
  } catch (...) {
    Rollback(sessionID, cursor.SessionInTransaction());
    throw;
  }
}

// --- records -------------------------------------------------------------------------------------

void TVRXBaseTableData::ReleaseRecordData(std::span<uint8_t> record) { FreeRecordBlobs(record); }

void TVRXBaseTableData::WriteBlobToRecord(std::span<uint8_t>, int32_t, TVRXStream&, int64_t,
                                          int64_t, int64_t) {
  NotAvailable("writing BLOB values");
}
// No-op in this base. FreeRecordBlobs calls it once for each BLOB field, so a variant that holds
// written values overrides this slot.
void TVRXBaseTableData::FreeBlobField(std::span<uint8_t>, int32_t) {}
void TVRXBaseTableData::FreeRecordBlobs(std::span<uint8_t> record) {
  // A closed table has no field definitions, so there is nothing to free.
  if (!fieldManager_) return;
  const TVRXFieldDefs& fields = fieldManager_->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.Field(i).IsBlob()) FreeBlobField(record, i);
}
// Never returns, because NotAvailable is [[noreturn]].
TVRXBlobStreamData TVRXBaseTableData::CreateBlobStream(int32_t, std::span<const uint8_t>, int32_t) {
  NotAvailable("BLOB streams");
}

// In this base every sequence reports 0, and ReloadCounters does nothing.
int64_t TVRXBaseTableData::GetSequenceLastValue(int32_t, TVRXSequenceSession&) { return 0; }

void TVRXBaseTableData::ReloadCounters(int32_t) {}

}  // namespace vrx
