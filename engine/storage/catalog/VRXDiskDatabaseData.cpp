#include "engine/storage/catalog/VRXDiskDatabaseData.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "engine/base/VRXExcept.h"
#include "engine/storage/file/VRXJournal.h"

namespace vrx {

namespace {

// Errors the engine adds to the catalog's own.
constexpr int32_t kReadOnlyChange = 30475;
constexpr int32_t kNoTableDataFactory = 30476;

std::mutex& HooksMutex() {
  static std::mutex mutex;
  return mutex;
}
TVRXTableLockManagerFactory& LockManagerFactory() {
  static TVRXTableLockManagerFactory factory;
  return factory;
}
TVRXDiskTableDataFactory& TableDataFactory() {
  static TVRXDiskTableDataFactory factory;
  return factory;
}

}  // namespace

void TVRXDiskDatabaseData::SetTableLockManagerFactory(TVRXTableLockManagerFactory factory) {
  std::lock_guard<std::mutex> hold(HooksMutex());
  LockManagerFactory() = std::move(factory);
}

void TVRXDiskDatabaseData::SetTableDataFactory(TVRXDiskTableDataFactory factory) {
  std::lock_guard<std::mutex> hold(HooksMutex());
  TableDataFactory() = std::move(factory);
}

TVRXDiskDatabaseData::TVRXDiskDatabaseData(TVRXDiskDatabaseOptions options,
                                           os::FileSystem& fileSystem)
    : options_(std::move(options)),
      fileSystem_(fileSystem),
      maxConnections_(options_.maxConnections),
      pageSize_(options_.pageSize),
      extentSize_(options_.extentSize) {
  SetReadOnly(options_.readOnly);
}

TVRXDiskDatabaseData::~TVRXDiskDatabaseData() {
  try {
    CloseDatabase();
  } catch (...) {
    // A close failure cannot be reported from a destructor; the file is
    // closed all the same.
  }
}

// --- create, open, close -------------------------------------------------------------

void TVRXDiskDatabaseData::CreateDatabase() {
  TVRXDatabaseLock hold(*this);
  if (IsOpen())
    throw EVRXException("Error - database file %s is in use.", {options_.fileName}, 10461);
  TVRXDiskPageManager pageManager(fileSystem_);
  pageManager.CreateDatabaseFile(options_.fileName, options_.password, options_.extentSize,
                                 options_.pageSize);
  {
    TVRXSystemDirectory directory(pageManager);
    directory.Create(kSystemSessionID);
    TVRXActiveSessionsFile activeSessions(pageManager);
    directory.AddEntry(kActiveSessionsFileId, activeSessions.Create(options_.maxConnections));
    TVRXTableListFile tableList(pageManager);
    directory.AddEntry(kTableListFileId, tableList.Create(kSystemSessionID));
    directory.Save(kSystemSessionID);
    pageManager.ApplyChanges(kSystemSessionID);
  }
  pageManager.CloseDatabaseFile();
}

void TVRXDiskDatabaseData::OpenDatabase(TVRXDatabaseSession& session) {
  auto pageManager = std::make_unique<TVRXDiskPageManager>(fileSystem_);
  bool multiUser = session.multiUser;
  bool repairNeeded = false;
  bool readOnly = options_.readOnly;
  // Until everything is in place the objects are local: a failure frees
  // them and the page manager closes the file.
  pageManager->OpenDatabaseFile(options_.fileName, options_.password, multiUser, session.exclusive,
                                repairNeeded, readOnly);
  const uint16_t pageSize = pageManager->MainHeader().pageSize;
  const uint16_t extentSize = pageManager->MainHeader().extentSize;
  auto directory = std::make_unique<TVRXSystemDirectory>(*pageManager);
  directory->Load(kSystemSessionID);
  auto activeSessions = std::make_unique<TVRXActiveSessionsFile>(*pageManager);
  activeSessions->Open(directory->FindEntry(kActiveSessionsFileId));
  auto tableList = std::make_unique<TVRXTableListFile>(*pageManager);
  tableList->Open(directory->FindEntry(kTableListFileId));
  tableList->Load(kSystemSessionID);
  const int32_t maxConnections = activeSessions->MaxConnections();

  diskPageManager_ = std::move(pageManager);
  systemDirectory_ = std::move(directory);
  activeSessions_ = std::move(activeSessions);
  tableList_ = std::move(tableList);
  // The lock manager is made once the page manager is in place: it reaches
  // the tables' lock files through it.
  try {
    std::lock_guard<std::mutex> hooks(HooksMutex());
    if (LockManagerFactory())
      tableLockManager_ = LockManagerFactory()(*this, maxConnections, !multiUser);
  } catch (...) {
    tableList_.reset();
    activeSessions_.reset();
    systemDirectory_.reset();
    diskPageManager_.reset();
    throw;
  }
  if (!tableLockManager_) tableLockManager_ = std::make_unique<TVRXGrantingTableLockManager>();
  maxConnections_ = maxConnections;
  pageSize_ = pageSize;
  extentSize_ = extentSize;
  repairNeeded_ = repairNeeded;
  holdsSingleUserLock_ = false;
  tablesLocked_ = false;
  SetPageManager(diskPageManager_.get());
  SetMultiUser(multiUser);
  SetReadOnly(readOnly);
}

void TVRXDiskDatabaseData::CloseDatabase() {
  if (!IsOpen()) return;
  std::exception_ptr failure;
  try {
    // The only writer leaves no journal behind; it must go before the lock,
    // or the next writer could commit through the file about to vanish.
    if (holdsSingleUserLock_ && !ReadOnly()) diskPageManager_->RemoveJournalAtClose();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (holdsSingleUserLock_) activeSessions_->UnlockSingleUser();
  } catch (...) {
    failure = std::current_exception();
  }
  holdsSingleUserLock_ = false;
  tableLockManager_.reset();
  tableList_.reset();
  activeSessions_.reset();
  systemDirectory_.reset();
  try {
    diskPageManager_->CloseDatabaseFile();
  } catch (...) {
    // Changes nobody committed are dropped with the page manager, which
    // closes the file.
    if (!failure) failure = std::current_exception();
  }
  SetPageManager(nullptr);
  diskPageManager_.reset();
  tablesLocked_ = false;
  SetReadOnly(options_.readOnly);
  SetMultiUser(false);
  if (failure) std::rethrow_exception(failure);
}

// --- sessions --------------------------------------------------------------------------

void TVRXDiskDatabaseData::ConnectSession(TVRXDatabaseSession& session) {
  if (MultiUser()) {
    session.sessionID = activeSessions_->ConnectSession();
    return;
  }
  // Every session of a single-user database has its own ID, and with it its
  // own change set: one session's commit or rollback never takes another's
  // changes along. The lowest ID no connected session uses.
  int32_t id = 0;
  while (std::any_of(Sessions().begin(), Sessions().end(),
                     [id](const TVRXDatabaseSession* other) { return other->sessionID == id; }))
    ++id;
  if (id >= maxConnections_)
    throw EVRXException(
        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
        "single-user mode",
        20094);
  session.sessionID = id;
  if (!holdsSingleUserLock_) {
    if (activeSessions_->LockSingleUser())
      holdsSingleUserLock_ = true;
    else
      SetReadOnly(true);  // another process has the database to itself
  }
}

void TVRXDiskDatabaseData::AddSession(TVRXDatabaseSession& session) {
  TVRXDatabaseLock hold(*this);
  if (std::find(Sessions().begin(), Sessions().end(), &session) != Sessions().end()) return;
  if (!IsOpen()) {
    OpenDatabase(session);
    session.multiUser = MultiUser();
  } else if (session.multiUser != MultiUser()) {
    throw EVRXException("Cannot open database in multi-user and signle-user mode at the same time",
                        20235);
  }
  try {
    ConnectSession(session);
  } catch (...) {
    session.sessionID = kInvalidSessionID;
    if (Sessions().empty()) {
      try {
        CloseDatabase();
      } catch (...) {
        // The connection's failure is the one to report.
      }
    }
    throw;
  }
  if (Sessions().empty()) ReclaimAfterCrash();
  session.repairNeeded = repairNeeded_;
  session.readOnly = ReadOnly();
  TVRXDatabaseData::AddSession(session);
}

void TVRXDiskDatabaseData::ReclaimAfterCrash() {
  // A clean close of the file's last user removes the journal: one left
  // behind says a process may have been killed, and the pages a killed
  // process of a shared file took but never committed are still marked
  // used. They are given back when no other process can be using them.
  if (ReadOnly() || !fileSystem_.Exists(JournalFileName(options_.fileName))) return;
  try {
    if (MultiUser())
      activeSessions_->RunIfAlone([this] { diskPageManager_->ReclaimAbandonedPages(); });
    else if (holdsSingleUserLock_)
      diskPageManager_->ReclaimAbandonedPages();
  } catch (const Exception&) {
    // Housekeeping only: the file is sound as it is, the pages stay marked.
  }
}

void TVRXDiskDatabaseData::RemoveSession(TVRXDatabaseSession& session) {
  TVRXDatabaseLock hold(*this);
  if (std::find(Sessions().begin(), Sessions().end(), &session) == Sessions().end()) return;
  const bool last = Sessions().size() == 1;
  std::exception_ptr failure;
  try {
    if (MultiUser()) {
      activeSessions_->DisconnectSession(session.sessionID);
      // The file's last user gives back the pages a killed process took and
      // never committed, and leaves no journal behind (see CloseDatabase);
      // nobody can connect meanwhile.
      if (last && !session.inTransaction && !ReadOnly())
        activeSessions_->RunIfAlone([this] {
          diskPageManager_->ReclaimAbandonedPages();
          diskPageManager_->RemoveJournalAtClose();
        });
    } else if (last && holdsSingleUserLock_) {
      // The only writer leaves no journal behind (see CloseDatabase).
      if (!session.inTransaction && !ReadOnly()) diskPageManager_->RemoveJournalAtClose();
      holdsSingleUserLock_ = false;
      activeSessions_->UnlockSingleUser();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  RemoveSessionFromList(session);
  if (last) {
    try {
      if (session.inTransaction) Rollback(session.sessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    session.inTransaction = false;
    try {
      CloseDatabase();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  session.sessionID = kInvalidSessionID;
  if (failure) std::rethrow_exception(failure);
}

bool TVRXDiskDatabaseData::OtherProcessesConnected() {
  TVRXDatabaseLock hold(*this);
  if (!IsOpen()) return false;
  // This process's own slot bytes are not seen through its own handle.
  return activeSessions_->File().IsRegionLocked(0, activeSessions_->MaxConnections());
}

// --- commit and rollback -------------------------------------------------------------

void TVRXDiskDatabaseData::RequireWritable() {
  if (ReadOnly())
    throw EVRXException("Cannot change database '%s'. Database is open read-only",
                        {options_.fileName}, kReadOnlyChange);
}

void TVRXDiskDatabaseData::Commit(int32_t sessionID, bool flush) {
  TVRXDatabaseLock hold(*this);
  if (!IsOpen()) throw EVRXException("Error - database file is not opened.", 10460);
  for (const auto& table : TableDataList()) table->PrepareCommit(sessionID);
  if (diskPageManager_->HasChanges(sessionID)) RequireWritable();
  // The lock manager of a single-user database touches no file; it still
  // keeps the transaction locks of this process's sessions apart.
  if (!tableLockManager_->LockModifiedTables(sessionID))
    throw EVRXException("Cannot commit changes. Locks of modified tables failed", 20233);
  try {
    diskPageManager_->ApplyChanges(sessionID);
    if (flush) FlushBuffers();
  } catch (...) {
    tableLockManager_->ReleaseCommitLocks(sessionID);
    throw;
  }
  tableLockManager_->ReleaseCommitLocks(sessionID);
}

void TVRXDiskDatabaseData::Rollback(int32_t sessionID) {
  TVRXDatabaseLock hold(*this);
  if (!IsOpen()) return;
  tableLockManager_->ReleaseSessionLocks(sessionID);
  diskPageManager_->CancelChanges(sessionID);
  for (const auto& table : TableDataList()) table->Rollback(sessionID);
}

void TVRXDiskDatabaseData::FlushBuffers() {
  TVRXDatabaseLock hold(*this);
  if (!IsOpen()) return;
  // With the commit journal a flush also commits what is pending (the
  // free-space changes of cancelled sessions): that must not overlap another
  // process's commit.
  TVRXDiskPageManager& pageManager = *diskPageManager_;
  if (!RetryLock(pageManager.LockAttempts(), pageManager.LockSleepMs(),
                 [&pageManager] { return pageManager.LockHeader(); }))
    throw EVRXException("Database is locked", 20213);
  try {
    pageManager.DatabaseFile().FlushFileBuffers();
  } catch (...) {
    pageManager.UnlockHeader();
    throw;
  }
  pageManager.UnlockHeader();
}

int32_t TVRXDiskDatabaseData::GetNextObjectID() {
  TVRXDatabaseLock hold(*this);
  if (!IsOpen()) throw EVRXException("Error - database file is not opened.", 30399);
  return diskPageManager_->GetNextObjectID();
}

// --- tables ------------------------------------------------------------------------------

TVRXTableData* TVRXDiskDatabaseData::CreateTableData(const std::string& tableName) {
  TVRXDatabaseLock hold(*this);
  TVRXDiskTableDataFactory factory;
  {
    std::lock_guard<std::mutex> hooks(HooksMutex());
    factory = TableDataFactory();
  }
  if (!factory)
    throw EVRXException("Cannot open table '%s'. Tables of database files are not available",
                        {tableName}, kNoTableDataFactory);
  return AdoptTableData(factory(*this, tableName));
}

TVRXTableListFile& TVRXDiskDatabaseData::RequireTableList(int32_t nativeError) {
  if (!tableList_ || !tableList_->IsOpen()) throw EVRXException("Pointer is nil", nativeError);
  return *tableList_;
}

void TVRXDiskDatabaseData::GetTablesList(std::vector<std::string>& names) {
  TVRXDatabaseLock hold(*this);
  TVRXTableListFile& list = RequireTableList(20130);
  list.Load(kSystemSessionID);
  names.clear();
  for (const TVRXTableEntry& entry : list.Entries()) names.push_back(entry.name);
}

void TVRXDiskDatabaseData::ReloadTableList() {
  TVRXDatabaseLock hold(*this);
  RequireTableList(20131).Load(kSystemSessionID);
}

TVRXTableEntry TVRXDiskDatabaseData::FindTableEntry(const std::string& name) {
  TVRXDatabaseLock hold(*this);
  return RequireTableList(20129).FindTableEntry(name);
}

void TVRXDiskDatabaseData::SaveTableList() {
  try {
    tableList_->Save(kSystemSessionID);
  } catch (...) {
    tableList_->Load(kSystemSessionID);
    throw;
  }
}

void TVRXDiskDatabaseData::AddTableEntry(int32_t tableID, const std::string& name,
                                         int32_t lockFilePage, int32_t mostUpdatedPage,
                                         int32_t metadataPage) {
  TVRXDatabaseLock hold(*this);
  TVRXTableListFile& list = RequireTableList(20131);
  RequireWritable();
  list.Load(kSystemSessionID);
  list.AddTableEntry(tableID, name, lockFilePage, mostUpdatedPage, metadataPage);
  SaveTableList();
}

void TVRXDiskDatabaseData::DeleteTableEntry(const std::string& name) {
  TVRXDatabaseLock hold(*this);
  TVRXTableListFile& list = RequireTableList(20131);
  RequireWritable();
  list.Load(kSystemSessionID);
  list.DeleteTableEntry(name);
  SaveTableList();
}

void TVRXDiskDatabaseData::RenameTableEntry(const std::string& name, const std::string& newName) {
  TVRXDatabaseLock hold(*this);
  TVRXTableListFile& list = RequireTableList(20131);
  RequireWritable();
  list.Load(kSystemSessionID);
  list.RenameTableEntry(name, newName);
  SaveTableList();
}

void TVRXDiskDatabaseData::LockTables() {
  {
    // Inside its catalog unit a thread holds the lock already.
    TVRXDatabaseLock hold(*this);
    if (unitOpen_ && unitThread_ == std::this_thread::get_id()) {
      ++unitTablesHolds_;
      return;
    }
  }
  const auto attempt = [this] {
    TVRXDatabaseLock hold(*this);
    if (!IsOpen() || tablesLocked_ || !diskPageManager_->LockTables()) return false;
    tablesLocked_ = true;
    // The catalog is read under this lock: a commit another process left
    // half written is undone first.
    try {
      diskPageManager_->RecoverAbandonedCommit();
    } catch (...) {
      tablesLocked_ = false;
      diskPageManager_->UnlockTables();
      throw;
    }
    return true;
  };
  int attempts = kLockRetryAttempts;
  int sleepMs = kLockRetrySleepMs;
  {
    TVRXDatabaseLock hold(*this);
    if (!IsOpen()) throw EVRXException("Error - database file is not opened.", 10459);
    attempts = diskPageManager_->LockAttempts();
    sleepMs = diskPageManager_->LockSleepMs();
  }
  // The database's lock is not held while waiting, so that the holder can
  // give the tables lock back.
  if (!RetryLock(attempts, sleepMs, attempt))
    throw EVRXException("Database tables are locked", 20210);
}

void TVRXDiskDatabaseData::UnlockTables() {
  TVRXDatabaseLock hold(*this);
  if (unitTablesHolds_ > 0 && unitThread_ == std::this_thread::get_id()) {
    --unitTablesHolds_;
    return;
  }
  if (!IsOpen() || !tablesLocked_) return;
  tablesLocked_ = false;
  if (!diskPageManager_->UnlockTables())
    throw EVRXException("Cannot unlock database tables", 20211);
}

TVRXTableEntry TVRXDiskDatabaseData::CreateTableFiles(const std::string& name,
                                                      const TVRXTableFilesWriter& writer) {
  {
    TVRXDatabaseLock hold(*this);
    RequireTableList(20131);
    RequireWritable();
  }
  const int32_t tableID = GetNextObjectID();
  LockTables();
  TVRXTableEntry entry;
  try {
    TVRXDatabaseLock hold(*this);
    TVRXDiskPageManager& pageManager = *diskPageManager_;
    try {
      TVRXInternalDBDirectAccessFile lockFile(pageManager, ptTableLocks);
      const int32_t lockFilePage = lockFile.Create(static_cast<int32_t>(
          std::min<int64_t>(int64_t{maxConnections_} * kTableLockBytesPerSlot, INT32_MAX)));
      TVRXInternalDBTransactedAccessFile metadata(pageManager, ptTableMetaData);
      metadata.Create(kSystemSessionID);
      TVRXInternalDBTransactedAccessFile mostUpdated(pageManager, ptTableMostUpdated);
      mostUpdated.Create(kSystemSessionID);
      if (writer) writer(metadata, mostUpdated);
      AddTableEntry(tableID, name, lockFilePage, mostUpdated.FirstPage(), metadata.FirstPage());
      pageManager.ApplyChanges(kSystemSessionID);
      entry = tableList_->FindTableEntry(name);
    } catch (...) {
      pageManager.CancelChanges(kSystemSessionID);
      try {
        tableList_->Load(kSystemSessionID);
      } catch (...) {
        // The creation's failure is the one to report.
      }
      throw;
    }
  } catch (...) {
    try {
      UnlockTables();
    } catch (...) {
    }
    throw;
  }
  UnlockTables();
  return entry;
}

// --- catalog units -------------------------------------------------------------------------

void TVRXDiskDatabaseData::BeginCatalogUnit(int32_t sessionID) {
  {
    TVRXDatabaseLock hold(*this);
    if (!IsOpen()) throw EVRXException("Error - database file is not opened.", 10459);
    RequireWritable();
    if (unitOpen_ || diskPageManager_->UnitOpen())
      throw EVRXException("A unit of work is already open", 30480);
  }
  // Taken before the database's lock, like every catalog change.
  LockTables();
  try {
    TVRXDatabaseLock hold(*this);
    diskPageManager_->BeginUnit(sessionID, kSystemSessionID);
    unitSession_ = sessionID;
    unitThread_ = std::this_thread::get_id();
    unitTablesHolds_ = 0;
    unitOpen_ = true;
  } catch (...) {
    UnlockTables();
    throw;
  }
}

bool TVRXDiskDatabaseData::InCatalogUnit() const { return unitOpen_; }

void TVRXDiskDatabaseData::CommitCatalogUnit() {
  TVRXDatabaseLock hold(*this);
  if (!unitOpen_) return;
  unitOpen_ = false;
  unitTablesHolds_ = 0;
  TVRXDiskPageManager& pageManager = *diskPageManager_;
  std::exception_ptr failure;
  if (pageManager.UnitFailed()) {
    // A step gave the unit up: nothing of it may reach the file.
    try {
      pageManager.CommitUnit();  // discards and raises
    } catch (...) {
      failure = std::current_exception();
    }
  } else {
    try {
      pageManager.CommitUnit();
    } catch (...) {
      // A commit stopped half-way cannot be cancelled: part of it may wait
      // in the file's pending writes. It is carried on instead, once; what
      // still fails stays in the session's change set for its next commit.
      try {
        pageManager.ApplyChanges(unitSession_);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) {
    try {
      tableList_->Load(kSystemSessionID);
    } catch (...) {
      // The commit's failure is the one to report.
    }
  }
  try {
    UnlockTables();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TVRXDiskDatabaseData::DiscardCatalogUnit() {
  TVRXDatabaseLock hold(*this);
  if (!unitOpen_) return;
  unitOpen_ = false;
  unitTablesHolds_ = 0;
  std::exception_ptr failure;
  try {
    diskPageManager_->DiscardUnit();
    tableList_->Load(kSystemSessionID);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    UnlockTables();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vrx
