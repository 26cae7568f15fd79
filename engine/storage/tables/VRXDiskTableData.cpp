/*
 * Keeps one table of a disk database: it opens the table from its catalog entry and builds the
 * field, index, constraint, record and BLOB managers over the database's page manager. It also
 * wraps navigation in multi-user read locks and runs each record write across the BLOB, record and
 * index managers before committing the session. Opening runs in a fixed order: managers, metadata
 * and counter files, metadata (which gives the index roots), record and BLOB managers, then
 * counters. The cursor list decides when the table is open: the first cursor opens it and the last
 * one to leave closes it. Counters that a transaction holds back wait in a per-session set until a
 * commit, a reload or the last cursor writes them.
 */
#include "engine/storage/tables/VRXDiskTableData.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXInvariant.h"
#include "engine/base/VRXStream.h"
#include "engine/storage/catalog/VRXTableFiles.h"
#include "engine/storage/metadata/VRXTableMetadata.h"
#include "engine/storage/records/VRXRecordPage.h"

namespace vrx {

namespace {

// Takes the database's tables lock for one scope unless `skip`.
class TablesLock {
 public:
  // `held_` follows `skip`, so the destructor releases only a lock this object took. AddCursor
  // passes `insideCatalogOperation_` as `skip`, because DeleteTable and RenameTable take the
  // tables lock themselves before they call it.
  TablesLock(TVRXDiskDatabaseData& database, bool skip) : database_(database), held_(!skip) {
    if (held_) database_.LockTables();
  }
  ~TablesLock() {
    if (!held_) return;
    try {
      database_.UnlockTables();
    } catch (...) {
      // The operation's own result is the one to report.
    }
  }
  TablesLock(const TablesLock&) = delete;
  TablesLock& operator=(const TablesLock&) = delete;

 private:
  TVRXDiskDatabaseData& database_;
  bool held_;
};

// Sets a flag for one scope and puts the old value back.
class FlagScope {
 public:
  // The old value is read before the new one is written, and the destructor restores it even when
  // an exception leaves the scope. Nested scopes therefore unwind in reverse order, as with
  // `cursor->exclusive` inside RenameTable's catalog scope.
  FlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = old_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool old_;
};

// The delays and attempts of the table's own lock requests.
constexpr int32_t kOpenLockDelayMs = 100;
// Each delay and attempt count is passed as a pair to LockTable. The open pair is used for cursor
// open locks and the read pair for ReadLock. The two kinds sit next to kExclusiveLockKind, which
// is defined elsewhere.
constexpr int32_t kOpenLockAttempts = 50;
constexpr int32_t kReadLockDelayMs = 40;
constexpr int32_t kReadLockAttempts = 2250;
constexpr int32_t kSharedOpenKind = 0;
constexpr int32_t kReadKind = 1;

// Marked noreturn, so code after ReadLock::Require runs only when the read lock was granted.
[[noreturn]] void TableIsLocked(int32_t nativeError) {
  throw EVRXException("Table is locked", nativeError);
}

// Packs the record index root and the BLOB index root in the form the metadata writer takes. The
// BLOB root is -1 when the table has no BLOB index.
TVRXTableRoots RootsOf(int32_t recordRoot, int32_t blobRoot) {
  TVRXTableRoots roots;
  roots.RecordIndexRoot = recordRoot;
  roots.BlobIndexRoot = blobRoot;
  return roots;
}

}  // namespace

// No managers exist yet; they are built when OpenTable or CreateTable runs.
TVRXDiskTableData::TVRXDiskTableData(std::string tableName, TVRXDiskDatabaseData& database)
    : TVRXBaseTableData(std::move(tableName), database), disk_(database) {}

// CloseTable only resets pointers and fields, so it also works on a table that was never opened or
// is already closed.
TVRXDiskTableData::~TVRXDiskTableData() { CloseTable(); }

// The lock manager is registered first. After that the database builds a TVRXDiskTableData for
// each table name it is asked for.
void TVRXDiskTableData::Register() {
  TVRXDatabaseTableLockManager::Register();
  TVRXDiskDatabaseData::SetTableDataFactory(
      [](TVRXDiskDatabaseData& database, const std::string& name) -> std::unique_ptr<TVRXTableData> {
        return std::make_unique<TVRXDiskTableData>(name, database);
      });
}

// --- managers -----------------------------------------------------------------------------

void TVRXDiskTableData::MakeManagers() {
  // The order matters. The temporary page manager takes the page size of the real one. The index
  // factory needs the field definitions and the temporary pages, the index manager needs the
  // factory, and the constraint manager needs the index manager. Each call replaces any managers
  // built before.
  TVRXPageManager& pages = PageManager();
  temporaryPages_ = std::make_unique<TVRXPrivatePageManager>(pages.PageSize());
  fieldManager_ = std::make_unique<TVRXBaseFieldManager>(*this);
  indexFactory_ = std::make_unique<TVRXBTreeIndexFactory>(pages, *temporaryPages_,
                                                          fieldManager_->FieldDefs(), this);
  indexManager_ = std::make_unique<TVRXBaseIndexManager>(*this, fieldManager_->FieldDefs(),
                                                         indexFactory_.get());
  constraintManager_ = std::make_unique<TVRXBaseConstraintManager>(
      *this, fieldManager_->FieldDefs(), *indexManager_);
  pageIndex_ = std::make_unique<TVRXBTreeRecordPageIndex>(pages);
}

// The BLOB manager goes first: it holds references to the page manager and to the field
// definitions, which FreeManagers may release. `diskRecords_` only points into `recordManager_`,
// so it is cleared here as well. The lock file page and the BLOB root go back to -1, which tells
// UnlockSessionTable, UnlockRecord and DeleteTable that no table is open.
void TVRXDiskTableData::CloseTable() {
  blobs_.reset();
  FreeManagers();
  diskRecords_ = nullptr;
  indexFactory_.reset();
  pageIndex_.reset();
  temporaryPages_.reset();
  metadataFile_.reset();
  mostUpdatedFile_.reset();
  lockFilePage_ = -1;
  blobIndexRoot_ = -1;
  openedExclusively_ = false;
}

// Validity checks are on unless a disk page manager reports a main header older than
// kOldestSoundVersion. Both the record manager and the BLOB manager receive the same flag.
void TVRXDiskTableData::CreateRecordManager() {
  TVRXDiskPageManager* disk = disk_.DiskPageManager();
  const bool checkValidity =
      disk == nullptr || disk->MainHeader().version >= kOldestSoundVersion;
  const TVRXFieldDefs& fields = fieldManager_->FieldDefs();
  auto records = std::make_unique<TVRXDiskRecordManager>(PageManager(), fields, *pageIndex_,
                                                         tableID_, checkValidity);
  records->SetRecordLayout(fields.MemoryRecordSize(), fields.DiskRecordSize(), fields.Count());
  // A typed pointer to the disk record manager is kept before ownership moves to the generic
  // `recordManager_`, for the calls only the disk manager offers.
  diskRecords_ = records.get();
  recordManager_ = std::move(records);
  blobs_ = std::make_unique<TVRXDiskBlobManager>(PageManager(), fields, tableID_, checkValidity);
  // The root comes from `blobIndexRoot_`, so the metadata must be loaded before this call, as
  // OpenTable does.
  blobs_->SetBlobIndexRoot(blobIndexRoot_);
}

void TVRXDiskTableData::SetFieldDefs(TVRXFieldDefs& defs) {
  // Every manager is rebuilt before the new definitions are set, so index and constraint
  // definitions from an earlier layout do not survive.
  TVRXTableLock hold(*this);
  MakeManagers();
  fieldManager_->SetFieldDefs(defs);
}

void TVRXDiskTableData::SetIndexDefs(TVRXIndexDefs& defs) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  indexManager_->SetIndexDefs(defs);
}

void TVRXDiskTableData::SetConstraintDefs(TVRXConstraintDefs& defs) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  constraintManager_->SetConstraintDefs(defs, true);
}

// --- files -----------------------------------------------------------------------------------

void TVRXDiskTableData::WriteCounters(int32_t sessionID) {
  // The counters go into the counter file inside the session's change set. The change counter
  // written is remembered as the one this table last saw.
  diskRecords_->WriteCounters(sessionID, *fieldManager_, *mostUpdatedFile_);
  rememberedChangeCounter_ = diskRecords_->ChangeCounter();
}

void TVRXDiskTableData::NoteCounters(TVRXTableCursor& cursor) {
  // Inside a transaction the session is only marked, and a session marked twice is held once. The
  // counters are written later by PrepareCommit, ReloadCounters or the last RemoveCursor.
  const int32_t sessionID = cursor.CursorSessionID();
  if (cursor.SessionInTransaction())
    pendingCounters_.insert(sessionID);
  else
    WriteCounters(sessionID);
}

void TVRXDiskTableData::WritePendingCounters() {
  // Each session is erased only after its counters were written, so a throw leaves it and all
  // later ones pending.
  while (!pendingCounters_.empty()) {
    const int32_t sessionID = *pendingCounters_.begin();
    WriteCounters(sessionID);
    pendingCounters_.erase(pendingCounters_.begin());
  }
}

void TVRXDiskTableData::PrepareCommit(int32_t sessionID) {
  // Commit runs this for every table of the database. It does nothing when the session has no
  // counters pending here or the table is closed.
  TVRXTableLock hold(*this);
  if (pendingCounters_.count(sessionID) == 0 || !IsOpen()) return;
  WriteCounters(sessionID);
  pendingCounters_.erase(sessionID);
}

void TVRXDiskTableData::WriteMetadata(int32_t sessionID) {
  // The field, index and constraint definitions are serialized together with both index roots. The
  // whole metadata file is then rewritten, compressed, in the session's change set.
  TVRXMemoryStream stream;
  SaveTableMetadata(stream, *fieldManager_, *indexManager_, *constraintManager_,
                    RootsOf(pageIndex_->RootPage(), blobIndexRoot_));
  metadataFile_->WriteFile(sessionID, stream.Memory(), kMetadataCompressionLevel,
                           kMetadataCompression, static_cast<int32_t>(stream.GetSize()));
}

void TVRXDiskTableData::ReloadMetadata(int32_t sessionID) {
  std::vector<uint8_t> content = metadataFile_->ReadAll(sessionID);
  TVRXMemoryStream stream;
  // An empty file leaves the stream empty, and the loader still runs on it.
  if (!content.empty()) WriteChecked(content.data(), static_cast<int32_t>(content.size()), stream, 30531);
  stream.SetPosition(0);
  TVRXTableRoots roots;
  LoadTableMetadata(stream, *fieldManager_, *indexManager_, *constraintManager_, roots);
  pageIndex_->SetRootPage(roots.RecordIndexRoot);
  blobIndexRoot_ = roots.BlobIndexRoot;
  // During OpenTable the BLOB manager does not exist yet, and CreateRecordManager passes the root
  // on later. RenameField, AddIndex and DeleteIndex call this after a failed write, to bring
  // memory back to what the file holds.
  if (blobs_) blobs_->SetBlobIndexRoot(blobIndexRoot_);
}

void TVRXDiskTableData::OpenTable(int32_t sessionID) {
  // The entry is looked up before anything changes. If the lookup throws, the table is left as it
  // was and CloseTable does not run.
  const TVRXTableEntry entry = disk_.FindTableEntry(TVRXTableData::TableName());
  try {
    tableID_ = entry.tableID;
    lockFilePage_ = entry.lockFilePage;
    // A damaged lock file is reported when the table opens, not at the
    // first lock.
    if (TVRXDatabaseTableLockManager* locks = LockManager(); locks != nullptr && disk_.MultiUser())
      locks->LockFile(lockFilePage_);
    // Any failure from here on closes the table, so no half-built managers remain for the next
    // cursor.
    MakeManagers();
    metadataFile_ = std::make_unique<TVRXInternalDBTransactedAccessFile>(
        PageManager(), ptTableMetaData, entry.metadataPage);
    mostUpdatedFile_ = std::make_unique<TVRXInternalDBTransactedAccessFile>(
        PageManager(), ptTableMostUpdated, entry.mostUpdatedPage);
    ReloadMetadata(sessionID);
    CreateRecordManager();
    ReloadCounters(sessionID);
  } catch (...) {
    CloseTable();
    throw;
  }
}

// --- sessions -----------------------------------------------------------------------------------

void TVRXDiskTableData::Commit(int32_t sessionID, bool inTransaction) {
  TVRXTableLock hold(*this);
  // Applying the session's changes applies them for every table: the
  // counters a cursor's implicit transaction held back go with them.
  if (!inTransaction)
    for (const auto& table : disk_.TableDataList()) table->PrepareCommit(sessionID);
  // The temporary page changes are applied only after the base commit has succeeded.
  TVRXBaseTableData::Commit(sessionID, inTransaction);
  if (temporaryPages_) temporaryPages_->ApplyChanges(sessionID);
}

void TVRXDiskTableData::Rollback(int32_t sessionID, bool inTransaction) {
  TVRXTableLock hold(*this);
  // A rollback outside a transaction discards the session's pending counters. The counters are
  // then read again, so memory matches what the disk still holds for this session.
  TVRXBaseTableData::Rollback(sessionID, inTransaction);
  if (temporaryPages_) temporaryPages_->CancelChanges(sessionID);
  if (!inTransaction) pendingCounters_.erase(sessionID);
  if (!inTransaction && IsOpen()) ReloadCounters(sessionID);
}

void TVRXDiskTableData::Rollback(int32_t sessionID) {
  TVRXTableLock hold(*this);
  // Unlike the two-argument overload, this one leaves the base rollback out and always drops the
  // session's pending counters.
  if (temporaryPages_) temporaryPages_->CancelChanges(sessionID);
  // The session's changes are gone, its counters with them.
  pendingCounters_.erase(sessionID);
  if (IsOpen()) ReloadCounters(sessionID);
}

void TVRXDiskTableData::ReloadCounters(int32_t sessionID) {
  TVRXTableLock hold(*this);
  RequireOpen(20176);
  // The counters in memory are the table's, shared by its sessions: what a
  // transaction still holds back goes into its change set before they are
  // replaced by what this session sees.
  WritePendingCounters();
  // The counters are read through the session, then remembered as the change counter last seen.
  diskRecords_->ReadCounters(sessionID, *fieldManager_, *mostUpdatedFile_);
  rememberedChangeCounter_ = diskRecords_->ChangeCounter();
}

// --- catalog operations ----------------------------------------------------------------------

void TVRXDiskTableData::CreateTable(TVRXTableCursor& cursor, TVRXFieldDefs& fields,
                                    TVRXIndexDefs& indexes, TVRXConstraintDefs& constraints) {
  TVRXTableLock hold(*this);
  // A table needs at least one field. It also cannot be created while it is open or still has
  // cursors.
  if (fields.Count() == 0)
    throw EVRXException("Error creating table - no fields were specified", 20128);
  if (IsOpen() || !cursors_.empty())
    throw EVRXException("Cannot create table '%s'. Table is open", {cursor.tableName}, 30529);
  SetTableName(cursor.tableName);
  tempFilesDisabled_ = cursor.disableTempFiles;
  // `creatingTable` is set on the cursor only for the duration of the creation and is restored
  // afterwards, even on failure.
  FlagScope creating(cursor.creatingTable, true);
  try {
    // Every step in the callback uses the system session. The order matters: the definitions come
    // first, then the record manager built from them, the counters written into the new counter
    // file, the record page index, an optional BLOB index, then each index. Each index root is
    // stored in its definition before the metadata is saved, so the roots reach the file.
    disk_.CreateTableFiles(
        cursor.tableName, [&](TVRXInternalDBTransactedAccessFile& metadata,
                              TVRXInternalDBTransactedAccessFile& mostUpdated) {
          SetFieldDefs(fields);
          SetIndexDefs(indexes);
          SetConstraintDefs(constraints);
          CreateRecordManager();
          WriteCountersTo(mostUpdated);
          pageIndex_->CreateIndex(kSystemSessionID);
          if (fieldManager_->CheckBlobSettings())
            blobIndexRoot_ = TVRXBTreeBlobPageIndex(PageManager()).CreateIndex(kSystemSessionID);
          const TVRXIndexDefs& defs = indexManager_->IndexDefs();
          for (int32_t i = 0; i < defs.Count(); ++i) {
            TVRXIndexObject& index = indexManager_->GetIndex(defs.Index(i).ID());
            index.Build(kSystemSessionID);
            defs.Index(i).SetRootPage(index.RootPage());
          }
          TVRXMemoryStream stream;
          SaveTableMetadata(stream, *fieldManager_, *indexManager_, *constraintManager_,
                            RootsOf(pageIndex_->RootPage(), blobIndexRoot_));
          metadata.WriteFile(kSystemSessionID, stream.Memory(), kMetadataCompressionLevel,
                             kMetadataCompression, static_cast<int32_t>(stream.GetSize()));
        });
  } catch (...) {
    CloseTable();
    throw;
  }
  // The table is left closed on success as well; a cursor opens it later through AddCursor.
  CloseTable();
}

void TVRXDiskTableData::WriteCountersTo(TVRXInternalDBTransactedAccessFile& file) {
  // The file is passed in because `mostUpdatedFile_` does not exist while the table is being
  // created.
  diskRecords_->WriteCounters(kSystemSessionID, *fieldManager_, file);
}

void TVRXDiskTableData::AddCursor(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  TablesLock tables(disk_, insideCatalogOperation_);
  // A cursor is refused while others exist if it asks for exclusive access or the table was opened
  // exclusively. After the first cursor, the assignment below can therefore only write false.
  if (!cursors_.empty() && (cursor.exclusive || openedExclusively_))
    throw EVRXException(
        "Cannot access table '%s' in exclusive mode. Probably the table is open by another "
        "cursors",
        {TVRXTableData::TableName()}, 20242);
  if (cursors_.empty()) {
    tempFilesDisabled_ = cursor.disableTempFiles;
    // Only the first cursor opens the table, with that cursor's session and temp-file setting.
    OpenTable(cursor.CursorSessionID());
  }
  cursors_.push_back(&cursor);
  try {
    // If the open lock fails, the cursor is taken back out, and the table is closed when it was
    // the only cursor, so nothing stays open without a cursor.
    TakeOpenLock(cursor);
  } catch (...) {
    cursors_.pop_back();
    if (cursors_.empty()) CloseTable();
    throw;
  }
  openedExclusively_ = cursor.exclusive;
  if constexpr (kCheckInvariants) CheckInvariants();
}

void TVRXDiskTableData::RemoveCursor(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  const auto found = std::find(cursors_.begin(), cursors_.end(), &cursor);
  // A cursor that is not in the list is ignored.
  if (found == cursors_.end()) return;
  std::exception_ptr failure;
  // A failure to release the open lock is kept and rethrown only after the cursor has left and the
  // table is possibly closed. When a later step also fails, the first failure is the one reported.
  try {
    ReleaseOpenLock(cursor);
  } catch (...) {
    // The cursor leaves all the same; its lock goes with the file's handle.
    failure = std::current_exception();
  }
  cursors_.erase(std::find(cursors_.begin(), cursors_.end(), &cursor));
  if (cursors_.empty()) {
    // The counters a transaction holds back are written before the
    // managers that hold them go; the transaction commits them.
    try {
      WritePendingCounters();
    } catch (...) {
      // When they cannot be written, the pending counters are dropped, because the managers that
      // would write them are about to go.
      pendingCounters_.clear();
      if (!failure) failure = std::current_exception();
    }
    CloseTable();
  }
  if (failure) std::rethrow_exception(failure);
}

TVRXDatabaseTableLockManager* TVRXDiskTableData::LockManager() const {
  // Null when the database has no lock manager or one of another type; every caller treats null as
  // no locking at all.
  return dynamic_cast<TVRXDatabaseTableLockManager*>(disk_.TableLockManager());
}

void TVRXDiskTableData::TakeOpenLock(TVRXTableCursor& cursor) {
  // The kind is stored on the cursor, so ReleaseOpenLock releases exactly the kind that was taken.
  // The error raised on failure depends on whether exclusive access was asked.
  const int32_t kind = cursor.exclusive ? kExclusiveLockKind : kSharedOpenKind;
  TVRXDatabaseTableLockManager* locks = LockManager();
  if (locks != nullptr && !locks->LockTable(cursor.CursorSessionID(), kind, false, kOpenLockDelayMs,
                                            kOpenLockAttempts, lockFilePage_)) {
    if (kind == kExclusiveLockKind)
      throw EVRXException(
          "Cannot access table '%s' in exclusive mode. Probably the table is open by another "
          "user",
          {TVRXTableData::TableName()}, 20208);
    throw EVRXException("Cannot open table '%s'. Table is locked", {TVRXTableData::TableName()},
                        20209);
  }
  cursor.holdsTableLock = true;
  cursor.openLockKind = kind;
}

void TVRXDiskTableData::ReleaseOpenLock(TVRXTableCursor& cursor) {
  // The cursor's lock state is cleared before the unlock call, so a throwing unlock still leaves
  // the cursor marked as holding nothing, and a second call does nothing.
  if (!cursor.holdsTableLock) return;
  const int32_t kind = cursor.openLockKind;
  cursor.holdsTableLock = false;
  cursor.openLockKind = -1;
  if (TVRXDatabaseTableLockManager* locks = LockManager(); locks != nullptr)
    locks->UnlockTable(cursor.CursorSessionID(), kind, lockFilePage_, false);
}

// --- locks of the cursor's session ------------------------------------------------------

// The read lock of one navigation in a multi-user database; the counters
// are read again when the session did not hold it already.
class TVRXDiskTableData::ReadLock {
 public:
  ReadLock(TVRXDiskTableData& table, TVRXTableCursor& cursor) : table_(table) {
    locks_ = table.LockManager();
    // In a single-user database, or with no lock manager, the read counts as granted and nothing
    // is released later.
    if (locks_ == nullptr || !table.disk_.MultiUser()) {
      locks_ = nullptr;
      granted_ = true;
      return;
    }
    slot_ = cursor.CursorSessionID();
    // `fresh` means the session did not already hold the read lock. Only then are the counters
    // read again, as other writers may have changed them.
    const bool fresh = !locks_->IsTableLockedBy(slot_, kReadKind, table.lockFilePage_);
    granted_ = locks_->LockTable(slot_, kReadKind, false, kReadLockDelayMs, kReadLockAttempts,
                                 table.lockFilePage_);
    if (!granted_) {
      // A refused lock leaves nothing to release, and `granted_` stays false for Granted and
      // Require.
      locks_ = nullptr;
      return;
    }
    if (!fresh) return;
    try {
      table.ReloadCounters(slot_);
    } catch (...) {
      // The lock taken above is released before the reload's failure propagates.
      Release();
      throw;
    }
  }
  ~ReadLock() {
    try {
      Release();
    } catch (...) {
      // The operation's own result is the one to report.
    }
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

  bool Granted() const { return granted_; }
  void Require(int32_t nativeError) const {
    // Raises the error the caller names, so each navigation call reports its own code for a
    // refused read lock.
    if (!granted_) TableIsLocked(nativeError);
  }

 private:
  void Release() {
    // `locks_` is cleared before unlocking, so a second call, such as the destructor after a
    // failed reload, releases nothing again.
    if (locks_ == nullptr) return;
    TVRXDatabaseTableLockManager* locks = locks_;
    locks_ = nullptr;
    locks->UnlockTable(slot_, kReadKind, table_.lockFilePage_, false);
  }

  TVRXDiskTableData& table_;
  TVRXDatabaseTableLockManager* locks_ = nullptr;
  int32_t slot_ = kInvalidSessionID;
  bool granted_ = false;
};

bool TVRXDiskTableData::LockSessionTable(TVRXTableCursor& cursor, int32_t kind, int32_t delayMs,
                                      int32_t attempts) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  TVRXDatabaseTableLockManager* locks = LockManager();
  if (locks == nullptr) return true;
  const int32_t slot = cursor.CursorSessionID();
  if (!locks->LockTable(slot, kind, false, delayMs, attempts, lockFilePage_)) return false;
  // Another process, or another session of this one, may have committed
  // changes since the counters were read; they are the session's own view
  // once the change lock is held.
  if (disk_.MultiUser() || disk_.SessionCount() > 1) {
    try {
      ReloadCounters(slot);
    } catch (...) {
      locks->UnlockTable(slot, kind, lockFilePage_, false);
      throw;
    }
  }
  return true;
}

bool TVRXDiskTableData::UnlockSessionTable(TVRXTableCursor& cursor, int32_t kind, bool releaseAll) {
  TVRXTableLock hold(*this);
  TVRXDatabaseTableLockManager* locks = LockManager();
  // A closed table has its lock file page at -1, and the call then reports success without asking
  // the lock manager.
  if (locks == nullptr || lockFilePage_ < 0) return true;
  const int32_t slot = cursor.CursorSessionID();
  // Returns false, without unlocking, when the session does not hold a lock of that kind.
  if (!locks->IsTableLockedBy(slot, kind, lockFilePage_)) return false;
  return locks->UnlockTable(slot, kind, lockFilePage_, releaseAll);
}

bool TVRXDiskTableData::LockRecord(TVRXTableCursor& cursor, const TVRXRecordID& id,
                                   int32_t delayMs, int32_t attempts) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  TVRXDatabaseTableLockManager* locks = LockManager();
  // Without a lock manager every record counts as locked.
  return locks == nullptr ||
         locks->LockRecord(cursor.CursorSessionID(), lockFilePage_, delayMs, attempts, id);
}

bool TVRXDiskTableData::UnlockRecord(TVRXTableCursor& cursor, const TVRXRecordID& id) {
  TVRXTableLock hold(*this);
  TVRXDatabaseTableLockManager* locks = LockManager();
  // As with table unlocks, there is nothing to release when the table is closed or has no lock
  // manager.
  if (locks == nullptr || lockFilePage_ < 0) return true;
  return locks->UnlockRecord(cursor.CursorSessionID(), lockFilePage_, id);
}

// --- navigation under the read lock ------------------------------------------------------

int32_t TVRXDiskTableData::GetRecord(TVRXTableCursor& cursor, int32_t mode, bool reloadCounters) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  // Unlike the other navigation calls, a refused read lock yields kNotFound here rather than an
  // error. In every call the read lock lasts until return, through ReadLock's destructor.
  if (!read.Granted()) return TVRXReadRequest::kNotFound;
  return TVRXBaseTableData::GetRecord(cursor, mode, reloadCounters);
}

bool TVRXDiskTableData::LocateRecord(TVRXTableCursor& cursor, TVRXScanExpression& expression) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20214);
  return TVRXBaseTableData::LocateRecord(cursor, expression);
}

bool TVRXDiskTableData::FindKeyRecord(TVRXTableCursor& cursor, int32_t comparison) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20215);
  return TVRXBaseTableData::FindKeyRecord(cursor, comparison);
}

int64_t TVRXDiskTableData::GetRecordCount(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20218);
  return TVRXBaseTableData::GetRecordCount(cursor);
}

void TVRXDiskTableData::SetRecNo(TVRXTableCursor& cursor, int64_t recNo) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20216);
  TVRXBaseTableData::SetRecNo(cursor, recNo);
}

int64_t TVRXDiskTableData::GetRecNo(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20217);
  return TVRXBaseTableData::GetRecNo(cursor);
}

void TVRXDiskTableData::DeleteTable(TVRXTableCursor* cursor, bool force) {
  TVRXTableLock hold(*this);
  // After the base call, the table is opened through AddCursor with the cursor forced exclusive.
  // The tables lock is already held and `insideCatalogOperation_` is set, so AddCursor does not
  // take the tables lock again.
  TVRXBaseTableData::DeleteTable(cursor, force);
  if (cursor == nullptr) throw EVRXException("Pointer is nil", 30530);
  TablesLock tables(disk_, false);
  FlagScope catalog(insideCatalogOperation_, true);
  FlagScope exclusive(cursor->exclusive, true);
  const std::string name = TVRXTableData::TableName();
  AddCursor(*cursor);
  std::exception_ptr failure;
  try {
    TVRXPageManager& pages = PageManager();
    const TVRXIndexDefs& defs = indexManager_->IndexDefs();
    // Persistent indexes are dropped first; temporary ones are left to go with the managers.
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (!defs.Index(i).Temporary()) indexManager_->GetIndex(defs.Index(i).ID()).Drop(kSystemSessionID);
    // The BLOB values are freed while the records still exist, because large values are found only
    // through the stored records. The BLOB index is dropped after its pages have been emptied.
    if (blobIndexRoot_ >= 0) {
      blobs_->EmptyBlobs(kSystemSessionID, [&](const auto& visit) {
        ForEachRecord(kSystemSessionID, [&](const TVRXRecordID&, std::span<const uint8_t> record) {
          visit(record);
        });
      });
      blobs_->Index().DropIndex(kSystemSessionID);
    }
    // The record pages are removed from the list the record manager keeps, then the page index
    // that listed them is dropped.
    for (int32_t pageNo : diskRecords_->ListedPages(kSystemSessionID)) pages.RemovePage(kSystemSessionID, pageNo);
    pageIndex_->DropIndex(kSystemSessionID);
    metadataFile_->Delete(kSystemSessionID);
    mostUpdatedFile_->Delete(kSystemSessionID);
    // The open lock is released before its lock file is forgotten and deleted, so the release
    // still finds the file.
    ReleaseOpenLock(*cursor);
    if (TVRXDiskPageManager* disk = disk_.DiskPageManager(); disk != nullptr && lockFilePage_ >= 0) {
      if (TVRXDatabaseTableLockManager* locks = LockManager(); locks != nullptr)
        locks->ForgetLockFile(lockFilePage_);
      TVRXInternalDBDirectAccessFile(*disk, ptTableLocks).Delete(lockFilePage_);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // RemoveCursor runs even after a failure. As the only cursor, it closes the table.
  RemoveCursor(*cursor);
  // The entry goes even after a partial failure: a table whose pages are
  // half gone must not be opened again.
  try {
    disk_.DeleteTableEntry(name);
    PageManager().ApplyChanges(kSystemSessionID);
  } catch (...) {
    // A failed entry deletion cancels every system-session change and reloads the table list, so
    // the catalog in memory matches the disk again.
    PageManager().CancelChanges(kSystemSessionID);
    disk_.ReloadTableList();
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TVRXDiskTableData::EmptyTable(TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  if (cursor == nullptr) throw EVRXException("Pointer is nil", 30530);
  // The exclusive open proves that no other cursor holds the table; the flag is restored when the
  // call returns.
  FlagScope exclusive(cursor->exclusive, true);
  AddCursor(*cursor);
  const int32_t sessionID = cursor->CursorSessionID();
  const bool inTransaction = cursor->SessionInTransaction();
  try {
    TVRXBaseTableData::EmptyTable(cursor);
    // The BLOB values must be freed before the records are emptied, because EmptyBlobs finds large
    // values by visiting the stored records.
    blobs_->EmptyBlobs(sessionID, [&](const auto& visit) {
      ForEachRecord(sessionID, [&](const TVRXRecordID&, std::span<const uint8_t> record) {
        visit(record);
      });
    });
    recordManager_->EmptyRecords(sessionID);
    // The counters are written directly, not deferred, and go into the same commit as the emptied
    // records.
    WriteCounters(sessionID);
    Commit(sessionID, inTransaction);
  } catch (...) {
    try {
      // Outside a transaction the session is rolled back; a failing rollback is swallowed, so the
      // original error is the one rethrown.
      if (!inTransaction) Rollback(sessionID, false);
    } catch (...) {
    }
    RemoveCursor(*cursor);
    throw;
  }
  RemoveCursor(*cursor);
}

void TVRXDiskTableData::RenameTable(const std::string& newName, TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  if (cursor == nullptr) throw EVRXException("Pointer is nil", 30530);
  TablesLock tables(disk_, false);
  FlagScope catalog(insideCatalogOperation_, true);
  {
    FlagScope exclusive(cursor->exclusive, true);
    // Opening and closing exclusively at once raises an error when other cursors hold the table or
    // the exclusive lock cannot be had. The inner block restores the cursor's flag before the
    // rename.
    AddCursor(*cursor);
    RemoveCursor(*cursor);
  }
  try {
    disk_.RenameTableEntry(TVRXTableData::TableName(), newName);
    PageManager().ApplyChanges(kSystemSessionID);
  } catch (...) {
    PageManager().CancelChanges(kSystemSessionID);
    disk_.ReloadTableList();
    throw;
  }
  // The name in memory changes only after the entry change has been applied.
  SetTableName(newName);
}

void TVRXDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
  TVRXTableLock hold(*this);
  // The base call renames the field in memory only. The metadata file is rewritten in the system
  // session, and a failure reloads the metadata, so memory matches the file.
  TVRXBaseTableData::RenameField(oldName, newName);
  try {
    WriteMetadata(kSystemSessionID);
    PageManager().ApplyChanges(kSystemSessionID);
  } catch (...) {
    PageManager().CancelChanges(kSystemSessionID);
    ReloadMetadata(kSystemSessionID);
    throw;
  }
}

const TVRXIndexDef& TVRXDiskTableData::AddIndex(const TVRXIndexDef& definition,
                                                TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  // Without a cursor the system session is used, and that never counts as inside a transaction.
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  const bool inTransaction = cursor != nullptr && cursor->SessionInTransaction();
  const TVRXIndexDef& added = TVRXBaseTableData::AddIndex(definition, cursor);
  const int32_t id = added.ID();
  try {
    // A temporary index is not written to the metadata. Only outside a transaction does a failure
    // roll back and reload the metadata.
    if (!added.Temporary()) WriteMetadata(sessionID);
    Commit(sessionID, inTransaction);
  } catch (...) {
    if (!inTransaction) {
      Rollback(sessionID, false);
      ReloadMetadata(sessionID);
    }
    throw;
  }
  // The definition is looked up again by ID after the commit instead of returning the reference
  // the base call gave.
  return *indexManager_->FindIndexDef(id);
}

void TVRXDiskTableData::DeleteIndex(int32_t indexID, TVRXTableCursor* cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor != nullptr ? cursor->CursorSessionID() : kSystemSessionID;
  const bool inTransaction = cursor != nullptr && cursor->SessionInTransaction();
  const TVRXIndexDef* definition = indexManager_->FindIndexDef(indexID);
  // Whether the index is persistent is decided before the base call removes its definition.
  const bool stored = definition != nullptr && !definition->Temporary();
  TVRXBaseTableData::DeleteIndex(indexID, cursor);
  try {
    if (stored) WriteMetadata(sessionID);
    Commit(sessionID, inTransaction);
  } catch (...) {
    if (!inTransaction) {
      Rollback(sessionID, false);
      ReloadMetadata(sessionID);
    }
    throw;
  }
}

// --- positions ------------------------------------------------------------------------------------

int64_t TVRXDiskTableData::GetPositionLimit(int32_t sessionID) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // Needs an open table, like all the position calls below.
  return diskRecords_->GetPositionLimit(sessionID);
}

int64_t TVRXDiskTableData::RecordIDToPosition(const TVRXRecordID& id) {
  RequireOpen(30527);
  // The conversion uses the record manager's records per page, which exists only while the table
  // is open.
  return RecordPosition(id, diskRecords_->RecordsPerPage());
}

TVRXRecordID TVRXDiskTableData::PositionToRecordID(int64_t position) {
  RequireOpen(30527);
  return RecordIDAtPosition(position, diskRecords_->RecordsPerPage());
}

int32_t TVRXDiskTableData::BitmapRecordsPerPage() const {
  // A closed table reports 1 record per page.
  return diskRecords_ != nullptr ? diskRecords_->RecordsPerPage() : 1;
}

TVRXRecordID TVRXDiskTableData::GetRecordIDByNumber(TVRXTableCursor& cursor, int64_t number) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20219);
  // The lookup runs under the read lock, in the cursor's session view.
  return diskRecords_->GetRecordIDByNumber(cursor.CursorSessionID(), number);
}

int64_t TVRXDiskTableData::GetRecordNumber(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20220);
  return diskRecords_->GetRecordNumber(cursor.CursorSessionID(), cursor.currentRecordID);
}

int64_t TVRXDiskTableData::GetTotalRecordCount(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  ReadLock read(*this, cursor);
  read.Require(20218);
  // The count comes straight from the record manager's counters, which ReadLock reloads when the
  // session did not hold the lock.
  return diskRecords_->RecordCount();
}

int64_t TVRXDiskTableData::GetSequenceLastValue(int32_t fieldNo, TVRXSequenceSession& session) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // The field manager reads the value in the sequence session passed in.
  return fieldManager_->GetSequenceLastValue(session, fieldNo);
}

TVRXBTreeRecordIndex& TVRXDiskTableData::RecordIndex(int32_t indexID) {
  RequireOpen(30527);
  // Only B-tree index objects carry a record index; any other kind raises an error.
  auto* index = dynamic_cast<TVRXBTreeIndexObject*>(&indexManager_->GetIndex(indexID));
  if (index == nullptr) throw EVRXException("Pointer is nil", 30564);
  return index->Index();
}

void TVRXDiskTableData::StepStorageOrder(int32_t sessionID, TVRXReadRequest& request) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // One read step in storage order; the result and the record ID come back in `request`.
  diskRecords_->ReadRecord(sessionID, request);
}

bool TVRXDiskTableData::FetchRecord(int32_t sessionID, const TVRXRecordID& id,
                                    std::span<uint8_t> record) {
  // A closed table finds no record and leaves `record` as it was.
  return diskRecords_ != nullptr && diskRecords_->FetchRecord(sessionID, id, record);
}

// --- record writes ----------------------------------------------------------------------------------

void TVRXDiskTableData::UndoFailedWrite(TVRXTableCursor& cursor) {
  // The bitmap may hold the failed write's record: built again when asked.
  if (cursor.recordBitmap != nullptr) cursor.recordBitmap->Reset();
  // Inside a transaction the failed write stays in the change set. Outside one, the session is
  // rolled back, and a failing rollback is swallowed.
  if (cursor.SessionInTransaction()) return;
  try {
    Rollback(cursor.CursorSessionID(), false);
  } catch (...) {
    // The write's own failure is the one to report.
  }
}

bool TVRXDiskTableData::InsertRecord(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  const std::span<uint8_t> record = cursor.CurrentRecordData();
  TVRXRecordID id;
  const bool bitmapValid = BitmapValid(cursor);
  // The buffer as the caller wrote it: a write that fails leaves it so,
  // its written BLOB values still pending.
  const std::vector<uint8_t> written(record.begin(), record.end());
  TVRXDiskBlobManager::TVRXBlobWrite blobWrite;
  bool recordWritten = false;
  const auto failed = [&] {
    // Inside a transaction nothing is rolled back: the values stored for a
    // record that was not written would belong to nothing.
    if (cursor.SessionInTransaction() && !recordWritten) {
      try {
        blobs_->FreeValues(sessionID, blobWrite.stored);
      } catch (...) {
        // The write's own failure is the one to report.
      }
    }
    std::copy(written.begin(), written.end(), record.begin());
    UndoFailedWrite(cursor);
  };
  try {
    blobWrite = blobs_->StoreInsertedRecord(sessionID, record);
  } catch (...) {
    // Nothing has been stored when this step throws, so the buffer is restored and the session
    // undone without freeing anything.
    std::copy(written.begin(), written.end(), record.begin());
    UndoFailedWrite(cursor);
    throw;
  }
  // A false result is a refused insert, not an error: the same cleanup runs, and false is
  // returned.
  if (!recordManager_->InsertRecord(sessionID, record, id)) {
    failed();
    return false;
  }
  recordWritten = true;
  try {
    // Keys, bitmap, cursor position and counters follow the record. A throw here undoes them
    // through `failed`, which leaves the values alone now that the record exists.
    indexManager_->InsertKeys(sessionID, record, id);
    KeepBitmap(cursor, id, record, bitmapValid);
    cursor.atBOF = false;
    cursor.atEOF = false;
    cursor.currentRecordID = id;
    NoteCounters(cursor);
    Commit(sessionID, cursor.SessionInTransaction());
  } catch (...) {
    failed();
    throw;
  }
  // Only after the commit are the record's pending descriptors dropped, forced even though they
  // are modified; their values are stored now.
  blobs_->ReleaseRecordDescriptors(record, true);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

bool TVRXDiskTableData::UpdateRecord(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  const std::span<uint8_t> record = cursor.CurrentRecordData();
  const TVRXRecordID id = cursor.currentRecordID;
  std::vector<uint8_t> old(static_cast<size_t>(recordManager_->MemoryRecordSize()));
  // `old` is the record as stored. The BLOB changes are made against it, not against the buffer,
  // and a missing record returns false with nothing changed.
  if (!diskRecords_->FetchRecord(sessionID, id, old)) return false;
  const bool bitmapValid = BitmapValid(cursor);
  const std::vector<uint8_t> written(record.begin(), record.end());
  // Outside a transaction a failure rolls the session back, so the old
  // values may go first; inside one they go once the record is written.
  const bool inTransaction = cursor.SessionInTransaction();
  TVRXDiskBlobManager::TVRXBlobWrite blobWrite;
  bool recordWritten = false;
  const auto failed = [&] {
    if (inTransaction && !recordWritten) {
      try {
        blobs_->FreeValues(sessionID, blobWrite.stored);
      } catch (...) {
        // The write's own failure is the one to report.
      }
    }
    std::copy(written.begin(), written.end(), record.begin());
    UndoFailedWrite(cursor);
  };
  try {
    // The keys are updated from the stored record to the new buffer before any BLOB value is
    // stored.
    indexManager_->UpdateKeys(sessionID, old, record, id);
    // Inside a transaction the replaced values are kept until the record is written. Outside one,
    // they are freed first, and `replaced` comes back empty.
    blobWrite = blobs_->StoreUpdatedRecord(sessionID, record, old, !inTransaction);
    if (!recordManager_->UpdateRecord(sessionID, record, id)) {
      failed();
      return false;
    }
    recordWritten = true;
    // Freed only now that the stored record no longer refers to them.
    blobs_->FreeValues(sessionID, blobWrite.replaced);
    KeepBitmap(cursor, id, record, bitmapValid);
    NoteCounters(cursor);
    Commit(sessionID, cursor.SessionInTransaction());
  } catch (...) {
    failed();
    throw;
  }
  // As in InsertRecord, the descriptors go only once the whole write has succeeded, so a failed
  // update can be repeated with its pending values.
  blobs_->ReleaseRecordDescriptors(record, true);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

bool TVRXDiskTableData::DeleteRecord(TVRXTableCursor& cursor) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  const int32_t sessionID = cursor.CursorSessionID();
  const TVRXRecordID id = cursor.currentRecordID;
  std::vector<uint8_t> old(static_cast<size_t>(recordManager_->MemoryRecordSize()));
  if (!diskRecords_->FetchRecord(sessionID, id, old)) return false;
  TVRXRecordID neighbour;
  // A neighbour is looked for in one direction and, failing that, in the other; it becomes the
  // cursor's position after the delete.
  bool hasNeighbour = NeighbourInCursorOrder(cursor, id, true, neighbour);
  if (!hasNeighbour) hasNeighbour = NeighbourInCursorOrder(cursor, id, false, neighbour);
  const bool bitmapValid = BitmapValid(cursor);
  try {
    indexManager_->DeleteKeys(sessionID, old, id);
    if (!recordManager_->DeleteRecord(sessionID, id)) {
      UndoFailedWrite(cursor);
      return false;
    }
    // Only once the record is gone: a failed delete inside a transaction
    // keeps the record and its values.
    blobs_->FreeStoredRecord(sessionID, old);
    NoteCounters(cursor);
    Commit(sessionID, cursor.SessionInTransaction());
  } catch (...) {
    UndoFailedWrite(cursor);
    throw;
  }
  // This step, the bitmap update and the repositioning happen only after the commit has succeeded.
  FreeRecordBlobs(cursor.CurrentRecordData());
  KeepBitmap(cursor, id, {}, bitmapValid);
  cursor.positionCache.Invalidate();
  // With no neighbour in either direction, the cursor ends at EOF.
  if (hasNeighbour) {
    cursor.currentRecordID = neighbour;
    cursor.atBOF = false;
    cursor.atEOF = false;
  } else {
    cursor.atBOF = false;
    cursor.atEOF = true;
  }
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

// --- BLOB values -------------------------------------------------------------------------------------

void TVRXDiskTableData::WriteBlobToRecord(std::span<uint8_t> record, int32_t fieldNo,
                                          TVRXStream& data, int64_t storedSize, int64_t blockCount,
                                          int64_t uncompressedSize) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  // The stored size must lie between 0 and the stream size and fit an int32, and so must the block
  // count. For example, a 100-byte stream with `storedSize` 120 is refused.
  if (storedSize < 0 || storedSize > data.GetSize() || storedSize > INT32_MAX ||
      blockCount < 0 || blockCount > INT32_MAX)
    throw EVRXException("Invalid stream size = %d. Should be = %d", {storedSize, data.GetSize()},
                        20162);
  // A `storedSize` of 0 gives an empty buffer, which PutValue turns into a NULL field; the stream
  // is then not read.
  std::vector<uint8_t> bytes(static_cast<size_t>(storedSize));
  if (storedSize > 0) {
    SeekChecked(data, 20162, 0);
    // Exactly `storedSize` bytes are read from the start of the stream; trailing bytes are
    // ignored.
    ReadChecked(bytes.data(), static_cast<int32_t>(storedSize), data, 20162);
  }
  blobs_->PutValue(record, fieldNo, std::move(bytes), static_cast<int32_t>(blockCount),
                   uncompressedSize);
}

void TVRXDiskTableData::FreeBlobField(std::span<uint8_t> record, int32_t fieldNo) {
  TVRXTableLock hold(*this);
  // Forced, so even a modified pending value is dropped. On a closed table there is nothing to
  // release.
  if (blobs_) blobs_->ReleaseDescriptor(record, fieldNo, true);
}

TVRXBlobStreamData TVRXDiskTableData::CreateBlobStream(int32_t sessionID,
                                                       std::span<const uint8_t> record,
                                                       int32_t fieldNo) {
  TVRXTableLock hold(*this);
  RequireOpen(30527);
  TVRXBlobStreamData value;
  // The temporary stream follows the table's temp-file setting, captured when it was opened.
  value.stream = std::make_unique<TVRXTemporaryStream>(tempFilesDisabled_);
  blobs_->OpenValueStream(sessionID, record, fieldNo, *value.stream,
                          value.blockCount, value.uncompressedSize);
  // The stream is rewound, because OpenValueStream leaves the position after the compressed bytes
  // it wrote.
  value.stream->Seek(int64_t{0}, 0);
  return value;
}

// --- the records as the indexes see them -----------------------------------------------------------

bool TVRXDiskTableData::ReadRecord(int32_t sessionID, const TVRXRecordID& id,
                                   std::span<uint8_t> record) {
  // Same lookup as FetchRecord, under the name the indexes call.
  return diskRecords_ != nullptr && diskRecords_->FetchRecord(sessionID, id, record);
}

void TVRXDiskTableData::ForEachRecord(
    int32_t sessionID,
    const std::function<void(const TVRXRecordID& id, std::span<const uint8_t> record)>& visit) {
  if (diskRecords_ == nullptr) return;
  // A single buffer is reused: the span given to `visit` holds the current record only until the
  // next step overwrites it.
  std::vector<uint8_t> record(static_cast<size_t>(diskRecords_->MemoryRecordSize()));
  TVRXReadRequest request;
  request.mode = TVRXReadRequest::kNext;
  // The scan starts before the first record and steps forward until the read reports anything
  // other than kFound.
  request.beforeFirst = true;
  request.record = record;
  for (;;) {
    diskRecords_->ReadRecord(sessionID, request);
    if (request.result != TVRXReadRequest::kFound) return;
    visit(request.recordID, record);
  }
}

void TVRXDiskTableData::CheckInvariants() const {
  // Open and having a record manager must go together. A mismatch means OpenTable or CloseTable
  // stopped halfway.
  CheckInvariant(IsOpen() == (recordManager_ != nullptr), "TVRXDiskTableData",
                 "managers half made");
  CheckInvariant(!IsOpen() || recordManager_->RecordCount() >= 0, "TVRXDiskTableData",
                 "record count is negative");
}

}  // namespace vrx
