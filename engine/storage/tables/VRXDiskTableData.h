// TVRXDiskTableData: the data object of a table in a database file. The
// table's files are its lock file, metadata file (page type 8) and
// most-updated file (page type 9), found through the table list; its
// record pages are listed by the record page index, whose root the
// metadata file holds, and its indexes are B-trees in the database's pages.
// Temporary (sort) indexes live in a private page manager of the table.
//
// Lifecycle: created closed (no managers). The first AddCursor opens the
// table from its files, later ones only register; the last RemoveCursor
// frees the managers (the object stays with the database, closed, and is
// reopened from the files by the next cursor). CreateTable works on a
// closed object and leaves it closed; drop, rename and empty open the table
// for their own duration with exclusive access.
//
// Record writes (InsertRecord, UpdateRecord, DeleteRecord) keep the
// indexes, the BLOB values (VRXDiskBlobManager.h), the cursor's record
// bitmap and the stored counters in step and,
// outside an explicit transaction, commit the cursor's session when they
// end. A write that fails outside a transaction cancels the session's
// changes and reloads the counters, so that the table is as before it.
//
// Invariants (debug builds check them at the end of the record writes):
//  1. open <=> the managers exist <=> at least one cursor is registered,
//     outside CreateTable and the catalog operations;
//  2. the record manager's record count is never negative.
//
// Table locks (VRXTableLockManager.h): every cursor holds its table open
// with a shared lock (kind 0), or an exclusive one (kind 6) when it asks
// for exclusive access. In a multi-user database navigation, record counts
// and record numbers run under a read lock (kind 1), taken and released
// around each operation, and read the table's counters again first, since
// another process may have committed changes. The change locks of Edit,
// Post and Delete are the cursor's (LockSessionTable, LockRecord).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/storage/btree/VRXBTreeIndex.h"
#include "engine/storage/btree/VRXBTreePageIndex.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"
#include "engine/storage/catalog/VRXInternalFiles.h"
#include "engine/storage/locks/VRXTableLockManager.h"
#include "engine/storage/tables/VRXDiskBlobManager.h"
#include "engine/storage/tables/VRXPrivatePages.h"
#include "engine/storage/tables/VRXTableData.h"

namespace vrx {

class TVRXDiskTableData final : public TVRXBaseTableData, public TVRXIndexRecordSource {
 public:
  TVRXDiskTableData(std::string tableName, TVRXDiskDatabaseData& database);
  ~TVRXDiskTableData() override;

  // Registers the factory of disk table data objects with the catalog
  // (TVRXDiskDatabaseData::SetTableDataFactory). Programs call it once
  // before opening tables.
  static void Register();

  void CreateRecordManager() override;
  void SetFieldDefs(TVRXFieldDefs& defs) override;
  void SetIndexDefs(TVRXIndexDefs& defs) override;
  void SetConstraintDefs(TVRXConstraintDefs& defs) override;
  void Commit(int32_t sessionID, bool inTransaction) override;
  void Rollback(int32_t sessionID, bool inTransaction) override;
  // "Error creating table - no fields were specified" (20128) before
  // anything is allocated; every other failure cancels session -2.
  void CreateTable(TVRXTableCursor& cursor, TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                   TVRXConstraintDefs& constraints) override;
  void DeleteTable(TVRXTableCursor* cursor, bool force) override;
  void EmptyTable(TVRXTableCursor* cursor) override;
  void RenameTable(const std::string& newName, TVRXTableCursor* cursor) override;
  // "Cannot access table '%s' in exclusive mode. Probably the table is open
  // by another cursors" (20242) when cursors are registered and either the
  // new cursor asks for exclusive access or the table is opened
  // exclusively.
  void AddCursor(TVRXTableCursor& cursor) override;
  void RemoveCursor(TVRXTableCursor& cursor) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  const TVRXIndexDef& AddIndex(const TVRXIndexDef& definition, TVRXTableCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TVRXTableCursor* cursor) override;
  int64_t GetPositionLimit(int32_t sessionID) override;
  int64_t RecordIDToPosition(const TVRXRecordID& id) override;
  TVRXRecordID PositionToRecordID(int64_t position) override;
  int32_t BitmapRecordsPerPage() const override;
  bool InsertRecord(TVRXTableCursor& cursor) override;
  bool DeleteRecord(TVRXTableCursor& cursor) override;
  bool UpdateRecord(TVRXTableCursor& cursor) override;
  TVRXRecordID GetRecordIDByNumber(TVRXTableCursor& cursor, int64_t number) override;
  int64_t GetRecordNumber(TVRXTableCursor& cursor) override;
  int64_t GetTotalRecordCount(TVRXTableCursor& cursor) override;
  int64_t GetSequenceLastValue(int32_t fieldNo, TVRXSequenceSession& session) override;
  void ReloadCounters(int32_t sessionID) override;

  // The database rolled the session back: the counters are read again.
  void Rollback(int32_t sessionID) override;
  // The database commits the session: the counters its transaction held
  // back are written into its change set first.
  void PrepareCommit(int32_t sessionID) override;

  void WriteBlobToRecord(std::span<uint8_t> record, int32_t fieldNo, TVRXStream& data,
                         int64_t storedSize, int64_t blockCount,
                         int64_t uncompressedSize) override;
  void FreeBlobField(std::span<uint8_t> record, int32_t fieldNo) override;
  TVRXBlobStreamData CreateBlobStream(int32_t sessionID, std::span<const uint8_t> record,
                                      int32_t fieldNo) override;

  // Navigation under the read lock of a multi-user database: GetRecord
  // answers 3 (no record) when the lock cannot be had, the others raise
  // "Table is locked" (20214 .. 20220).
  int32_t GetRecord(TVRXTableCursor& cursor, int32_t mode, bool reloadCounters) override;
  bool LocateRecord(TVRXTableCursor& cursor, TVRXScanExpression& expression) override;
  bool FindKeyRecord(TVRXTableCursor& cursor, int32_t comparison) override;
  int64_t GetRecordCount(TVRXTableCursor& cursor) override;
  void SetRecNo(TVRXTableCursor& cursor, int64_t recNo) override;
  int64_t GetRecNo(TVRXTableCursor& cursor) override;

  // --- table locks of the cursor's session ------------------------------------------------
  // The database's lock manager; null when none is registered (every lock
  // is then granted).
  TVRXDatabaseTableLockManager* LockManager() const;
  // A table lock of `kind` for the cursor's session (the cursor's change
  // locks of Edit, Post and Delete, or a lock the cursor's caller asks
  // for). Once it is held, in a multi-user database or one with several
  // sessions, the counters are read again in the session's view: a change
  // starts from what others committed.
  bool LockSessionTable(TVRXTableCursor& cursor, int32_t kind, int32_t delayMs,
                        int32_t attempts) override;
  // Releases one taking; false when the session does not hold it.
  bool UnlockSessionTable(TVRXTableCursor& cursor, int32_t kind, bool releaseAll) override;
  bool LockRecord(TVRXTableCursor& cursor, const TVRXRecordID& id, int32_t delayMs,
                  int32_t attempts) override;
  bool UnlockRecord(TVRXTableCursor& cursor, const TVRXRecordID& id) override;
  int32_t LockFilePage() const { return lockFilePage_; }

  TVRXBTreeRecordIndex& RecordIndex(int32_t indexID) override;
  void StepStorageOrder(int32_t sessionID, TVRXReadRequest& request) override;
  bool FetchRecord(int32_t sessionID, const TVRXRecordID& id, std::span<uint8_t> record) override;

  // TVRXIndexRecordSource: the table's records as its indexes read them.
  bool ReadRecord(int32_t sessionID, const TVRXRecordID& id, std::span<uint8_t> record) override;
  void ForEachRecord(int32_t sessionID,
                     const std::function<void(const TVRXRecordID& id,
                                              std::span<const uint8_t> record)>& visit) override;

  int32_t TableID() const { return tableID_; }
  bool OpenedExclusively() const { return openedExclusively_; }
  TVRXDiskRecordManager* DiskRecordManager() const { return diskRecords_; }
  TVRXBTreeRecordPageIndex* RecordPageIndex() const { return pageIndex_.get(); }
  // The BLOB manager; null while the table is closed.
  TVRXDiskBlobManager* BlobManager() const { return blobs_.get(); }

 private:
  TVRXDiskDatabaseData& DiskDatabase() const { return disk_; }
  // Opens the table from its files for `cursor`'s session.
  void OpenTable(int32_t sessionID);
  void CloseTable();
  // Managers for the table ID and the page size, none loaded.
  void MakeManagers();
  void WriteCounters(int32_t sessionID);
  // After a record write: outside a transaction the counters are written
  // (the write commits); inside one they are written once, when the
  // transaction commits (PrepareCommit), when another view of the counters
  // is read (ReloadCounters) or when the table closes. A rollback drops
  // them.
  void NoteCounters(TVRXTableCursor& cursor);
  // Writes the counters for every session that holds them back.
  void WritePendingCounters();
  // The counters of a new table, in session -2.
  void WriteCountersTo(TVRXInternalDBTransactedAccessFile& file);
  void WriteMetadata(int32_t sessionID);
  // The metadata file read again into the managers: the undo of a
  // definition change whose saving failed.
  void ReloadMetadata(int32_t sessionID);
  // Undo of a failed record write outside a transaction.
  void UndoFailedWrite(TVRXTableCursor& cursor);

  void CheckInvariants() const;

  class ReadLock;
  // Takes the cursor's open lock (kind 0 or 6) for AddCursor.
  void TakeOpenLock(TVRXTableCursor& cursor);
  void ReleaseOpenLock(TVRXTableCursor& cursor);

  TVRXDiskDatabaseData& disk_;
  int32_t tableID_ = -1;
  bool openedExclusively_ = false;
  bool insideCatalogOperation_ = false;
  int32_t rememberedChangeCounter_ = 0;
  int32_t blobIndexRoot_ = -1;
  std::unique_ptr<TVRXInternalDBTransactedAccessFile> metadataFile_;
  std::unique_ptr<TVRXInternalDBTransactedAccessFile> mostUpdatedFile_;
  // Sessions in a transaction whose counters changed since they were last
  // written (NoteCounters).
  std::set<int32_t> pendingCounters_;
  int32_t lockFilePage_ = -1;
  std::unique_ptr<TVRXPrivatePageManager> temporaryPages_;
  std::unique_ptr<TVRXBTreeIndexFactory> indexFactory_;
  std::unique_ptr<TVRXBTreeRecordPageIndex> pageIndex_;
  TVRXDiskRecordManager* diskRecords_ = nullptr;  // the record manager, typed
  std::unique_ptr<TVRXDiskBlobManager> blobs_;
};

}  // namespace vrx
