// The local cursor's table-level operations: create, drop, empty, rename,
// open, close, field definitions and indexes, and the operations still to
// be built. The record operations are in VRXLocalCursorRecords.cpp.
#include <algorithm>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXMemory.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXLocalBLOBStream.h"
#include "engine/query/expressions/VRXExpression.h"
#include "engine/storage/catalog/VRXTableList.h"

namespace vrx {

// Closing here rolls back an implicit transaction, frees the values of open BLOB streams, gives
// back edit locks and detaches the cursor from session and table; every exception is swallowed so
// the destructor never lets one out.
TVRXLocalCursor::~TVRXLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // The table forgets the cursor all the same.
  }
}

// Always throws, with code 30534 and the operation's name in the message.
void TVRXLocalCursor::NotAvailable(const char* operation) const {
  throw EVRXException("%s is not available in this engine yet", {operation}, 30534);
}

// Every record and table operation goes through this, so a cursor without a session fails with
// 30540 instead of dereferencing null.
TVRXLocalSession& TVRXLocalCursor::RequireSession() const {
  if (session == nullptr) throw EVRXException("Pointer is nil", 30540);
  return *session;
}

// tableData_ is set only by OpenTable and cleared by CloseTable, so this throws 30541 for any
// cursor that is not open.
TVRXBaseTableData& TVRXLocalCursor::RequireTable() const {
  if (tableData_ == nullptr) throw EVRXException("Nil pointer occured", 30541);
  return *tableData_;
}

int32_t TVRXLocalCursor::CursorSessionID() const { return RequireSession().sessionID; }

// True for the session's own transaction or for this cursor's implicit one; ChangeLockKind uses it
// to pick the lock kind.
bool TVRXLocalCursor::SessionInTransaction() const {
  return RequireSession().inTransaction || inImplicitTransaction;
}

TVRXSequenceSession& TVRXLocalCursor::SequenceSession() { return RequireSession(); }

// Gives the first dataSize bytes of the record buffer, or an empty span while the buffer is
// shorter than that; callers treat empty as an error result.
std::span<uint8_t> TVRXLocalCursor::CurrentRecordData() {
  if (recordBuffer.size() < static_cast<size_t>(dataSize)) return {};
  return recordBuffer.first(static_cast<size_t>(dataSize));
}

// Runs under the database lock. With mustExist the catalog is checked first (30535). A missing
// table object is made when asked to or when the database is not process-wide. The dynamic_cast
// turns both a null object and one not derived from TVRXBaseTableData into error 30542.
TVRXBaseTableData& TVRXLocalCursor::FindTableData(bool mustExist, bool create) {
  TVRXDatabaseData& database = RequireSession().DatabaseData();
  TVRXDatabaseLock hold(database);
  if (mustExist && !database.TableExists(tableName))
    throw EVRXException("Table '%s' not found", {tableName}, 30535);
  TVRXTableData* table = database.FindTableData(tableName);
  if (table == nullptr && (create || !database.ProcessWide()))
    table = database.CreateTableData(tableName);
  auto* found = dynamic_cast<TVRXBaseTableData*>(table);
  if (found == nullptr)
    throw EVRXException("Table not found, table name = %s", {tableName}, 30542);
  return *found;
}

// The cursor is closed first, so the table operation never runs with this cursor attached. The
// database lock is held across the lookup and the request. On any failure CloseTable runs again
// before the exception goes on.
template <typename Request>
void TVRXLocalCursor::TableRequest(Request&& request) {
  CloseTable();
  TVRXDatabaseLock hold(RequireSession().DatabaseData());
  try {
    request(FindTableData(true));
  } catch (...) {
    CloseTable();
    throw;
  }
}

// --- table-level operations ---------------------------------------------------------------

void TVRXLocalCursor::CreateTable(TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                                  TVRXConstraintDefs& constraints) {
  // An existing table of the same name is deleted first, so CreateTable replaces it rather than
  // failing.
  CloseTable();
  if (RequireSession().TableExists(tableName)) DeleteTable();
  TVRXDatabaseData& database = RequireSession().DatabaseData();
  TVRXDatabaseLock hold(database);
  // create = true makes sure a table object exists even in a process-wide database, where none is
  // made otherwise.
  TVRXBaseTableData& table = FindTableData(false, true);
  try {
    table.CreateTable(*this, fields, indexes, constraints);
  } catch (...) {
    // A table of the process-wide databases exists only as its object:
    // one that could not be made goes again.
    if (!table.IsOpen()) database.DropTableData(&table);
    throw;
  }
}

void TVRXLocalCursor::DeleteTable() {
  TableRequest([&](TVRXBaseTableData& table) { table.DeleteTable(this, false); });
}

void TVRXLocalCursor::EmptyTable() {
  TableRequest([&](TVRXBaseTableData& table) { table.EmptyTable(this); });
}

void TVRXLocalCursor::RenameTable(const std::string& newName) {
  TableRequest([&](TVRXBaseTableData& table) {
    // Both checks run inside the request, under the database lock, so no other rename can slip in
    // between check and rename.
    if (SameTableName(newName, tableName))
      throw EVRXException("Cannot rename table '%s' into itself", {tableName}, 30537);
    if (RequireSession().TableExists(newName))
      throw EVRXException("Table %s already exists", {newName}, 30536);
    table.RenameTable(newName, this);
  });
  // The cursor's name changes only after the table was renamed; a throw leaves it on the old name.
  tableName = newName;
}

void TVRXLocalCursor::OpenTable(TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                                TVRXConstraintDefs& constraints) {
  // A second call on an open cursor does nothing, and the definitions passed are ignored.
  if (opened) return;
  TVRXLocalSession& owner = RequireSession();
  // In design mode a missing table of the process-wide databases is made
  // from the definitions given.
  if (designMode && owner.DatabaseData().ProcessWide() && !owner.TableExists(tableName))
    CreateTable(fields, indexes, constraints);
  TVRXBaseTableData* table = nullptr;
  {
    TVRXDatabaseLock hold(owner.DatabaseData());
    if (!owner.TableExists(tableName))
      throw EVRXException("Table not found, table name = %s", {tableName}, 30542);
    table = &FindTableData(false);
    // The cursor is registered with the table while the lock still holds, so the table cannot go
    // between the existence check and the registration.
    table->AddCursor(*this);
  }
  tableData_ = table;
  atBOF = true;
  atEOF = false;
  // Failures from here on run CloseTable, which resets every field set above, and rethrow.
  try {
    indexDefs.Assign(table->IndexManager()->IndexDefs());
    blobStreams.clear();
    // recordBitmap is a plain view of the bitmap that bitmap_ owns; CloseTable clears both
    // together.
    bitmap_ = std::make_unique<TVRXRecordBitmap>(table->BitmapRecordsPerPage());
    recordBitmap = bitmap_.get();
    opened = true;
    owner.AddCursor(*this);
    InitFieldDefs();
  } catch (...) {
    CloseTable();
    throw;
  }
}

// Physical definitions always come from the table, with their offsets computed. Visible
// definitions follow them only when no projection is set, with an identity map: three fields give
// physicalOf_ = {0, 1, 2}. A projection keeps its own visible fields and map. ComputeSizes runs
// last, after every list is filled.
void TVRXLocalCursor::InitFieldDefs() {
  TVRXBaseTableData& table = RequireTable();
  physicalFieldDefs.Assign(table.FieldManager()->FieldDefs());
  physicalFieldDefs.ComputeOffsets();
  if (!projectionSet) {
    fieldDefs.Assign(physicalFieldDefs);
    physicalOf_.resize(static_cast<size_t>(fieldDefs.Count()));
    for (size_t i = 0; i < physicalOf_.size(); ++i) physicalOf_[i] = static_cast<int32_t>(i);
  }
  constraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
  ComputeSizes();
}

// On a cursor that is not open, table is null, so only the fields are reset; OpenTable and
// TableRequest rely on that to call it freely. A failing rollback only clears its flag.
void TVRXLocalCursor::CloseTable() {
  if (inImplicitTransaction) {
    try {
      RollbackImplicitTransaction();
    } catch (...) {
      inImplicitTransaction = false;
    }
  }
  if (session != nullptr) session->RemoveCursor(*this);
  TVRXBaseTableData* table = opened ? tableData_ : nullptr;
  // Whether to drop is decided while opened and tableData_ still hold, before the teardown below
  // clears them.
  const bool drop =
      table != nullptr && (temporary || (designMode && inMemory) || table->DropPending());
  if (table != nullptr) {
    // Open BLOB streams are not written back here; the values they hold in the table are freed.
    for (const auto& stream : blobStreams) table->FreeBlobField(stream->Record(), stream->PhysicalFieldNo());
    // An edit left open gives its locks back with the cursor.
    try {
      ReleaseEditLocks();
    } catch (...) {
      editLockKind_ = -1;
      editRecordLocked_ = false;
    }
    table->RemoveCursor(*this);
  }
  tableData_ = nullptr;
  opened = false;
  recordBitmap = nullptr;
  bitmap_.reset();
  filter.reset();
  extraFilter.reset();
  blobStreams.clear();
  editedRecord_.clear();
  positionCache.Invalidate();
  // A set projection survives the close, so the next OpenTable keeps the same visible fields.
  if (!projectionSet) {
    fieldDefs.Clear();
    physicalOf_.clear();
  }
  physicalFieldDefs.Clear();
  indexDefs.Clear();
  constraintDefs.Clear();
  // A temporary table goes with its last cursor.
  if (drop && table->Cursors().empty()) table->DeleteTable(this, false);
}

// Paired by the TableAccess guard in the record operations, which unlocks on every exit.
void TVRXLocalCursor::BeginTableAccess() { RequireTable().Lock(); }
void TVRXLocalCursor::EndTableAccess() { RequireTable().Unlock(); }

// A temporary table is never locked and always reports success. Note that attempts and delay are
// passed in the order the table call takes them: delay first.
bool TVRXLocalCursor::LockTable(int32_t kind, int32_t attempts, int32_t delayMs) {
  TVRXBaseTableData& table = RequireTable();
  if (temporary) return true;
  return table.LockSessionTable(*this, kind, delayMs, attempts);
}

bool TVRXLocalCursor::UnlockTable(int32_t kind, bool flag) {
  TVRXBaseTableData& table = RequireTable();
  if (temporary) return true;
  return table.UnlockSessionTable(*this, kind, flag);
}

// After a field rename both the field and the index definitions are reloaded from the table.
void TVRXLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  RequireTable().RenameField(oldName, newName);
  InitFieldDefs();
  indexDefs.Assign(tableData_->IndexManager()->IndexDefs());
}

// An open cursor refreshes from the table; a closed one returns the list as CloseTable left it,
// which is empty.
const TVRXIndexDefs& TVRXLocalCursor::GetIndexDefs() {
  if (tableData_ != nullptr) indexDefs.Assign(tableData_->IndexManager()->IndexDefs());
  return indexDefs;
}

// Index and constraint definitions are both reloaded after the add.
void TVRXLocalCursor::AddIndex(const TVRXIndexDef& definition) {
  TVRXBaseTableData& table = RequireTable();
  table.AddIndex(definition, this);
  indexDefs.Assign(table.IndexManager()->IndexDefs());
  constraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
}

void TVRXLocalCursor::DeleteIndex(const std::string& name) {
  TVRXBaseTableData& table = RequireTable();
  // The name is looked up to its position and then to the index's ID, which the table's
  // DeleteIndex takes; an unknown name throws 30538.
  const int32_t position = table.IndexManager()->IndexDefs().IndexOfName(name);
  if (position < 0)
    throw EVRXException("Cannot delete index '%s'. Index not found", {name}, 30538);
  const int32_t id = table.IndexManager()->IndexDefs().Index(position).ID();
  table.DeleteIndex(id, this);
  // When the deleted index is the cursor's current one, the cursor is switched to the empty index
  // name.
  if (id == indexID) SetIndex("");
  indexDefs.Assign(table.IndexManager()->IndexDefs());
  constraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
}

void TVRXLocalCursor::DeleteAllIndexes() {
  // The names are copied first because each DeleteIndex reloads the list that the loop would
  // otherwise be walking.
  std::vector<std::string> names;
  const TVRXIndexDefs& defs = RequireTable().IndexManager()->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.Index(i).Name());
  for (const std::string& name : names) DeleteIndex(name);
}

void TVRXLocalCursor::CreateSortIndex(const std::vector<std::string>& fieldNames,
                                      const std::vector<std::string>& directions,
                                      std::string& indexName,
                                      const std::vector<std::string>& cases) {
  TVRXBaseTableData& table = RequireTable();
  std::vector<std::string> physical;
  // Visible names are turned into physical ones through the projection: a visible field 0 that
  // maps to physical field 2 gives field 2's name. A name that is not a visible field passes
  // unchanged.
  for (const std::string& name : fieldNames) {
    const int32_t visible = fieldDefs.IndexOfName(name);
    physical.push_back(visible < 0 ? name : physicalFieldDefs.Field(PhysicalFieldNo(visible)).Name());
  }
  // The table returns the index's name, which is handed back through indexName.
  indexName = table.GetSortIndex(*this, physical, directions, cases);
  indexDefs.Assign(table.IndexManager()->IndexDefs());
}

// Takes a physical field number, not a visible one.
int64_t TVRXLocalCursor::GetLastAutoincValue(int32_t physicalFieldNo) {
  return RequireTable().GetSequenceLastValue(physicalFieldNo, RequireSession());
}

}  // namespace vrx
