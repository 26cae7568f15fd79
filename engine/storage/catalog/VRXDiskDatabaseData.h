// TVRXDiskDatabaseData: an open database file. It creates database files
// (system directory at page 2, session slot file, empty table list), opens
// the file when its first session connects and closes it when the last one
// leaves, gives sessions their slots in multi-user mode or holds the
// single-user lock for the whole process, commits and rolls back sessions'
// change sets, hands out object IDs and keeps the table list, whose changes
// run under the database's tables lock (a byte lock in the file).
//
// A process has one object per database file, found through the registry
// of open databases (VRXDatabaseRegistry.h).
//
// Lifecycle: created closed with its options; the first AddSession opens the
// file; the last RemoveSession closes it; CreateDatabase works only while
// closed and leaves the object closed.
//
// Thread-safety: as TVRXDatabaseData; the tables lock is additionally held
// at most once per process (a second LockTables waits, as another process
// would).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/catalog/VRXActiveSessions.h"
#include "engine/storage/catalog/VRXDatabaseData.h"
#include "engine/storage/catalog/VRXSystemDirectory.h"
#include "engine/storage/catalog/VRXTableList.h"
#include "engine/storage/pages/VRXDiskEngine.h"

namespace vrx {

// Bytes of a table's lock file per session slot.
inline constexpr int32_t kTableLockBytesPerSlot = 12;

struct TVRXDiskDatabaseOptions {
  std::string fileName;
  TVRXPassword password;
  int32_t maxConnections = kDefaultMaxConnections;
  uint16_t pageSize = kDefaultPageSize;
  uint16_t extentSize = kDefaultExtentSize;
  bool readOnly = false;
};

class TVRXDiskDatabaseData;

// Makes the table lock manager of an opened database for its slot count;
// `singleUser` managers grant everything without touching the file.
using TVRXTableLockManagerFactory = std::function<std::unique_ptr<TVRXTableLockManager>(
    TVRXDiskDatabaseData& database, int32_t maxConnections, bool singleUser)>;
// Makes the data object of a table in a database file.
using TVRXDiskTableDataFactory = std::function<std::unique_ptr<TVRXTableData>(
    TVRXDiskDatabaseData& database, const std::string& tableName)>;
// Fills a new table's metadata and most-updated files in session -2.
using TVRXTableFilesWriter = std::function<void(TVRXInternalDBTransactedAccessFile& metadata,
                                                TVRXInternalDBTransactedAccessFile& mostUpdated)>;

class TVRXDiskDatabaseData : public TVRXDatabaseData {
 public:
  // `fileSystem` must outlive the object.
  explicit TVRXDiskDatabaseData(TVRXDiskDatabaseOptions options,
                                os::FileSystem& fileSystem = os::PosixFileSystem());
  // Closes the database when it is still open.
  ~TVRXDiskDatabaseData() override;

  // Opens the database for its first session. Multi-user sessions get a
  // slot; single-user sessions get the lowest ID no other session of the
  // database uses (each its own change set) and the process takes the
  // single-user lock, or gets the database read-only when another process
  // has it. "Cannot open database in multi-user and signle-user mode at the
  // same time" (20235) for a session whose mode differs from the open
  // database's. A failure leaves the session unconnected and closes a
  // database that no session uses.
  void AddSession(TVRXDatabaseSession& session) override;
  // Gives the session's slot or, for the last single-user session, the
  // single-user lock back; the last session rolls back its open transaction
  // and closes the database.
  void RemoveSession(TVRXDatabaseSession& session) override;
  // Reloads the table list from the file: every name in creation order.
  void GetTablesList(std::vector<std::string>& names) override;
  // Creates the database file; the object must be closed and stays closed.
  void CreateDatabase() override;
  TVRXTableData* CreateTableData(const std::string& tableName) override;
  int32_t GetNextObjectID() override;
  void Commit(int32_t sessionID, bool flush) override;
  void Rollback(int32_t sessionID) override;
  void FlushBuffers() override;

  // --- catalog -------------------------------------------------------------
  // The tables lock orders catalog changes between processes and sessions:
  // "Database tables are locked" (20210) after the lock attempts,
  // "Cannot unlock database tables" (20211).
  void LockTables();
  void UnlockTables();
  // Catalog changes: each reloads the table list (another process may have
  // changed it), changes it and saves it in session -2; the caller commits
  // session -2 (or cancels it and calls ReloadTableList).
  void AddTableEntry(int32_t tableID, const std::string& name, int32_t lockFilePage,
                     int32_t mostUpdatedPage, int32_t metadataPage);
  void DeleteTableEntry(const std::string& name);
  void RenameTableEntry(const std::string& name, const std::string& newName);
  // From the loaded list; "Table '%s' not exists." (30396).
  TVRXTableEntry FindTableEntry(const std::string& name);
  void ReloadTableList();
  // Creates a table's lock file (maximum connections x 12 bytes), metadata
  // file and most-updated file, lets `writer` fill the latter two, adds the
  // table list entry and commits session -2, all under the tables lock; on
  // failure session -2 is cancelled and nothing remains. The ID comes from
  // the object-ID counter.
  TVRXTableEntry CreateTableFiles(const std::string& name, const TVRXTableFilesWriter& writer);

  // --- catalog units -----------------------------------------------------------
  // A catalog unit makes a run of catalog changes and the record changes of
  // one session a single commit of the file: a table's restructure (create
  // the new table, copy the records, drop the old one, rename the new one)
  // leaves, whenever the process stops, either the old table or the new one,
  // never a part. While the unit is open the tables lock is held (other
  // processes and threads wait for catalog changes; this thread may take it
  // again), the system session works in `sessionID`'s change set and the
  // commits of both wait for the unit's end (VRXPageManager.h). Refused for
  // a read-only database and while a unit is open.
  void BeginCatalogUnit(int32_t sessionID);
  bool InCatalogUnit() const;
  // Commits everything as one. A unit a failure gave up (a cancel of either
  // session) is discarded instead and "Cannot commit changes. Part of them
  // were cancelled" (30479) raised. A commit that fails half-way is carried
  // on once more; should that fail too, its error is raised and what is
  // left stays in the session's change set (a commit cannot be cancelled
  // once part of it was written). The tables lock goes in every case.
  void CommitCatalogUnit();
  // Discards everything the unit changed and reloads the table list; the
  // tables lock goes.
  void DiscardCatalogUnit();

  // --- state -----------------------------------------------------------------
  bool IsOpen() const { return diskPageManager_ != nullptr; }
  const TVRXDiskDatabaseOptions& Options() const { return options_; }
  const std::string& FileName() const { return options_.fileName; }
  // The stored limit once open, else the limit asked for at creation.
  int32_t MaxConnections() const { return maxConnections_; }
  uint16_t DatabasePageSize() const { return pageSize_; }
  uint16_t ExtentSize() const { return extentSize_; }
  bool RepairNeeded() const { return repairNeeded_; }
  bool HoldsSingleUserLock() const { return holdsSingleUserLock_; }
  // Another process has a session on the file (its slot byte is locked by
  // another handle): what only the file's sole user may do waits.
  bool OtherProcessesConnected();
  TVRXDiskPageManager* DiskPageManager() const { return diskPageManager_.get(); }
  TVRXSystemDirectory* SystemDirectory() const { return systemDirectory_.get(); }
  TVRXTableListFile* TableList() const { return tableList_.get(); }
  TVRXActiveSessionsFile* ActiveSessions() const { return activeSessions_.get(); }
  TVRXTableLockManager* TableLockManager() const { return tableLockManager_.get(); }

  // Process-wide hooks through which the table layer plugs in its table
  // data objects and its table locks. Without a lock manager factory every
  // table lock is granted; without a table data factory CreateTableData
  // fails.
  static void SetTableLockManagerFactory(TVRXTableLockManagerFactory factory);
  static void SetTableDataFactory(TVRXDiskTableDataFactory factory);

 private:
  void OpenDatabase(TVRXDatabaseSession& session);
  void CloseDatabase();
  void ConnectSession(TVRXDatabaseSession& session);
  // For the first session of this process: frees the pages a killed process
  // left marked used, when no other process has the file open.
  void ReclaimAfterCrash();
  TVRXTableListFile& RequireTableList(int32_t nativeError);
  // Catalog and page changes are refused while this process may only read.
  void RequireWritable();
  // Saves the changed list in session -2; on failure reloads it.
  void SaveTableList();

  TVRXDiskDatabaseOptions options_;
  os::FileSystem& fileSystem_;
  std::unique_ptr<TVRXDiskPageManager> diskPageManager_;
  std::unique_ptr<TVRXSystemDirectory> systemDirectory_;
  std::unique_ptr<TVRXTableListFile> tableList_;
  std::unique_ptr<TVRXActiveSessionsFile> activeSessions_;
  std::unique_ptr<TVRXTableLockManager> tableLockManager_;
  int32_t maxConnections_;
  uint16_t pageSize_;
  uint16_t extentSize_;
  bool repairNeeded_ = false;
  bool holdsSingleUserLock_ = false;
  bool tablesLocked_ = false;
  // The thread of the open catalog unit, and how often it took the tables
  // lock again inside it.
  std::thread::id unitThread_;
  int32_t unitSession_ = kInvalidSessionID;
  bool unitOpen_ = false;
  int unitTablesHolds_ = 0;
};

}  // namespace vrx
