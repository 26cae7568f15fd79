// TVRXLocalCursor: the cursor over the local engine's table data objects
// (tables of a database file). The base cursor (VRXBaseCursor.h) holds the
// state; this class carries out the operations through the table data
// object shared by every cursor of the table, which it registers with
// while open.
//
// Locks (VRXTableLockManager.h): Edit takes a change lock on the table
// (kind 3 in a transaction, else 2; 100 ms x 900) and the record lock of
// its record (100 ms x 15), held until Post or Cancel; Post takes kind 3 or
// 4 (40 ms x 2250), Delete kind 3 or 4 (100 ms x 900) and the record lock.
// Outside a transaction the locks go when the operation ends; inside one
// the table locks stay until the commit, which turns them into write
// locks, or the rollback. A lock not had in time gives "Table is locked"
// (-13) or "Record is locked" (-12), and nothing is written.
//
// Changes: outside a transaction every Post and Delete is committed when it
// ends; inside the session's explicit transaction, or between
// BeginImplicitTransaction and its commit or rollback, nothing is
// committed until the transaction ends. The session restores the cursor's
// position when it rolls a transaction back.
//
// Navigation (the current index, ranges, distinct keys, filters, record
// counts and numbers, Locate and FindKey) is the table data object's work
// (VRXTableData.h), done under the table's lock on the cursor's state. The
// tables of the process-wide databases ("MEMORY", "TEMP") are reached the
// same way; a temporary (result) table refuses Edit and Delete. BLOB
// streams (VRXLocalCursorBlobs.cpp) are compressed BLOB streams over the
// values the table data object keeps: what one writes becomes the record
// buffer's value when it is closed, stored with the record by Post.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXBaseCursor.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/storage/blob/VRXBlobStream.h"
#include "engine/storage/records/VRXRecordManager.h"
#include "engine/storage/tables/VRXDiskTableData.h"

namespace vrx {

class TVRXLocalCursor final : public TVRXCursor {
 public:
  TVRXLocalCursor() = default;
  ~TVRXLocalCursor() override;

  void CreateTable(TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                   TVRXConstraintDefs& constraints) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void InitFieldDefs() override;
  using TVRXCursor::OpenTable;
  // "Table not found, table name = %s" when the table does not exist.
  void OpenTable(TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                 TVRXConstraintDefs& constraints) override;
  // A Temporary table is dropped once no other cursor uses it.
  void CloseTable() override;
  void BeginTableAccess() override;
  void EndTableAccess() override;
  // A table lock of the cursor's session (VRXTableLockManager.h); true at
  // once for a temporary table. UnlockTable releases one taking, every
  // taking with `flag`; false when the session does not hold the kind.
  bool LockTable(int32_t kind, int32_t attempts, int32_t delayMs) override;
  bool UnlockTable(int32_t kind, bool flag) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  const TVRXIndexDefs& GetIndexDefs() override;
  void AddIndex(const TVRXIndexDef& definition) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  void CreateSortIndex(const std::vector<std::string>& fieldNames,
                       const std::vector<std::string>& directions, std::string& indexName,
                       const std::vector<std::string>& cases) override;
  void InitRecord(std::span<uint8_t> buffer, bool applyDefaults) override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  int64_t GetRecordCount() override;
  int32_t GetRecord(int32_t mode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  void PrepareInsert() override {}
  void Edit() override;
  void Cancel(bool wasInserting) override;
  void Post(bool isInsert) override;
  void Delete() override;
  void SetDistinct(const std::vector<std::string>& fieldNames,
                   const std::vector<std::string>& directions,
                   const std::vector<std::string>& cases) override;
  void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  bool Locate(const std::string& keyFields, const std::vector<TVRXVariant>& keyValues,
              bool partialKey, bool caseInsensitive) override;
  bool FindKey(int32_t comparison) override;
  bool LocateValue(const std::string& fieldName, int32_t option,
                   const TVRXVariant& value) override;
  TVRXLocalBLOBStream* OpenBlob(bool isInsert, bool isEdit, int32_t mode,
                                int32_t fieldNo) override;
  void CloseBlob(int32_t fieldNo) override;
  // Writes the still open writable streams (all streams without
  // `writableOnly`) back into their records and closes them.
  void FreeBlobStreams(bool writableOnly) override;
  bool ReadBlobBytes(int32_t physicalFieldNo, std::span<const uint8_t> record,
                     std::string& bytes) const override;
  bool WriteBlobBytes(int32_t physicalFieldNo, std::span<uint8_t> record,
                      std::string_view bytes) const override;
  int64_t GetLastAutoincValue(int32_t physicalFieldNo) override;
  void BeginImplicitTransaction() override;
  void CommitImplicitTransaction() override;
  void RollbackImplicitTransaction() override;
  bool CheckConstraints(bool isInsert) override;

  // TVRXTableCursor
  int32_t CursorSessionID() const override;
  // The session's explicit transaction or the cursor's implicit one.
  bool SessionInTransaction() const override;
  TVRXSequenceSession& SequenceSession() override;
  std::span<uint8_t> CurrentRecordData() override;

  // The table data object while open: TableData for a disk table (null
  // for others), Table for any.
  TVRXDiskTableData* TableData() const { return dynamic_cast<TVRXDiskTableData*>(tableData_); }
  TVRXBaseTableData* Table() const { return tableData_; }
  // What Locate and LocateValue share: positions on the first record, in
  // the cursor's order, that satisfies `expression` and the cursor's own
  // restrictions and reads it into the record buffer (bookmark included);
  // false leaves the position as it was.
  bool LocateBy(TVRXScanExpression& expression);

 private:
  TVRXLocalSession& RequireSession() const;
  TVRXBaseTableData& RequireTable() const;
  // The table data object of TableName, found or made by the database; a
  // process-wide database ("MEMORY", "TEMP") makes one only when `create`
  // ("Table not found, table name = %s" otherwise).
  TVRXBaseTableData& FindTableData(bool mustExist, bool create = false);
  // Runs a table-level request on the closed cursor; a failure closes the
  // cursor again before it is passed on.
  template <typename Request>
  void TableRequest(Request&& request);
  [[noreturn]] void NotAvailable(const char* operation) const;
  // Positions the cursor as a navigation result says and marks its record
  // buffer's bookmark.
  void TakeNavigationResult(int32_t result);
  // A compressed BLOB stream over the value of BLOB field `physicalFieldNo`
  // of `record` as the table holds it (`newValue`: an empty new value).
  std::unique_ptr<TVRXOwningCompressedBLOBStream> OpenValue(int32_t physicalFieldNo,
                                                            std::span<const uint8_t> record,
                                                            bool newValue) const;
  // Makes what `stream` holds the record's written value of the field.
  void PutValue(TVRXOwningCompressedBLOBStream& stream, int32_t physicalFieldNo,
                std::span<uint8_t> record) const;
  // Reads record `id` into `record` (DataSize bytes); false when gone.
  bool FetchRecord(const TVRXRecordID& id, std::span<uint8_t> record);

  // The record operations proper; Post and Delete wrap them in their
  // table and record locks.
  void PostRecord(bool isInsert);
  void DeleteRecord();
  // Releases the record lock and the table lock of an Edit.
  void ReleaseEditLocks();
  // The kinds of change lock for the session's state: inside a transaction
  // 3, else `outside`.
  int32_t ChangeLockKind(int32_t outside) const;

  TVRXBaseTableData* tableData_ = nullptr;  // owned by the database
  // The locks a successful Edit holds until Post or Cancel.
  int32_t editLockKind_ = -1;
  bool editRecordLocked_ = false;
  TVRXRecordID editRecordID_;
  std::unique_ptr<TVRXRecordBitmap> bitmap_;
  // The record Edit read, compared by Post when the caller gives no old
  // record.
  std::vector<uint8_t> editedRecord_;
  TVRXCursorPosition implicitStart_;
};

}  // namespace vrx
