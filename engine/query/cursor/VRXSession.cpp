/*
 * Keeps a session's named objects, its registered cursors and its connection to a database, and
 * puts cursor positions and sequence values back when a transaction rolls back. StartTransaction
 * snapshots the position of each registered cursor and copies every sequence value; Rollback has
 * the database discard the session's changes and then writes those snapshots back. Connecting
 * looks for a process database by name first, and otherwise goes through the registry to a disk
 * database. Disconnecting closes the session's cursors before the registry releases the database.
 */
#include "engine/query/cursor/VRXSession.h"

#include <algorithm>

#include "engine/base/VRXExcept.h"
#include "engine/query/cursor/VRXBaseCursor.h"
#include "engine/storage/catalog/VRXDatabaseRegistry.h"
#include "engine/storage/catalog/VRXTableList.h"
#include "engine/storage/memory/VRXMemoryDatabases.h"

namespace vrx {

// An object with ID -1 replaces any held object of the same name, even one that has an ID. An
// object with an ID replaces only objects of that ID. Because matches are erased before the push,
// at most one object per key remains and a lookup always finds the newest one.
void TVRXBaseSession::AddNamedObject(std::unique_ptr<TVRXSessionNamedObject> object) {
  const auto same = [&](const std::unique_ptr<TVRXSessionNamedObject>& held) {
    return object->objectID == -1 ? SameTableName(held->name, object->name)
                                  : held->objectID == object->objectID;
  };
  namedObjects_.erase(std::remove_if(namedObjects_.begin(), namedObjects_.end(), same),
                      namedObjects_.end());
  namedObjects_.push_back(std::move(object));
}

// Removing first keeps each cursor listed once. The new entry is not known, so if it was added
// during a transaction, Rollback puts it before the first record even if the cursor was registered
// before.
void TVRXBaseSession::AddCursor(TVRXTableCursor& cursor) {
  RemoveCursor(cursor);
  cursors_.push_back({&cursor, true, false, {}, false});
}

void TVRXBaseSession::RemoveCursor(TVRXTableCursor& cursor) {
  cursors_.erase(std::remove_if(cursors_.begin(), cursors_.end(),
                                [&](const CursorStart& held) { return held.cursor == &cursor; }),
                 cursors_.end());
}

// The loop takes the back entry each time and pops it before closing, so CloseTable may change the
// list without breaking the loop. Only TVRXCursor instances are closed; other cursors are just
// dropped from the list.
void TVRXBaseSession::CloseCursors() {
  while (!cursors_.empty()) {
    TVRXTableCursor* cursor = cursors_.back().cursor;
    cursors_.pop_back();
    if (auto* owned = dynamic_cast<TVRXCursor*>(cursor)) owned->CloseTable();
  }
}

// Every registered cursor becomes known here, so only cursors added after this call restore to the
// before-first state. Sequence values are copied by value, so the replacements that
// SetSequenceLastValue makes later leave the snapshot unchanged.
void TVRXBaseSession::SaveTransactionStart() {
  for (CursorStart& start : cursors_) {
    start.atBOF = start.cursor->atBOF;
    start.atEOF = start.cursor->atEOF;
    start.recordID = start.cursor->currentRecordID;
    start.known = true;
  }
  sequencesAtStart_.clear();
  for (const auto& object : namedObjects_)
    if (const auto* sequence = dynamic_cast<const TVRXSessionNamedObjectSequenceValue*>(object.get()))
      sequencesAtStart_.push_back(*sequence);
}

void TVRXBaseSession::RestoreTransactionStart() {
  for (CursorStart& start : cursors_) {
    TVRXTableCursor& cursor = *start.cursor;
    // A cursor opened inside the transaction starts again before the first
    // record.
    cursor.atBOF = start.known ? start.atBOF : true;
    cursor.atEOF = start.known ? start.atEOF : false;
    cursor.currentRecordID = start.known ? start.recordID : TVRXRecordID{};
    if (cursor.recordBitmap != nullptr) cursor.recordBitmap->Reset();
  }
  // All sequence values go, then the copies come back. For example, if sequence 7 held 10 at the
  // start, got 15 later, and sequence 9 got its first value inside the transaction, then after
  // rollback 7 holds 10 and 9 has no value at all.
  namedObjects_.erase(
      std::remove_if(namedObjects_.begin(), namedObjects_.end(),
                     [](const std::unique_ptr<TVRXSessionNamedObject>& object) {
                       return dynamic_cast<const TVRXSessionNamedObjectSequenceValue*>(
                                  object.get()) != nullptr;
                     }),
      namedObjects_.end());
  for (const TVRXSessionNamedObjectSequenceValue& sequence : sequencesAtStart_)
    namedObjects_.push_back(std::make_unique<TVRXSessionNamedObjectSequenceValue>(sequence));
  sequencesAtStart_.clear();
}

// Linear search that returns the first match in insertion order. AddNamedObject keeps only one
// object per key.
TVRXSessionNamedObject* TVRXBaseSession::FindNamedObject(const std::string& name) const {
  for (const auto& object : namedObjects_)
    if (SameTableName(object->name, name)) return object.get();
  return nullptr;
}

TVRXSessionNamedObject* TVRXBaseSession::FindNamedObjectByID(int32_t id) const {
  for (const auto& object : namedObjects_)
    if (object->objectID == id) return object.get();
  return nullptr;
}

// AddNamedObject drops the earlier value of this sequence ID, so each ID keeps exactly one value.
void TVRXBaseSession::SetSequenceLastValue(int32_t sequenceID, int64_t value) {
  auto object = std::make_unique<TVRXSessionNamedObjectSequenceValue>();
  object->objectID = sequenceID;
  object->value = value;
  AddNamedObject(std::move(object));
}

// Returns false if nothing has this ID, and also if the object with this ID is not a sequence
// value.
bool TVRXBaseSession::FindSequenceLastValue(int32_t sequenceID, int64_t& value) const {
  const auto* object =
      dynamic_cast<const TVRXSessionNamedObjectSequenceValue*>(FindNamedObjectByID(sequenceID));
  if (object == nullptr) return false;
  value = object->value;
  return true;
}

TVRXLocalSession::~TVRXLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // Nothing can be reported from here; the registry has forgotten the
    // session all the same.
  }
}

TVRXDatabaseData& TVRXLocalSession::DatabaseData() const {
  if (database_ == nullptr) throw EVRXException("Pointer is nil", 30533);
  return *database_;
}

namespace {

[[noreturn]] void NotAvailable(const char* what) {
  throw EVRXException("%s is not available in this engine yet", {what}, 30534);
}

}  // namespace

// Returns early when the state already matches, so connecting twice or disconnecting twice does
// nothing. On a disk connection, the values the opened database reports overwrite the requested
// page size, extent size and connection limit.
void TVRXLocalSession::SetConnected(bool connected) {
  if (connected == IsConnected()) return;
  if (connected) {
    if (TVRXProcessDatabaseData* process = ProcessDatabaseByName(databaseName)) {
      process->AddSession(*this);
      database_ = process;
      return;
    }
    TVRXDiskDatabaseOptions options;
    options.fileName = databaseFileName;
    options.pageSize = static_cast<uint16_t>(pageSize);
    options.extentSize = static_cast<uint16_t>(extentSize);
    options.maxConnections = maxConnections;
    options.readOnly = readOnly;
    auto& disk = TVRXDatabaseRegistry::Instance().ConnectDisk(options, *this);
    database_ = &disk;
    maxConnections = disk.MaxConnections();
    pageSize = disk.DatabasePageSize();
    extentSize = disk.ExtentSize();
    return;
  }
  // The session's cursors close first: their tables may go with the
  // database.
  CloseCursors();
  // database_ is cleared before Disconnect, so the session counts as disconnected even if
  // Disconnect throws. In that case inTransaction keeps its old value.
  TVRXDatabaseData* database = database_;
  database_ = nullptr;
  TVRXDatabaseRegistry::Instance().Disconnect(*database, *this);
  inTransaction = false;
}

void TVRXLocalSession::GetTableNames(std::vector<std::string>& names) {
  DatabaseData().GetTablesList(names);
}

bool TVRXLocalSession::TableExists(const std::string& name) {
  return DatabaseData().TableExists(name);
}

// A disconnected session answers false; a connected one raises error 30534.
bool TVRXLocalSession::GetDatabaseFlag() {
  if (!IsConnected()) return false;
  NotAvailable("The database flag");
}

void TVRXLocalSession::SetDatabaseFlag(bool) {
  if (IsConnected()) NotAvailable("The database flag");
}

// Refuses if this session is connected or any database in the registry has this file name open. A
// temporary TVRXDiskDatabaseData creates the file and is destroyed right after. readOnly is not
// passed on.
void TVRXLocalSession::CreateDatabase() {
  auto& registry = TVRXDatabaseRegistry::Instance();
  if (IsConnected() || registry.FindByFileName(databaseFileName) != nullptr)
    throw EVRXException("Cannot create database. Database is already open", 30552);
  TVRXDiskDatabaseOptions options;
  options.fileName = databaseFileName;
  options.pageSize = static_cast<uint16_t>(pageSize);
  options.extentSize = static_cast<uint16_t>(extentSize);
  options.maxConnections = maxConnections;
  TVRXDiskDatabaseData(options).CreateDatabase();
}

void TVRXLocalSession::FlushDatabase() { DatabaseData().FlushBuffers(); }

void TVRXLocalSession::RepairDatabase() { NotAvailable("Repairing a database"); }

// DatabaseData is called only so that a disconnected session throws 30533 before anything is
// snapshotted. A second call while in a transaction is not refused; it takes a new snapshot.
void TVRXLocalSession::StartTransaction() {
  DatabaseData();
  SaveTransactionStart();
  inTransaction = true;
}

// inTransaction is cleared only after the database commit returns, so a failed commit leaves the
// transaction open.
void TVRXLocalSession::Commit(bool flush) {
  if (!inTransaction)
    throw EVRXException("Database is not in transaction. Cannot perform operation", 30532);
  DatabaseData().Commit(sessionID, flush);
  inTransaction = false;
}

// inTransaction is cleared before the database rollback, so the session leaves the transaction
// even if that rollback throws. In that case the cursors and sequence values are not restored.
void TVRXLocalSession::Rollback() {
  if (!inTransaction)
    throw EVRXException("Database is not in transaction. Cannot perform operation", 30532);
  inTransaction = false;
  DatabaseData().Rollback(sessionID);
  RestoreTransactionStart();
}

}  // namespace vrx
