// TVRXTable: the dataset that opens one table of a database by name.
// Besides browsing and editing it creates, deletes, empties and renames
// tables, renames fields, adds and deletes indexes, switches the current
// index, restricts the records to a key range and follows a master
// dataset. Every table-level operation runs on a private closed cursor made
// for it (refused inside a transaction); index operations use the open
// cursor or a private one.
//
// Field and index definitions for CreateTable come from FieldDefs and
// IndexDefs (the framework's lists) or from the advanced definitions
// (AdvFieldDefs / AdvIndexDefs, VRXAdvDefs.h), which carry what FieldDefs
// cannot: default values, bounds, sequences and BLOB settings. A primary or
// unique index brings its key constraint, a required field its NOT NULL
// constraint and a field with bounds its CHECK constraint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/VRXAdvDefs.h"
#include "engine/components/VRXDataSet.h"
#include "platform/data/DataSource.h"

namespace vrx {

class TVRXTable;

// The table's link to its master data source.
class TVRXMasterLink final : public data::TDataLink {
 public:
  explicit TVRXMasterLink(TVRXTable& table) : table_(table) {}
  std::string fieldNames;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(data::TField* field) override;
  void DataSetChanged() override { RecordChanged(nullptr); }
  void DataSetScrolled(int32_t) override { RecordChanged(nullptr); }
  void LayoutChanged() override { RecordChanged(nullptr); }

 private:
  TVRXTable& table_;
};

// What a copy, import or restructure reports: the percent done; setting
// `stop` ends the copy with failure.
using TVRXProgressEvent = std::function<void(TVRXTable&, int32_t percent, bool& stop)>;
using TVRXTableNotify = std::function<void(TVRXTable&)>;

class TVRXTable : public TVRXDataSet {
 public:
  explicit TVRXTable(data::TComponent* owner = nullptr);
  ~TVRXTable() override;

  const std::string& TableName() const { return tableName_; }
  // Refused on an open table.
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool Temporary() const { return temporary_; }
  // On a closed table also sets DatabaseName to "TEMP".
  void SetTemporary(bool value);
  // Whether the table exists; never raises.
  bool Exists();

  data::TIndexDefs& IndexDefs();
  TVRXAdvFieldDefs& AdvFieldDefs() { return advFieldDefs_; }
  TVRXAdvIndexDefs& AdvIndexDefs() { return advIndexDefs_; }
  // The table's own definitions as last read (current) and those a
  // restructure builds (target).
  TVRXAdvFieldDefs& CurrentFieldDefs() { return currentFieldDefs_; }
  TVRXAdvFieldDefs& TargetFieldDefs() { return targetFieldDefs_; }
  TVRXAdvIndexDefs& CurrentIndexDefs() { return currentIndexDefs_; }
  TVRXAdvIndexDefs& TargetIndexDefs() { return targetIndexDefs_; }
  bool storeDefs = false;

  // IndexName and IndexFieldNames share one setting; reading the other
  // gives "".
  std::string IndexName() const { return byFieldNames_ ? std::string() : indexSetting_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return byFieldNames_ ? indexSetting_ : std::string(); }
  void SetIndexFieldNames(const std::string& names);

  data::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // "Circular datalinks are not allowed" when the source depends on this
  // table.
  void SetMasterSource(data::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.fieldNames; }
  void SetMasterFields(const std::string& names);
  data::TDataSource* MasterDataSource() const override { return masterLink_.DataSource(); }

  // --- table-level operations ---------------------------------------------------------------
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newName);
  void RenameField(const std::string& oldName, const std::string& newName);
  void AddIndex(const std::string& name, const std::string& fields, uint8_t options,
                const std::string& descFields = "", const std::string& caseInsFields = "");
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  // The table's indexes into IndexDefs and the current/target lists.
  void UpdateIndexDefs();
  void UpdateFieldDefs() override;
  int64_t GetLastAutoincValue(int32_t fieldNo);
  int64_t GetLastAutoincValue(const std::string& fieldName);
  void CreateSortIndex(const std::vector<std::string>& fieldNames,
                       const std::vector<std::string>& directions, std::string& indexName,
                       const std::vector<std::string>& cases);
  void SetDistinct(const std::vector<std::string>& fieldNames,
                   const std::vector<std::string>& directions,
                   const std::vector<std::string>& cases);

  // --- table locks -------------------------------------------------------------------------
  // A table lock of the open table's cursor in its session (the engine's
  // lock kinds, VRXTableLockManager.h: 1 read, 6 exclusive, ...), tried
  // `attempts` times `delayMs` apart; false when it was not granted. A
  // reader that must see the table as one state, never part of another
  // program's commit, holds the read lock while it reads. UnlockTable
  // gives one taking back (false when the session holds no such lock);
  // closing the table or its database gives them all back.
  bool LockTable(int32_t kind, int32_t attempts, int32_t delayMs);
  bool UnlockTable(int32_t kind);

  // --- keys and ranges ------------------------------------------------------------------------
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<data::TValue>& start, const std::vector<data::TValue>& end);
  // The key buffer's exclusive flag (the bound itself excluded) and key
  // field count (0 = all index fields) while a range bound is edited.
  void SetKeyExclusive(bool value);
  void SetKeyFieldCount(int32_t count);
  // Key search on the current index: SetKey, field values, GotoKey.
  void SetKey();
  void EditKey();
  bool GotoKey();
  bool FindKey(const std::vector<data::TValue>& values);

  // --- copying, importing, restructuring --------------------------------------------------
  // Copies structure and records to `newName` in this database, in the
  // in-memory database ("MEMORY") or in the database file
  // `destinationFile`. With `ignoreErrors` every error goes to `log` and
  // the result is false; otherwise errors are raised.
  bool CopyTable(const std::string& newName, std::string& log, int32_t progressMin = 0,
                 int32_t progressMax = 100, bool copyIndexes = true, bool overwrite = false,
                 bool ignoreErrors = false, const std::string& destinationPassword = "",
                 const std::string& destinationFile = "");
  // Creates this (closed) table like `source` and copies its records.
  bool ImportTable(data::TDataSet& source, std::string& log,
                   const data::TIndexDefs* indexDefs = nullptr);
  // Rebuilds the (closed) table from TargetFieldDefs/TargetIndexDefs,
  // keeping the records; fields are matched by ObjectID.
  bool RestructureTable(std::string& log);

  TVRXTableNotify beforeCopy, afterCopy, beforeImport, afterImport, beforeRestructure,
      afterRestructure;
  TVRXProgressEvent onCopyProgress, onImportProgress, onRestructureProgress;

  // Applies the master record's key values as the range (the master link).
  void MasterChanged();
  void MasterDisabled();

 protected:
  std::unique_ptr<TVRXCursor> CreateCursor() override;
  void OpenFinished() override;
  void InitNewRecord() override;

 private:
  friend class TVRXTableCopy;
  // A closed cursor on TableName for a table-level or index operation.
  std::unique_ptr<TVRXLocalCursor> MakeCursor(bool exclusive) const;
  TVRXLocalSession& EngineSession() const;
  void CheckTableName() const;
  // Refuses inside a transaction with the operation's name and code.
  void CheckNoTransaction(const char* operation, int32_t nativeCode) const;
  template <typename Body>
  void TableLevel(const char* operation, int32_t nativeCode, Body&& body);
  template <typename Body>
  void IndexOperation(const char* operation, int32_t nativeCode, Body&& body);
  // The engine's definitions from FieldDefs/IndexDefs or the advanced ones.
  void BuildEngineDefinitions(TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                              TVRXConstraintDefs& constraints);
  void MakeEngineIndex(const TVRXAdvIndexDef& index, TVRXIndexDefs& indexes,
                       const TVRXAdvFieldDefs& fields) const;
  // The index name the current setting resolves to on `indexDefs`.
  std::string ResolveIndexName(const TVRXIndexDefs& indexDefs) const;
  void ReadIndexDefs(const TVRXIndexDefs& engineIndexes);
  // CurrentFieldDefs and TargetFieldDefs from the cursor's table.
  void ReadAdvFieldDefs(const TVRXCursor& cursor);
  void SwitchIndex(const std::string& setting, bool byFieldNames);
  void BeginRangeEdit(int32_t which, bool clear);
  // Key buffer `which` holds `values` on the leading index fields.
  void FillKey(int32_t which, const std::vector<data::TValue>& values);
  // Gives the range buffers to the cursor; false when they are applied
  // already.
  bool ApplyRangeToCursor();

  std::string tableName_;
  bool exclusive_ = false;
  bool temporary_ = false;
  std::string indexSetting_;
  bool byFieldNames_ = false;
  data::TIndexDefs indexDefs_;
  bool indexDefsStale_ = true;
  bool rangeApplied_ = false;
  TVRXMasterLink masterLink_;
  TVRXAdvFieldDefs advFieldDefs_;
  TVRXAdvIndexDefs advIndexDefs_;
  TVRXAdvFieldDefs currentFieldDefs_;
  TVRXAdvFieldDefs targetFieldDefs_;
  TVRXAdvIndexDefs currentIndexDefs_;
  TVRXAdvIndexDefs targetIndexDefs_;
};

}  // namespace vrx
