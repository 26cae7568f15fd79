/*
 * Implements a table dataset on top of the engine's local cursor. Opening builds a cursor for the
 * named table, reads its field, index and constraint definitions into both the generic and the
 * advanced definition lists, and picks the current index from the stored index setting. A master
 * link restricts the table to a range whose start and end are the master's link field values,
 * matched in order to the current index's fields. Ranges and key searches are edited in key
 * buffers and copied to the cursor, and an applied range is remembered so that an unchanged one is
 * not applied again. Table-level and index operations are wrapped in SetOperation/ClearOperation
 * and mark the index definitions stale.
 */
#include "engine/components/VRXTable.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXRandom.h"
#include "engine/components/VRXDatabase.h"
#include "engine/storage/metadata/VRXConstraintDef.h"

namespace vrx {

using data::DatabaseError;
using data::DatabaseErrorFmt;
using data::SameName;
using data::SplitFieldNames;
using FT = data::TFieldType;
using data::TValue;

// --- advanced index definitions ------------------------------------------------------------------

void TVRXAdvIndexDefs::AssignFrom(const TVRXAdvIndexDefs& other, bool skipTemporary) {
  // Clears first, so the result holds only items of `other`. With skipTemporary, an index is
  // dropped if it is flagged temporary or if its name contains "TEMPORARY" in any case; for
  // example, "SortTemporary1" is dropped.
  Clear();
  for (const TVRXAdvIndexDef& index : other.Items()) {
    if (skipTemporary) {
      std::string upper = index.name;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (index.temporary || upper.find("TEMPORARY") != std::string::npos) continue;
    }
    Items().push_back(index);
  }
}

// --- master link ------------------------------------------------------------------------------------

void TVRXMasterLink::ActiveChanged() {
  // Ignored while the table is closed. A link that becomes active applies the master's range, and
  // one that becomes inactive cancels the range through MasterDisabled.
  if (!table_.Active()) return;
  if (Active())
    table_.MasterChanged();
  else
    table_.MasterDisabled();
}

// Does nothing, so the detail's range moves only through ActiveChanged and RecordChanged.
void TVRXMasterLink::CheckBrowseMode() {}

void TVRXMasterLink::RecordChanged(data::TField* field) {
  // A null field stands for a change of the whole record, such as a scroll, and always moves the
  // detail; a named field moves it only when it is a link field.
  if (!Active() || !table_.Active()) return;
  if (field != nullptr) {
    // Only a change of a link field moves the detail.
    bool linked = false;
    for (const std::string& name : SplitFieldNames(fieldNames))
      if (SameName(name, field->FieldName())) linked = true;
    if (!linked) return;
  }
  table_.MasterChanged();
}

// --- table -------------------------------------------------------------------------------------------

TVRXTable::TVRXTable(data::TComponent* owner) : TVRXDataSet(owner), masterLink_(*this) {}

TVRXTable::~TVRXTable() {
  // Errors from Close are swallowed because a destructor must not throw. The link is then detached
  // so that the master's source no longer refers to this table.
  try {
    Close();
  } catch (...) {
    // The base gives the cursor back all the same.
  }
  masterLink_.SetDataSource(nullptr);
}

void TVRXTable::SetTableName(const std::string& name) {
  CheckInactive();
  tableName_ = name;
  // A new name makes the index definitions read for the old table out of date.
  indexDefsStale_ = true;
}

void TVRXTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TVRXTable::SetTemporary(bool value) {
  CheckInactive();
  temporary_ = value;
  // Setting the flag always moves the table to database "TEMP"; clearing it leaves the database
  // name as it is.
  if (value) SetDatabaseName("TEMP");
}

void TVRXTable::CheckTableName() const {
  if (tableName_.empty()) DatabaseError("Missing TableName property", this);
}

TVRXLocalSession& TVRXTable::EngineSession() const {
  // The session comes only through a held database; without one, or without a session, "Nil
  // pointer occured" is raised.
  TVRXDatabase* database = HeldDatabase();
  if (database == nullptr || database->EngineSession() == nullptr)
    DatabaseError("Nil pointer occured", this);
  return *database->EngineSession();
}

std::unique_ptr<TVRXLocalCursor> TVRXTable::MakeCursor(bool exclusive) const {
  // Builds an unopened cursor for the table. readOnly starts false, and CreateCursor sets its own
  // value. Temp files are disabled for in-memory tables or when the database disables them.
  // HeldDatabase has already been checked non-null by EngineSession on the line above.
  auto cursor = std::make_unique<TVRXLocalCursor>();
  cursor->session = &EngineSession();
  cursor->tableName = tableName_;
  cursor->inMemory = InMemory();
  cursor->temporary = temporary_;
  cursor->exclusive = exclusive;
  cursor->readOnly = false;
  cursor->disableTempFiles = InMemory() || HeldDatabase()->disableTempFiles;
  return cursor;
}

void TVRXTable::CheckNoTransaction(const char* operation, int32_t nativeCode) const {
  // An open transaction on the session rejects the operation, using the caller's native error
  // code.
  if (EngineSession().inTransaction)
    throw EVRXException("Cannot perform '%s' operation on a database in transaction",
                        {operation}, nativeCode);
}

template <typename Body>
void TVRXTable::TableLevel(const char* operation, int32_t nativeCode, Body&& body) {
  // Runs `body` with an exclusive cursor that is built but not opened. The cursor is made before
  // the transaction check, so a missing session fails first. The operation mark is cleared on both
  // paths, but index definitions are marked stale only on success. The cursor is destroyed at the
  // end of the try block, before the mark is cleared.
  CheckTableName();
  SetOperation(opTableLevel);
  try {
    std::unique_ptr<TVRXLocalCursor> cursor = MakeCursor(true);
    CheckNoTransaction(operation, nativeCode);
    body(*cursor);
  } catch (...) {
    ClearOperation(opTableLevel);
    throw;
  }
  ClearOperation(opTableLevel);
  indexDefsStale_ = true;
}

bool TVRXTable::Exists() {
  // An open table exists by definition, and a missing database or table name means false without
  // any lookup.
  if (Active()) return true;
  if (DatabaseName().empty() || tableName_.empty()) return false;
  try {
    const bool held = HeldDatabase() != nullptr;
    // The table-level operation is set only when no database is held yet, and it lasts just as
    // long as the lookup.
    if (!held) SetOperation(opTableLevel);
    bool exists = false;
    try {
      exists = EngineSession().TableExists(tableName_);
    } catch (...) {
      if (!held) ClearOperation(opTableLevel);
      throw;
    }
    if (!held) ClearOperation(opTableLevel);
    return exists;
  } catch (...) {
    // Any failure, including a missing session, reports false instead of throwing.
    return false;
  }
}

// --- opening -----------------------------------------------------------------------------------------

std::unique_ptr<TVRXCursor> TVRXTable::CreateCursor() {
  CheckTableName();
  // Opening always re-reads the index definitions, so they are not stale afterwards.
  indexDefsStale_ = true;
  TVRXDatabase& database = *HeldDatabase();
  std::unique_ptr<TVRXLocalCursor> cursor = MakeCursor(exclusive_);
  // The table opens read-only when either the dataset or its database is read-only. TakeReadOnly
  // receives the cursor's flag after OpenTable.
  cursor->readOnly = ReadOnly() || database.ReadOnly();
  cursor->OpenTable();
  TakeReadOnly(cursor->readOnly);
  // Index definitions must be read before choosing the index, because ResolveIndexName looks names
  // up in them.
  ReadIndexDefs(cursor->GetIndexDefs());
  cursor->SetIndex(ResolveIndexName(cursor->indexDefs));
  return cursor;
}

void TVRXTable::OpenFinished() {
  ReadAdvFieldDefs(Cursor());
  // Runs after the cursor is open. MasterChanged then sees dsOpening, so SetRange neither leaves
  // editing nor moves to the first record.
  if (masterLink_.Active()) MasterChanged();
}

void TVRXTable::ReadAdvFieldDefs(const TVRXCursor& cursor) {
  // Rebuilds the advanced list from the physical field definitions. Sequence settings are copied
  // only for autoinc fields. Every constraint is scanned for each field: a not-null constraint
  // sets required, and a check constraint supplies minValue and maxValue.
  currentFieldDefs_.Clear();
  const TVRXFieldDefs& fields = cursor.physicalFieldDefs;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TVRXFieldDef& field = fields.Field(i);
    TVRXAdvFieldDef& adv = currentFieldDefs_.Add();
    adv.name = field.Name();
    adv.objectID = field.ID();
    adv.dataType = field.DeclaredType();
    adv.size = field.Size();
    adv.defaultValue = field.DefaultValue();
    adv.blobCompressionAlgorithm = field.BlobCompressionAlgorithm();
    adv.blobCompressionMode = field.BlobCompressionMode();
    adv.blobBlockSize = field.BlobBlockSize();
    if (field.IsAutoInc()) {
      adv.increment = field.Increment();
      adv.initialValue = field.InitialValue();
      adv.minSequence = field.MinValue();
      adv.maxSequence = field.MaxValue();
      adv.cycled = field.Cycled();
    }
    for (int32_t c = 0; c < cursor.constraintDefs.Count(); ++c) {
      const TVRXConstraintDef& constraint = cursor.constraintDefs.Constraint(c);
      if (!SameName(constraint.Target().Name, field.Name())) continue;
      if (constraint.Type() == kConstraintNotNull) adv.required = true;
      if (constraint.Type() == kConstraintCheck) {
        const auto& check = static_cast<const TVRXConstraintDefCheck&>(constraint);
        adv.minValue = check.MinValue();
        adv.maxValue = check.MaxValue();
      }
    }
  }
  // The target list starts as a copy of what was read.
  targetFieldDefs_.Assign(currentFieldDefs_);
}

std::string TVRXTable::ResolveIndexName(const TVRXIndexDefs& indexDefs) const {
  // An empty setting means no index and resolves to "".
  if (indexSetting_.empty()) return "";
  if (!byFieldNames_) {
    // By name, the engine's own spelling of the name is returned; an unknown name raises error
    // 20046.
    if (indexDefs.IndexOfName(indexSetting_) < 0)
      throw EVRXException("Invalid index name '%s'", {indexSetting_}, 20046);
    return indexDefs.Item(indexDefs.IndexOfName(indexSetting_)).Name();
  }
  // By field names, the lookup uses indexDefs_, which ReadIndexDefs fills without temporary
  // indexes.
  const data::TIndexDef* index = indexDefs_.GetIndexForFields(indexSetting_, false);
  if (index == nullptr) DatabaseErrorFmt("No index for fields '%s'", {indexSetting_}, this);
  return index->name;
}

void TVRXTable::ReadIndexDefs(const TVRXIndexDefs& engineIndexes) {
  currentIndexDefs_.Clear();
  indexDefs_.Clear();
  for (int32_t i = 0; i < engineIndexes.Count(); ++i) {
    const TVRXIndexDef& index = engineIndexes.Index(i);
    TVRXAdvIndexDef& adv = currentIndexDefs_.Add();
    adv.name = index.Name();
    adv.temporary = index.Temporary();
    // The flags start true only for an index with columns, so an index without columns gets
    // neither ixDescending nor ixCaseInsensitive.
    bool allDescending = index.ColumnCount() > 0;
    bool allCaseInsensitive = index.ColumnCount() > 0;
    for (const TVRXIndexColumn& column : index.Columns()) {
      const auto append = [](std::string& list, const std::string& name) {
        if (!list.empty()) list += ';';
        list += name;
      };
      append(adv.fields, column.FieldName);
      if (column.IsDescending()) append(adv.descFields, column.FieldName);
      if (column.IsCaseInsensitive()) append(adv.caseInsFields, column.FieldName);
      allDescending = allDescending && column.IsDescending();
      allCaseInsensitive = allCaseInsensitive && column.IsCaseInsensitive();
      // One size per column, joined by ';'. For example, columns A (descending, size 20) and B
      // (ascending, size 40) give fields "A;B", descFields "A", maxIndexedSizes "20;40", and no
      // ixDescending.
      if (!adv.maxIndexedSizes.empty()) adv.maxIndexedSizes += ';';
      adv.maxIndexedSizes += std::to_string(column.MaxIndexedSize);
    }
    if (index.Primary()) adv.options |= data::ixPrimary;
    if (index.Unique()) adv.options |= data::ixUnique;
    if (allDescending) adv.options |= data::ixDescending;
    if (allCaseInsensitive) adv.options |= data::ixCaseInsensitive;
    // Temporary indexes stay in currentIndexDefs_ but never reach the generic indexDefs_.
    if (adv.temporary) continue;
    data::TIndexDef& def = indexDefs_.Add(adv.name, adv.fields, adv.options);
    def.descFields = adv.descFields;
    def.caseInsFields = adv.caseInsFields;
  }
  // Passing true keeps temporary indexes, whether flagged or by name, out of the target list.
  targetIndexDefs_.AssignFrom(currentIndexDefs_, true);
  indexDefsStale_ = false;
}

data::TIndexDefs& TVRXTable::IndexDefs() { return indexDefs_; }

void TVRXTable::UpdateIndexDefs() {
  // An open table reads from its own cursor. A closed one opens a separate non-exclusive cursor
  // under opIndex, which is closed by unique_ptr before the mark is cleared.
  if (Active()) {
    ReadIndexDefs(Cursor().GetIndexDefs());
    return;
  }
  CheckTableName();
  SetOperation(opIndex);
  try {
    std::unique_ptr<TVRXLocalCursor> cursor = MakeCursor(false);
    cursor->OpenTable();
    ReadIndexDefs(cursor->GetIndexDefs());
  } catch (...) {
    ClearOperation(opIndex);
    throw;
  }
  ClearOperation(opIndex);
}

void TVRXTable::UpdateFieldDefs() {
  // An open table reads the generic definitions through the base class, then the advanced ones
  // from the same cursor.
  if (Active()) {
    TVRXDataSet::UpdateFieldDefs();
    ReadAdvFieldDefs(Cursor());
    return;
  }
  CheckTableName();
  SetOperation(opFieldDefs);
  try {
    std::unique_ptr<TVRXLocalCursor> cursor = MakeCursor(false);
    cursor->OpenTable();
    ReadFieldDefs(*cursor);
    ReadAdvFieldDefs(*cursor);
  } catch (...) {
    ClearOperation(opFieldDefs);
    throw;
  }
  ClearOperation(opFieldDefs);
}

// --- current index ---------------------------------------------------------------------------------

void TVRXTable::SwitchIndex(const std::string& setting, bool byFieldNames) {
  // Nothing happens when both the setting and its kind are unchanged.
  if (setting == indexSetting_ && byFieldNames == byFieldNames_) return;
  if (!Active()) {
    // On a closed table the setting is only stored and is resolved at the next open.
    indexSetting_ = setting;
    byFieldNames_ = byFieldNames;
    return;
  }
  LeaveEditing();
  const std::string oldSetting = indexSetting_;
  const bool oldBy = byFieldNames_;
  indexSetting_ = setting;
  byFieldNames_ = byFieldNames;
  std::string name;
  try {
    name = ResolveIndexName(Cursor().GetIndexDefs());
  } catch (...) {
    // A setting that does not resolve is undone, so the dataset keeps its old index and the error
    // propagates.
    indexSetting_ = oldSetting;
    byFieldNames_ = oldBy;
    throw;
  }
  SwitchToIndex(name);
  // A range belongs to the old index's fields, so it is dropped both here and in the cursor. A
  // master range is then built again on the new index's fields.
  rangeApplied_ = false;
  Cursor().CancelRange();
  ResetRange();
  if (masterLink_.Active()) MasterChanged();
  Resync();
}

// Names select an index by name, and the second form selects one covering the listed fields.
void TVRXTable::SetIndexName(const std::string& name) { SwitchIndex(name, false); }
void TVRXTable::SetIndexFieldNames(const std::string& names) { SwitchIndex(names, true); }

// --- master ------------------------------------------------------------------------------------------

void TVRXTable::SetMasterSource(data::TDataSource* source) {
  // Rejects a source that is linked back to this table; passing nullptr detaches the master.
  if (source != nullptr && source->IsLinkedTo(this))
    DatabaseError("Circular datalinks are not allowed", this);
  masterLink_.SetDataSource(source);
}

void TVRXTable::SetMasterFields(const std::string& names) {
  masterLink_.fieldNames = names;
  // The new link fields take effect at once only when both the table and the link are active.
  if (Active() && masterLink_.Active()) MasterChanged();
}

void TVRXTable::MasterChanged() {
  // Does nothing while the table is closed or no link fields are set. It is also skipped when
  // there is no master dataset or the master is in dsSetKey.
  if (!Active() || masterLink_.fieldNames.empty()) return;
  data::TDataSet* master = masterLink_.DataSet();
  if (master == nullptr || master->State() == data::TDataSetState::dsSetKey) return;
  if (State() != data::TDataSetState::dsOpening) LeaveEditing();
  const std::vector<data::TField*> masterFields = master->GetFieldList(masterLink_.fieldNames);
  const std::vector<int32_t>& indexFields = IndexFields();
  std::vector<TValue> values;
  for (data::TField* field : masterFields) values.push_back(field->Value());
  // Master values pair with the leading index fields in order. For example, MasterFields
  // "CustNo;OrderNo" on an index (CustNo, OrderNo, Line) gives start = end = (c, o) with two key
  // fields, which covers every line of that order. More link fields than index fields raises an
  // error.
  if (values.size() > indexFields.size()) DatabaseError("Field index out of range", this);
  for (size_t i = 0; i < values.size(); ++i)
    if (indexFields[i] < 0)
      DatabaseErrorFmt("Cannot access index field '%s'", {masterFields[i]->FieldName()}, this);
  SetRange(values, values);
}

void TVRXTable::MasterDisabled() {
  // Cancels only while the table is open.
  if (Active()) CancelRange();
}

void TVRXTable::InitNewRecord() {
  // Copies the master's link values into the new detail record. Each value goes to the field whose
  // 1-based FieldNo equals the 0-based index field number plus one. Pairs beyond the shorter list
  // are ignored, and negative index fields are skipped.
  if (!masterLink_.Active() || masterLink_.fieldNames.empty()) return;
  data::TDataSet* master = masterLink_.DataSet();
  const std::vector<data::TField*> masterFields = master->GetFieldList(masterLink_.fieldNames);
  const std::vector<int32_t>& indexFields = IndexFields();
  for (size_t i = 0; i < masterFields.size() && i < indexFields.size(); ++i) {
    if (indexFields[i] < 0) continue;
    for (int32_t f = 0; f < FieldCount(); ++f)
      if (Fields(f).FieldNo() == indexFields[i] + 1) Fields(f).SetValue(masterFields[i]->Value());
  }
}

// --- table locks -------------------------------------------------------------------------------

bool TVRXTable::LockTable(int32_t kind, int32_t attempts, int32_t delayMs) {
  // Both lock calls require an open table and go straight to the cursor.
  CheckActive();
  return Cursor().LockTable(kind, attempts, delayMs);
}

bool TVRXTable::UnlockTable(int32_t kind) {
  CheckActive();
  return Cursor().UnlockTable(kind, false);
}

// --- ranges and keys ----------------------------------------------------------------------------

void TVRXTable::BeginRangeEdit(int32_t which, bool clear) {
  // With clear set (the Set* calls), the key buffer starts empty; without it (the Edit* calls),
  // the previous values are kept for editing.
  CheckActive();
  EditKeyBuffer(which, clear);
}

void TVRXTable::SetRangeStart() { BeginRangeEdit(kbRangeStart, true); }
void TVRXTable::SetRangeEnd() { BeginRangeEdit(kbRangeEnd, true); }
void TVRXTable::EditRangeStart() { BeginRangeEdit(kbRangeStart, false); }
void TVRXTable::EditRangeEnd() { BeginRangeEdit(kbRangeEnd, false); }
void TVRXTable::SetKey() { BeginRangeEdit(kbKey, true); }
void TVRXTable::EditKey() { BeginRangeEdit(kbKey, false); }

void TVRXTable::SetKeyExclusive(bool value) {
  // Allowed only while a key buffer is being edited (dsSetKey).
  if (State() != data::TDataSetState::dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  KeyBuffer(kbSaved).exclusive = KeyBuffer(kbSaved).exclusive;  // the saved copy stays
  // The buffer being edited is the one whose record storage KeyRecordBuffer points at, and only
  // that buffer takes the flag.
  for (int32_t which : {kbKey, kbRangeStart, kbRangeEnd})
    if (KeyRecordBuffer() == KeyBuffer(which).record.data()) KeyBuffer(which).exclusive = value;
}

void TVRXTable::SetKeyFieldCount(int32_t count) {
  // A count of 0 means the count is derived from the values present; see EffectiveKeyCount.
  if (State() != data::TDataSetState::dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  for (int32_t which : {kbKey, kbRangeStart, kbRangeEnd})
    if (KeyRecordBuffer() == KeyBuffer(which).record.data()) KeyBuffer(which).fieldCount = count;
}

namespace {

// The key fields a bound compares: its own count, or without one the
// leading index fields it gives a value (a key that fixes the first of two
// index fields selects every record with that first value).
int32_t EffectiveKeyCount(TVRXCursor& cursor, const TVRXKeyBuffer& key,
                          const std::vector<int32_t>& indexFields) {
  if (key.fieldCount > 0) return key.fieldCount;
  int32_t count = 0;
  TVRXVariant value;
  for (int32_t field : indexFields) {
    // Counting stops at the first index field that has a negative number or no value in the key
    // record. For example, an index (A, B, C) with a key setting A and B gives 2.
    if (field < 0 || !cursor.GetFieldValue(value, field, false, key.record)) break;
    ++count;
  }
  return count;
}

bool SameKey(const TVRXKeyBuffer& a, const TVRXKeyBuffer& b) {
  // Compares the whole key record and all three settings, so any edit forces the range to be
  // applied again.
  return a.record == b.record && a.exclusive == b.exclusive && a.fieldCount == b.fieldCount &&
         a.modified == b.modified;
}

}  // namespace

bool TVRXTable::ApplyRangeToCursor() {
  TVRXKeyBuffer& start = KeyBuffer(kbRangeStart);
  TVRXKeyBuffer& end = KeyBuffer(kbRangeEnd);
  // Returns false when the current bounds equal the applied copies, so callers skip moving to
  // First.
  if (rangeApplied_ && SameKey(start, KeyBuffer(kbAppliedStart)) &&
      SameKey(end, KeyBuffer(kbAppliedEnd)))
    return false;
  TVRXCursor& cursor = Cursor();
  // A range needs an active index with fields.
  if (cursor.indexName.empty() || IndexFields().empty())
    DatabaseError("No index currently active", this);
  const auto keyOf = [&](const TVRXKeyBuffer& key) {
    // Only the first dataSize bytes of a key record are handed to the cursor.
    return std::vector<uint8_t>(key.record.begin(), key.record.begin() + cursor.dataSize);
  };
  const int32_t startCount = EffectiveKeyCount(cursor, start, IndexFields());
  const int32_t endCount = EffectiveKeyCount(cursor, end, IndexFields());
  // An unmodified bound is passed as an empty key. Note that the cursor takes the end settings
  // before the start settings.
  cursor.SetRange(start.modified ? keyOf(start) : std::vector<uint8_t>(),
                  end.modified ? keyOf(end) : std::vector<uint8_t>(), end.exclusive,
                  start.exclusive, endCount, startCount);
  // The applied copies are saved only after the cursor accepted the range.
  KeyBuffer(kbAppliedStart) = start;
  KeyBuffer(kbAppliedEnd) = end;
  rangeApplied_ = true;
  RecordsChanged();
  return true;
}

void TVRXTable::ApplyRange() {
  CheckActive();
  LeaveEditing();
  // Moves to the first record only when a range was actually applied.
  if (ApplyRangeToCursor()) First();
}

void TVRXTable::CancelRange() {
  CheckActive();
  LeaveEditing();
  UpdateCursorPos();
  // The range start and end buffers keep their values, so EditRangeStart after a cancel still sees
  // the old bounds. Only the applied copies are reset.
  if (!rangeApplied_) return;
  for (int32_t which : {kbAppliedStart, kbAppliedEnd}) {
    TVRXKeyBuffer& key = KeyBuffer(which);
    Cursor().InitRecord(key.record, false);
    key.modified = key.exclusive = false;
    key.fieldCount = 0;
  }
  Cursor().CancelRange();
  rangeApplied_ = false;
  RecordsChanged();
  Resync();
}

void TVRXTable::FillKey(int32_t which, const std::vector<TValue>& values) {
  TVRXCursor& cursor = Cursor();
  TVRXKeyBuffer& key = KeyBuffer(which);
  // The key record is reset first, so index fields beyond `values` are left without a value.
  cursor.InitRecord(key.record, false);
  const std::vector<int32_t>& fields = IndexFields();
  if (values.size() > fields.size()) DatabaseError("Field index out of range", this);
  for (size_t i = 0; i < values.size(); ++i)
    cursor.SetFieldValue(ToVariant(values[i]), fields[i], key.record);
  key.modified = true;
  key.exclusive = false;
  key.fieldCount = static_cast<int32_t>(values.size());
}

void TVRXTable::SetRange(const std::vector<TValue>& start, const std::vector<TValue>& end) {
  CheckActive();
  // When called during opening (from OpenFinished through MasterChanged), the range is applied
  // without leaving editing or moving to First.
  const bool opening = State() == data::TDataSetState::dsOpening;
  if (!opening) LeaveEditing();
  FillKey(kbRangeStart, start);
  FillKey(kbRangeEnd, end);
  if (ApplyRangeToCursor() && !opening) First();
}

bool TVRXTable::GotoKey() {
  CheckActive();
  LeaveEditing();
  TVRXCursor& cursor = Cursor();
  const TVRXKeyBuffer& key = KeyBuffer(kbKey);
  // The cursor receives the first dataSize bytes of the key buffer and a key field count derived
  // as in EffectiveKeyCount.
  cursor.keyBuffer.assign(key.record.begin(), key.record.begin() + cursor.dataSize);
  cursor.keyFieldCount = EffectiveKeyCount(cursor, key, IndexFields());
  DoBeforeScroll();
  TVRXRecordBuffer scratch(cursor);
  cursor.recordBuffer = scratch.Span();
  // DoBeforeScroll has already run, but when no record matches, DoAfterScroll does not run and the
  // result is false.
  if (!cursor.FindKey(1)) return false;
  ResyncCurrent();
  DoAfterScroll();
  return true;
}

bool TVRXTable::FindKey(const std::vector<TValue>& values) {
  // SetKey clears the key buffer and enters dsSetKey. Values are then assigned to the fields
  // matching the index fields in order, and values beyond the index fields are ignored.
  SetKey();
  for (size_t i = 0; i < values.size() && i < IndexFields().size(); ++i)
    for (int32_t f = 0; f < FieldCount(); ++f)
      if (Fields(f).FieldNo() == IndexFields()[i] + 1) Fields(f).SetValue(values[i]);
  // The count is the full number of values given, even when there are more values than index
  // fields.
  SetKeyFieldCount(static_cast<int32_t>(values.size()));
  Post();
  return GotoKey();
}

// --- table-level operations ------------------------------------------------------------------------

void TVRXTable::MakeEngineIndex(const TVRXAdvIndexDef& index, TVRXIndexDefs& indexes,
                                const TVRXAdvFieldDefs& fields) const {
  // Checks run before anything is added: a non-empty name, at least one field, and every field
  // known to `fields`. Each failure has its own native code.
  if (index.name.empty()) throw EVRXException("Invalid index name '%s'", {index.name}, 20048);
  const std::vector<std::string> names = SplitFieldNames(index.fields, true);
  if (names.empty()) throw EVRXException("Cannot find index field '%s'", {index.fields}, 20049);
  const std::vector<std::string> desc = SplitFieldNames(index.descFields, true);
  const std::vector<std::string> caseIns = SplitFieldNames(index.caseInsFields, true);
  const std::vector<std::string> sizes = SplitFieldNames(index.maxIndexedSizes);
  std::vector<std::string> directions, cases;
  const auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& n) { return SameName(n, name); });
  };
  for (const std::string& name : names) {
    if (fields.IndexOf(name) < 0)
      throw EVRXException("Cannot find index field '%s'", {name}, 20050);
    // A column is DESC when the whole index is descending or the column is listed in descFields.
    // For example, fields "A;B" with descFields "B" and options 0 give ASC, DESC. Case sensitivity
    // follows the same rule.
    directions.push_back((index.options & data::ixDescending) != 0 || listed(desc, name) ? "DESC"
                                                                                        : "ASC");
    cases.push_back((index.options & data::ixCaseInsensitive) != 0 || listed(caseIns, name)
                        ? "NO_CASE"
                        : "CASE");
  }
  auto& engine = static_cast<TVRXIndexDef&>(indexes.InternalAddCreated());
  engine.SetName(index.name);
  engine.SetColumns(names, directions, cases);
  for (size_t i = 0; i < engine.Columns().size(); ++i) {
    int32_t size = kDefaultMaxIndexedSize;
    // Sizes pair with columns by position. A missing, unparsable, zero or negative size falls back
    // to kDefaultMaxIndexedSize.
    if (i < sizes.size()) {
      try {
        size = std::stoi(sizes[i]);
      } catch (...) {
        size = kDefaultMaxIndexedSize;
      }
    }
    engine.Columns()[i].MaxIndexedSize = size > 0 ? size : kDefaultMaxIndexedSize;
  }
  engine.SetPrimary((index.options & data::ixPrimary) != 0);
  // A primary index is always also made unique.
  engine.SetUnique((index.options & (data::ixPrimary | data::ixUnique)) != 0);
}

void TVRXTable::BuildEngineDefinitions(TVRXFieldDefs& fields, TVRXIndexDefs& indexes,
                                       TVRXConstraintDefs& constraints) {
  // Persistent data fields the definitions lack.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    data::TField& field = Fields(i);
    // A GUID field is always given size 38.
    if (field.FieldKind() == data::TFieldKind::fkData && FieldDefs().Find(field.FieldName()) == nullptr)
      FieldDefs().Add(field.FieldName(), field.DataType(),
                      field.DataType() == FT::ftGuid ? 38 : field.Size(), field.Required());
  }
  TVRXAdvFieldDefs advFields;
  // Without advanced definitions, the advanced list is derived from the generic FieldDefs.
  // Otherwise the advanced definitions rule, and the generic FieldDefs are rebuilt from them.
  if (advFieldDefs_.Count() == 0) {
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
      const data::TFieldDef& def = FieldDefs()[i];
      TVRXAdvFieldDef& adv = advFields.Add();
      adv.name = def.name;
      adv.dataType = AdvancedTypeOfFieldKind(static_cast<vrx::TFieldType>(def.dataType));
      adv.size = def.dataType == FT::ftGuid ? 38 : def.size;
      adv.required = def.required;
    }
  } else {
    advFields.Assign(advFieldDefs_);
    FieldDefs().Clear();
    for (TVRXAdvFieldDef& adv : advFields.Items()) {
      const TVRXBaseFieldType storage = BaseTypeOf(adv.dataType);
      // Empty text values for default, min and max become null. Other values are converted to the
      // field's storage type unless that type is a blob or unknown.
      for (TVRXVariant* v : {&adv.defaultValue, &adv.minValue, &adv.maxValue}) {
        if (v->IsNull()) continue;
        if (IsTextType(v->DataType()) && v->GetAsString().empty()) {
          v->Clear();
          continue;
        }
        if (storage != TVRXBaseFieldType::Unknown && !IsBlobType(storage)) v->ChangeType(storage);
      }
      // Unsized types get size 0 and GUID gets 38, while the generic definition of a GUID field is
      // added with size 0.
      if (!IsSizedAdvancedType(adv.dataType)) adv.size = 0;
      if (adv.dataType == TVRXAdvancedFieldType::Guid) adv.size = 38;
      FieldDefs().Add(adv.name, static_cast<FT>(FieldKindOf(adv.dataType)),
                      adv.dataType == TVRXAdvancedFieldType::Guid ? 0 : adv.size, adv.required);
    }
  }
  for (const TVRXAdvFieldDef& adv : advFields.Items()) {
    // Text and bytes fields must have a size, and a compressed blob needs a compression mode in
    // 1..9. All fields are validated before any engine definition is made.
    if ((IsTextAdvancedType(adv.dataType) || IsBytesAdvancedType(adv.dataType)) && adv.size == 0)
      throw EVRXException("Cannot create table '%s' with field: %s %s(%d)",
                          {tableName_, adv.name, std::string(AdvancedTypeName(adv.dataType)),
                           adv.size},
                          30453);
    if (IsBlobAdvancedType(adv.dataType) && adv.blobCompressionAlgorithm != 0 &&
        (adv.blobCompressionMode < 1 || adv.blobCompressionMode > 9))
      throw EVRXException(
          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot "
          "create table '%s'",
          {adv.name, tableName_}, 20257);
  }
  TVRXAdvIndexDefs advIndexes;
  // Indexes follow the same rule as fields. Here AssignFrom keeps temporary indexes, because
  // skipTemporary is false.
  if (advIndexDefs_.Count() == 0) {
    for (const data::TIndexDef& def : indexDefs_.Items()) {
      TVRXAdvIndexDef& adv = advIndexes.Add();
      adv.name = def.name;
      adv.fields = def.fields;
      adv.descFields = def.descFields;
      adv.caseInsFields = def.caseInsFields;
      adv.options = def.options;
    }
  } else {
    advIndexes.AssignFrom(advIndexDefs_, false);
    indexDefs_.Clear();
    for (const TVRXAdvIndexDef& adv : advIndexes.Items()) {
      data::TIndexDef& def = indexDefs_.Add(adv.name, adv.fields, adv.options);
      def.descFields = adv.descFields;
      def.caseInsFields = adv.caseInsFields;
    }
  }
  // Each index is validated against the advanced field list, so a bad index raises before anything
  // is created.
  for (const TVRXAdvIndexDef& index : advIndexes.Items())
    MakeEngineIndex(index, indexes, advFields);

  for (const TVRXAdvFieldDef& adv : advFields.Items()) {
    TVRXFieldDef& field = fields.AddField(adv.name, adv.dataType, adv.size);
    if (!adv.defaultValue.IsNull()) field.SetDefaultValue(adv.defaultValue);
    field.SetBlobCompressionAlgorithm(adv.blobCompressionAlgorithm);
    field.SetBlobCompressionMode(adv.blobCompressionMode);
    if (adv.blobBlockSize > 0) field.SetBlobBlockSize(adv.blobBlockSize);
    if (IsAutoIncAdvancedType(adv.dataType)) {
      field.SetIncrement(adv.increment);
      field.SetInitialValue(adv.initialValue);
      field.SetMinValue(adv.minSequence);
      field.SetMaxValue(adv.maxSequence);
      field.SetCycled(adv.cycled);
    }
    // A temporary table gets no constraints at all: no not-null or check constraints here, and no
    // unique or primary ones below.
    if (temporary_) continue;
    // Constraints are named by the engine after the table and the field.
    if (adv.required) {
      auto notNull = std::make_unique<TVRXConstraintDefNotNull>();
      notNull->Target().Name = adv.name;
      constraints.Add(std::move(notNull));
    }
    if (!adv.minValue.IsNull() || !adv.maxValue.IsNull()) {
      auto check = std::make_unique<TVRXConstraintDefCheck>();
      check->Target().Name = adv.name;
      check->MinValue() = adv.minValue;
      check->MaxValue() = adv.maxValue;
      constraints.Add(std::move(check));
    }
  }
  // Each unique index, including a primary one, yields a key constraint named after the index and
  // listing its columns.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TVRXIndexDef& index = indexes.Index(i);
    if (!index.Unique() || temporary_) continue;
    std::unique_ptr<TVRXConstraintDefUnique> key;
    if (index.Primary())
      key = std::make_unique<TVRXConstraintDefPrimary>();
    else
      key = std::make_unique<TVRXConstraintDefUnique>();
    key->SetName(index.Name());
    key->Target().Name = index.Name();
    for (const TVRXIndexColumn& column : index.Columns()) key->AddKeyField(column.FieldName);
    constraints.Add(std::move(key));
  }
}

void TVRXTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  TVRXFieldDefs fields;
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  // Definitions are built and validated before the table-level operation, so their errors never
  // touch the stored table.
  BuildEngineDefinitions(fields, indexes, constraints);
  TableLevel("CreateTable", 20182, [&](TVRXLocalCursor& cursor) {
    TVRXLocalSession& session = *cursor.session;
    if (!session.TableExists(tableName_)) {
      cursor.CreateTable(fields, indexes, constraints);
      return;
    }
    // An existing table is replaced only once the new one stands: it is
    // put aside under another name first and comes back if creating fails.
    std::string aside;
    do {
      // Tries names such as "OLD_<table>_<n>", with n from VRXRandom(1000000), until one is free.
      aside = "OLD_" + tableName_ + "_" + std::to_string(VRXRandom(1000000));
    } while (session.TableExists(aside));
    cursor.RenameTable(aside);
    // The new table gets its own cursor with the same location flags. exclusive and readOnly keep
    // their defaults.
    TVRXLocalCursor fresh;
    fresh.session = &session;
    fresh.tableName = tableName_;
    fresh.inMemory = cursor.inMemory;
    fresh.temporary = cursor.temporary;
    fresh.disableTempFiles = cursor.disableTempFiles;
    try {
      fresh.CreateTable(fields, indexes, constraints);
    } catch (...) {
      try {
        // A partly created new table is removed before the old one is renamed back.
        if (session.TableExists(tableName_)) fresh.DeleteTable();
        cursor.RenameTable(tableName_);
      } catch (...) {
        // The first error is the one to report; the old table keeps the
        // name it was put aside under.
      }
      throw;
    }
    // Success removes the set-aside table through the cursor that renamed it.
    cursor.DeleteTable();
  });
}

void TVRXTable::DeleteTable() {
  // Closes the table instead of requiring it to be inactive.
  Close();
  TableLevel("DeleteTable", 20183, [](TVRXLocalCursor& cursor) { cursor.DeleteTable(); });
}

void TVRXTable::EmptyTable() {
  CheckInactive();
  TableLevel("EmptyTable", 20184, [](TVRXLocalCursor& cursor) { cursor.EmptyTable(); });
}

void TVRXTable::RenameTable(const std::string& newName) {
  CheckInactive();
  TableLevel("RenameTable", 20181,
             [&](TVRXLocalCursor& cursor) { cursor.RenameTable(newName); });
  // The name changes only after the engine rename succeeded.
  tableName_ = newName;
}

void TVRXTable::RenameField(const std::string& oldName, const std::string& newName) {
  CheckInactive();
  // The table is opened exclusively through the dataset's own Open and closed again afterwards.
  // The exclusive flag is restored on both paths.
  const bool wasExclusive = exclusive_;
  exclusive_ = true;
  try {
    Open();
    CheckNoTransaction("RenameField", 20179);
    Cursor().RenameField(oldName, newName);
  } catch (...) {
    exclusive_ = wasExclusive;
    try {
      Close();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  exclusive_ = wasExclusive;
  Close();
  indexDefsStale_ = true;
}

template <typename Body>
void TVRXTable::IndexOperation(const char* operation, int32_t nativeCode, Body&& body) {
  // Uses the open cursor when the table is active, leaving edit mode first; otherwise it opens a
  // separate non-exclusive cursor. The cursor's index definitions are read before the body runs.
  CheckTableName();
  SetOperation(opIndex);
  try {
    std::unique_ptr<TVRXLocalCursor> own;
    TVRXCursor* cursor = nullptr;
    if (Active()) {
      LeaveEditing();
      cursor = &Cursor();
    } else {
      own = MakeCursor(false);
      own->OpenTable();
      cursor = own.get();
    }
    CheckNoTransaction(operation, nativeCode);
    cursor->GetIndexDefs();
    body(*cursor);
  } catch (...) {
    ClearOperation(opIndex);
    throw;
  }
  ClearOperation(opIndex);
  indexDefsStale_ = true;
  // On success, an open table re-reads its index definitions and rebuilds its index field list.
  if (Active()) {
    ReadIndexDefs(Cursor().GetIndexDefs());
    BuildIndexFieldList();
  }
}

void TVRXTable::AddIndex(const std::string& name, const std::string& fields, uint8_t options,
                         const std::string& descFields, const std::string& caseInsFields) {
  IndexOperation("AddIndex", 20175, [&](TVRXCursor& cursor) {
    if (Active()) UpdateCursorPos();
    // Only physical field names are known here, so MakeEngineIndex checks just the names of the
    // index fields.
    TVRXAdvFieldDefs known;
    for (int32_t i = 0; i < cursor.physicalFieldDefs.Count(); ++i)
      known.Add().name = cursor.physicalFieldDefs.Field(i).Name();
    TVRXAdvIndexDef adv;
    adv.name = name;
    adv.fields = fields;
    adv.options = options;
    adv.descFields = descFields;
    adv.caseInsFields = caseInsFields;
    TVRXIndexDefs made;
    MakeEngineIndex(adv, made, known);
    // Tries the lock up to 50 times with a 100 ms delay. It is released whether adding the index
    // succeeds or fails.
    if (!cursor.LockTable(6, 50, 100))
      throw EVRXException(
          "Cannot access table '%s' in exclusive mode. Probably the table is open by another "
          "user",
          {tableName_}, 20228);
    try {
      cursor.AddIndex(made.Index(0));
    } catch (...) {
      cursor.UnlockTable(6, false);
      throw;
    }
    cursor.UnlockTable(6, false);
  });
}

void TVRXTable::DeleteIndex(const std::string& name) {
  IndexOperation("DeleteIndex", 20177, [&](TVRXCursor& cursor) {
    // The check runs before the index is deleted. If the current index is deleted, the setting is
    // cleared so that no index is in use afterwards.
    const bool current = SameName(cursor.indexName, name);
    cursor.DeleteIndex(name);
    if (current) {
      indexSetting_.clear();
      byFieldNames_ = false;
    }
  });
}

void TVRXTable::DeleteAllIndexes() {
  IndexOperation("DeleteAllIndexes", 20178, [&](TVRXCursor& cursor) {
    cursor.DeleteAllIndexes();
    indexSetting_.clear();
    byFieldNames_ = false;
  });
}

int64_t TVRXTable::GetLastAutoincValue(int32_t fieldNo) {
  TVRXCursor& cursor = Cursor();
  // The dataset field number is converted to the cursor's physical field number.
  return cursor.GetLastAutoincValue(cursor.PhysicalFieldNo(fieldNo));
}

int64_t TVRXTable::GetLastAutoincValue(const std::string& fieldName) {
  TVRXCursor& cursor = Cursor();
  // The name is looked up in the cursor's field definitions, and an unknown name raises "Field
  // '%s' not found".
  const int32_t number = cursor.fieldDefs.IndexOfName(fieldName);
  if (number < 0) DatabaseErrorFmt("Field '%s' not found", {fieldName}, this);
  return GetLastAutoincValue(number);
}

void TVRXTable::CreateSortIndex(const std::vector<std::string>& fieldNames,
                                const std::vector<std::string>& directions,
                                std::string& indexName, const std::vector<std::string>& cases) {
  // Needs the open cursor; the index name is passed by reference to the cursor call.
  Cursor().CreateSortIndex(fieldNames, directions, indexName, cases);
}

void TVRXTable::SetDistinct(const std::vector<std::string>& fieldNames,
                            const std::vector<std::string>& directions,
                            const std::vector<std::string>& cases) {
  TVRXCursor& cursor = Cursor();
  LeaveEditing();
  cursor.SetDistinct(fieldNames, directions, cases);
  RecordsChanged();
  // After the cursor turns distinct, the dataset adopts the cursor's index as a by-name setting,
  // rebuilds the index field list and moves to the first record.
  indexSetting_ = cursor.indexName;
  byFieldNames_ = false;
  BuildIndexFieldList();
  First();
}

}  // namespace vrx
