/*
 * Implements the engine-independent part of TDataSet: opening and closing, field binding, field
 * data in record buffers, temporary states for calculations and filters, navigation, editing,
 * bookmarks and notifying data sources. The subclass supplies the Internal* cursor operations, the
 * record buffers and GetRecord; this code calls them in order. activeBuffer_ holds the record in
 * view, and tempBuffer_ receives each read before being swapped in. savedBuffer_ keeps the browsed
 * record while an insert is pending. State changes go through SetState, which clears modified_ and
 * tells the data sources. generation_ grows on open, close, refresh, post and delete.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/data/DataSource.h"

namespace vrx::data {

namespace {

bool IsEditState(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert;
}

// States in which fields accept writes. dsBrowse, dsInactive, dsOldValue, dsCurValue, dsBlockRead
// and dsOpening refuse them.
bool IsWritableState(TDataSetState s) {
  switch (s) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      return true;
    default:
      return false;
  }
}

// Whether a state is one of the short-lived ones a dataset enters for a
// calculation, a filter test or a validation.
bool IsTempState(TDataSetState s) {
  return s == TDataSetState::dsCalcFields || s == TDataSetState::dsFilter ||
         s == TDataSetState::dsNewValue || s == TDataSetState::dsInternalCalc;
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  // A subclass closes its cursor in its own destructor; what remains here
  // are the buffers and the links of the data sources.
  FreeBuffers();
  // Iterates over a copy, so changes to dataSources_ made while the sources update cannot break
  // the loop.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) {
    // Cleared before UpdateState runs, so the source sees that it has no dataset.
    source->dataSet_ = nullptr;
    source->UpdateState();
  }
}

void TDataSet::Loaded() {
  // The base Loaded clears the loading flag first; otherwise SetActive would only store the value
  // again.
  TComponent::Loaded();
  if (streamedActive_) SetActive(true);
}

// --- opening and closing -------------------------------------------------------------------

void TDataSet::SetActive(bool value) {
  if (Loading()) {
    // While loading, the request is only remembered, and Loaded applies it later.
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    OpenCursor();
    return;
  }
  // beforeClose runs while the edit is still pending. If it throws, the dataset stays open.
  if (beforeClose) beforeClose(*this);
  if (IsEditState(state_) || state_ == TDataSetState::dsSetKey) {
    // Closing drops what was being edited.
    if (IsEditState(state_)) {
      try {
        InternalCancel();
      } catch (...) {
        // The edit is dropped all the same.
      }
    } else {
      EndKeyEdit(false);
    }
  }
  // Marks the close for anything that compares generation_ across calls.
  ++generation_;
  SetState(TDataSetState::dsInactive);
  CloseCursor();
  if (afterClose) afterClose(*this);
}

void TDataSet::OpenCursor() {
  if (beforeOpen) beforeOpen(*this);
  // dsOpening covers InternalOpen and AllocBuffers. In this state ActiveRecordBuffer returns no
  // record, while GetCalcFields still calculates.
  state_ = TDataSetState::dsOpening;
  try {
    InternalOpen();
    AllocBuffers();
  } catch (...) {
    // On failure the dataset returns to inactive and the cursor is closed. The original exception
    // is then rethrown.
    state_ = TDataSetState::dsInactive;
    try {
      CloseCursor();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  // Resetting to dsInactive first makes SetState(dsBrowse) see a change, so deUpdateState is sent.
  // SetState ignores a state it is already in.
  state_ = TDataSetState::dsInactive;
  bof_ = true;
  eof_ = true;
  recordInView_ = 0;
  ++generation_;
  SetState(TDataSetState::dsBrowse);
  InternalFirst();
  // An empty result leaves recordInView_ at 0, with bof_ and eof_ both true.
  eof_ = !ReadActive(TGetMode::gmNext);
  DataEvent(TDataEvent::deDataSetChange);
  if (afterOpen) afterOpen(*this);
  DoAfterScroll();
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  recordInView_ = 0;
  bof_ = eof_ = true;
  // An open cursor is closed by the subclass. Otherwise the fields are unbound here and the
  // default fields removed.
  if (IsCursorOpen()) {
    InternalClose();
  } else {
    BindFields(false);
    DestroyDefaultFields();
  }
}

void TDataSet::AllocBuffers() {
  // Freeing first means a second call replaces the three buffers rather than adding more.
  FreeBuffers();
  activeBuffer_ = AllocRecordBuffer();
  tempBuffer_ = AllocRecordBuffer();
  savedBuffer_ = AllocRecordBuffer();
}

void TDataSet::FreeBuffers() {
  // FreeRecordBuffer is the subclass's; after its destructor ran only the
  // pointers remain, which a subclass frees itself before that.
  if (activeBuffer_ != nullptr) FreeRecordBuffer(activeBuffer_);
  if (tempBuffer_ != nullptr) FreeRecordBuffer(tempBuffer_);
  if (savedBuffer_ != nullptr) FreeRecordBuffer(savedBuffer_);
  // Nulling the pointers makes a later call, such as the one in the destructor, free nothing
  // twice.
  activeBuffer_ = tempBuffer_ = savedBuffer_ = nullptr;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// --- fields --------------------------------------------------------------------------------

TField* TDataSet::FindField(std::string_view name) const {
  // Linear, case-insensitive search; the first matching field wins.
  for (const auto& field : fields_)
    if (SameName(field->FieldName(), name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  // DatabaseErrorFmt does not return, so the dereference below never sees null.
  if (field == nullptr) DatabaseErrorFmt("Field '%s' not found", {std::string(name)}, this);
  return *field;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  // Only ";" separates names here. Any unknown name raises, so no partial list is returned:
  // "ID;Name" gives two fields or an error.
  for (const std::string& name : SplitFieldNames(names)) list.push_back(&FieldByName(name));
  return list;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  // Fields can be added only while the dataset is closed. The duplicate test ignores letter case,
  // so "id" collides with "ID".
  CheckInactive();
  if (FindField(field->FieldName()) != nullptr)
    DatabaseErrorFmt("Duplicate field name '%s'", {field->FieldName()}, this);
  field->dataSet_ = this;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

void TDataSet::CreateFields() {
  // If any field already exists, none is created and defaultFields_ stays false.
  if (!fields_.empty()) {
    defaultFields_ = false;
    return;
  }
  defaultFields_ = true;
  for (int32_t i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    std::unique_ptr<TField> field = CreateFieldForType(def.dataType, def.name, def.size);
    // Types for which CreateFieldForType returns no field get no field at all.
    if (field == nullptr) continue;
    field->dataSet_ = this;
    field->defaultField_ = true;
    field->required_ = def.required;
    fields_.push_back(std::move(field));
  }
}

void TDataSet::DestroyDefaultFields() {
  // Only default fields are removed; fields added through AddField survive a close.
  std::erase_if(fields_, [](const std::unique_ptr<TField>& f) { return f->defaultField_; });
  defaultFields_ = false;
}

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (const auto& field : fields_) {
    // Every field is reset first, so unbinding leaves fieldNo_ and offset_ at 0.
    field->fieldNo_ = 0;
    field->offset_ = 0;
    if (!binding) continue;
    if (field->IsCalculated()) {
      field->offset_ = calcFieldsSize_;
      // Each calculated field takes one flag byte (nonzero means it has a value) followed by its
      // data. Fields of size 4 and 8 get offsets 0 and 5, and calcFieldsSize_ becomes 14.
      calcFieldsSize_ += field->DataSize() + 1;
      continue;
    }
    const TFieldDef* def = fieldDefs_.Find(field->FieldName());
    if (def == nullptr) DatabaseErrorFmt("Field '%s' not found", {field->FieldName()}, this);
    // Integer kinds, text kinds and numeric kinds each form one family, while every other type is
    // a family of its own (10 plus its number). An ftInteger field therefore binds to an
    // ftLargeint column, but an ftDate field binds only to ftDate.
    const auto family = [](TFieldType t) {
      switch (t) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftWord:
        case TFieldType::ftAutoInc:
        case TFieldType::ftLargeint:
          return 1;
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid:
          return 2;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftBCD:
        case TFieldType::ftFMTBcd:
          return 3;
        default:
          return 10 + static_cast<int>(t);
      }
    };
    if (family(def->dataType) != family(field->DataType()))
      DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                       {field->FieldName(), std::string(FieldTypeName(field->DataType())),
                        std::string(FieldTypeName(def->dataType))},
                       this);
    field->fieldNo_ = def->fieldNo;
    // A persistent field takes the width of the column it shows: reading
    // more than the column holds would cut nothing and show stale bytes.
    if (def->size > 0) field->size_ = def->size;
  }
}

// --- field data ------------------------------------------------------------------------------

uint8_t* TDataSet::ActiveRecordBuffer() {
  // The buffer a field reads or writes depends on the state. In browse mode with no record in view
  // it is null. The temporary states use calcBuffer_, which SetTempState installs.
  switch (state_) {
    case TDataSetState::dsBrowse:
      return recordInView_ == 0 ? nullptr : activeBuffer_;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return activeBuffer_;
    case TDataSetState::dsSetKey:
      return KeyRecordBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      return calcBuffer_;
    default:
      return nullptr;
  }
}

bool TDataSet::GetFieldData(TField& field, void* buffer) {
  uint8_t* record = ActiveRecordBuffer();
  // false means no record or a NULL value. A null buffer asks only whether a value is present.
  if (record == nullptr) return false;
  if (field.IsCalculated()) {
    const uint8_t* p = record + CalcFieldsOffset() + field.offset_;
    // A zero flag byte means the calculated field is NULL.
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  return GetDataFieldData(field, record, buffer);
}

void TDataSet::CheckFieldWrite(TField& field) {
  // Checks run in this order: writable state, key fields in dsSetKey, read-only fields only in
  // edit and insert (so calculations and filters may fill read-only fields), then a record buffer.
  if (!IsWritableState(state_)) DatabaseError("Dataset not in edit or insert mode", this);
  if (state_ == TDataSetState::dsSetKey) CheckSetKeyField(field);
  if (IsEditState(state_) && field.ReadOnly())
    DatabaseErrorFmt("Field '%s' cannot be modified", {field.DisplayLabel()}, this);
  if (ActiveRecordBuffer() == nullptr) DatabaseError("Dataset not in edit or insert mode", this);
}

void TDataSet::FieldWritten(TField& field) {
  // Writes made during calculations, filters and validations send no deFieldChange and call no
  // onChange.
  if (IsTempState(state_)) return;
  DataEvent(TDataEvent::deFieldChange, &field);
  if (field.onChange) field.onChange(field);
}

void TDataSet::SetFieldData(TField& field, const void* buffer) {
  CheckFieldWrite(field);
  uint8_t* record = ActiveRecordBuffer();
  if (field.IsCalculated()) {
    uint8_t* p = record + CalcFieldsOffset() + field.offset_;
    // A null buffer clears the flag, making the calculated field NULL.
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field.DataSize()));
  } else {
    // The validation handler sees the new value; a refusal puts the old
    // bytes back.
    std::vector<uint8_t> old;
    if (field.onValidate && IsEditState(state_))
      old.assign(record, record + GetRecordSize());
    SetDataFieldData(field, record, buffer);
    if (!old.empty()) {
      try {
        field.Validate(buffer);
      } catch (...) {
        std::memcpy(record, old.data(), old.size());
        throw;
      }
    }
  }
  FieldWritten(field);
}

TValue TDataSet::GetBlobValue(TField& field) {
  // Here both BLOB accessors always raise; a Memo field reads "Cannot access field 'X' as type
  // Memo".
  DatabaseErrorFmt("Cannot access field '%s' as type %s",
                   {field.FieldName(), std::string(FieldTypeName(field.DataType()))}, this);
}

void TDataSet::SetBlobValue(TField& field, const TValue&) {
  DatabaseErrorFmt("Cannot access field '%s' as type %s",
                   {field.FieldName(), std::string(FieldTypeName(field.DataType()))}, this);
}

void TDataSet::ClearFields() {
  CheckActive();
  // Only in edit or insert. The record is re-initialised, every calculated field becomes NULL, and
  // sources redraw.
  if (!IsEditState(state_)) DatabaseError("Dataset not in edit or insert mode", this);
  InternalInitRecord(activeBuffer_);
  ClearCalcFields(activeBuffer_);
  DataEvent(TDataEvent::deDataSetChange);
}

// --- temporary states and calculated fields --------------------------------------------

TDataSetState TDataSet::SetTempState(TDataSetState value, uint8_t* buffer) {
  const TDataSetState old = state_;
  // The previous calcBuffer_ is pushed so nested temporary states unwind correctly. Every call
  // must be paired with RestoreState using the returned state.
  calcStack_.push_back(calcBuffer_);
  calcBuffer_ = buffer;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  // With an empty stack, calcBuffer_ is left as it is.
  if (!calcStack_.empty()) {
    calcBuffer_ = calcStack_.back();
    calcStack_.pop_back();
  }
}

void TDataSet::ClearCalcFields(uint8_t* buffer) {
  // Zeroing the whole area clears every flag byte, so all calculated fields read as NULL.
  if (calcFieldsSize_ > 0 && buffer != nullptr)
    std::memset(buffer + CalcFieldsOffset(), 0, static_cast<size_t>(calcFieldsSize_));
}

void TDataSet::GetCalcFields(uint8_t* buffer) {
  if (calcFieldsSize_ == 0 || buffer == nullptr) return;
  // With autoCalcFields off, calculation happens only in browse and opening, not during edits.
  if (!autoCalcFields && state_ != TDataSetState::dsBrowse && state_ != TDataSetState::dsOpening)
    return;
  const TDataSetState old = SetTempState(TDataSetState::dsCalcFields, buffer);
  try {
    CalculateFields(buffer);
  } catch (...) {
    // The state is restored on both paths, so a throwing handler leaves no temporary state behind.
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

void TDataSet::CalculateFields(uint8_t* buffer) {
  ClearCalcFields(buffer);
  for (const auto& field : fields_) {
    if (!field->IsLookup() || field->lookupDataSet == nullptr || !field->lookupDataSet->Active())
      continue;
    std::vector<TValue> keys;
    bool complete = true;
    for (TField* key : GetFieldList(field->keyFields)) {
      TValue v = key->Value();
      if (v.IsNull()) complete = false;
      keys.push_back(std::move(v));
    }
    // Any NULL key, or an empty key list, skips the lookup and leaves the field NULL. A NULL
    // result also leaves it NULL.
    if (!complete || keys.empty()) continue;
    const TValue result =
        field->lookupDataSet->Lookup(field->lookupKeyFields, keys, field->lookupResultField);
    if (!result.IsNull()) field->SetValue(result);
  }
  if (onCalcFields) onCalcFields(*this);
}

bool TDataSet::RunFilterHandler(uint8_t* buffer) {
  // Without a handler, every record is accepted.
  if (!onFilterRecord_) return true;
  const TDataSetState old = SetTempState(TDataSetState::dsFilter, buffer);
  bool accept = true;
  try {
    onFilterRecord_(*this, accept);
  } catch (const std::exception& e) {
    RestoreState(old);
    // A throwing handler does not propagate: the error goes to the application handler, and the
    // value accept had at that moment decides.
    ApplicationHandleException(e);
    return accept;
  }
  RestoreState(old);
  return accept;
}

// --- state and events --------------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Every real state change clears modified_, so a new edit starts unmodified.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
  // Only a change to a data field marks the record modified and, while editing, recalculates the
  // calculated fields.
  if (event == TDataEvent::deFieldChange && field != nullptr && !field->IsCalculated()) {
    modified_ = true;
    // Calculated fields follow the data they are made from.
    if (IsEditState(state_) && autoCalcFields && calcFieldsSize_ > 0)
      GetCalcFields(activeBuffer_);
  }
  // While controls are disabled, events are held back and recorded in pendingChange_.
  // deUpdateRecord is still delivered so controls can write their edits; deCheckBrowseMode is
  // dropped without marking a change.
  if (disableCount_ > 0) {
    if (event != TDataEvent::deUpdateRecord && event != TDataEvent::deCheckBrowseMode)
      pendingChange_ = true;
    if (event != TDataEvent::deUpdateRecord) return;
  }
  // Iterates over a copy and rechecks membership, so a source removed by an earlier source's
  // handler is skipped.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_))
    if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
      source->DataEvent(event, field);
}

void TDataSet::DisableControls() {
  // Calls nest; only the first records the state and clears pendingChange_.
  if (disableCount_++ == 0) {
    disableState_ = state_;
    pendingChange_ = false;
  }
}

void TDataSet::EnableControls() {
  // Surplus calls at zero are ignored. Only the final call notifies: deUpdateState if the state
  // differs, and deDataSetChange if anything was held back or the state changed, unless the
  // dataset is inactive.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState);
  if (state_ != TDataSetState::dsInactive && (pendingChange_ || disableState_ != state_))
    DataEvent(TDataEvent::deDataSetChange);
  pendingChange_ = false;
}

void TDataSet::RegisterSource(TDataSource* source) { dataSources_.push_back(source); }

void TDataSet::UnregisterSource(TDataSource* source) {
  // Removes every entry for the source.
  std::erase(dataSources_, source);
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Walks the master chain and returns true when it meets the source or returns to this dataset.
  for (const TDataSet* d = this; d != nullptr;) {
    const TDataSource* master = d->MasterDataSource();
    if (master == nullptr) return false;
    if (master == source) return true;
    d = master->DataSet();
    if (d == this) return true;
  }
  return false;
}

void TDataSet::DoBeforeScroll() {
  if (beforeScroll) beforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (afterScroll) afterScroll(*this);
}

// --- reading records -------------------------------------------------------------------------

bool TDataSet::ReadActive(TGetMode mode) {
  // Reading into tempBuffer_ and swapping only on success means a failed read keeps the record in
  // view intact.
  if (GetRecord(tempBuffer_, mode, false) != TGetResult::grOK) return false;
  std::swap(activeBuffer_, tempBuffer_);
  recordInView_ = 1;
  return true;
}

void TDataSet::UpdateCursorPos() {
  // Puts the cursor back on the record in view before a relative move.
  if (recordInView_ > 0 && activeBuffer_ != nullptr) InternalSetToRecord(activeBuffer_);
}

void TDataSet::Resync() {
  bool found = false;
  if (recordInView_ > 0) {
    InternalSetToRecord(activeBuffer_);
    // Tries the same record, then the next, then the previous. After a delete the following record
    // shows, or the previous one if the last record went.
    found = ReadActive(TGetMode::gmCurrent) || ReadActive(TGetMode::gmNext) ||
            ReadActive(TGetMode::gmPrior);
  } else {
    InternalFirst();
    found = ReadActive(TGetMode::gmNext);
  }
  if (found) {
    bof_ = eof_ = false;
  } else {
    recordInView_ = 0;
    bof_ = eof_ = true;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::ResyncCurrent() {
  // Falls back to a full Resync when the current record cannot be read.
  if (ReadActive(TGetMode::gmCurrent)) {
    bof_ = eof_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  Resync();
}

// --- navigation -----------------------------------------------------------------------------

void TDataSet::First() { MoveToEnd(true); }
void TDataSet::Last() { MoveToEnd(false); }

void TDataSet::MoveToEnd(bool first) {
  // Pending edits are posted or cancelled before moving.
  CheckBrowseMode();
  DoBeforeScroll();
  recordInView_ = 0;
  if (first) {
    InternalFirst();
    eof_ = !ReadActive(TGetMode::gmNext);
    bof_ = true;
  } else {
    InternalLast();
    // At the end, eof_ is set and bof_ is true only for an empty dataset; First mirrors this.
    bof_ = !ReadActive(TGetMode::gmPrior);
    eof_ = true;
  }
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  DoBeforeScroll();
  // Nothing is read for distance 0, with no record in view, or at the edge the move heads for.
  // DoAfterScroll still runs.
  if (recordInView_ > 0 && ((distance > 0 && !eof_) || (distance < 0 && !bof_))) {
    bof_ = eof_ = false;
    UpdateCursorPos();
    const TGetMode mode = distance > 0 ? TGetMode::gmNext : TGetMode::gmPrior;
    for (int32_t left = distance > 0 ? distance : -distance; left > 0; --left) {
      if (!ReadActive(mode)) {
        (distance > 0 ? eof_ : bof_) = true;
        break;
      }
      moved += distance > 0 ? 1 : -1;
    }
    DataEvent(moved != 0 ? TDataEvent::deDataSetScroll : TDataEvent::deDataSetChange);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (beforeRefresh) beforeRefresh(*this);
  InternalRefresh();
  ++generation_;
  Resync();
  if (afterRefresh) afterRefresh(*this);
}

// Base defaults: -1 means unknown, and SetRecNo does nothing.
int64_t TDataSet::RecordCount() { return -1; }
int64_t TDataSet::RecNo() { return -1; }
void TDataSet::SetRecNo(int64_t) {}

// --- editing ---------------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& handler) {
  for (;;) {
    // Repeats while the handler answers daRetry. daFail rethrows the original, and daAbort throws
    // EAbort instead. Only EDatabaseError reaches the handler; a missing handler rethrows at once.
    try {
      operation();
      return;
    } catch (EDatabaseError& e) {
      if (!handler) throw;
      TDataAction action = TDataAction::daFail;
      handler(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  // Already editing is a no-op, and an empty dataset starts an insert instead.
  if (IsEditState(state_)) return;
  CheckActive();
  if (recordInView_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  if (beforeEdit) beforeEdit(*this);
  CheckOperation([this] { InternalEdit(); }, onEditError);
  // Calculated fields are filled before the state becomes dsEdit.
  GetCalcFields(activeBuffer_);
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  if (afterEdit) afterEdit(*this);
}

void TDataSet::Insert() { BeginInsertAppend(false); }
void TDataSet::Append() { BeginInsertAppend(true); }

void TDataSet::BeginInsertAppend(bool append) {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  if (beforeInsert) beforeInsert(*this);
  DoBeforeScroll();
  // The record in view comes back when the insert is cancelled.
  std::swap(activeBuffer_, savedBuffer_);
  savedInView_ = recordInView_;
  try {
    if (append) InternalLast();
    InternalInsert();
    InternalInitRecord(activeBuffer_);
    ClearCalcFields(activeBuffer_);
    // bfEOF marks an appended record and bfInserted an inserted one; GetBookmark returns no
    // bookmark for either.
    SetBookmarkFlag(activeBuffer_, append ? TBookmarkFlag::bfEOF : TBookmarkFlag::bfInserted);
  } catch (...) {
    std::swap(activeBuffer_, savedBuffer_);
    throw;
  }
  recordInView_ = 1;
  bof_ = eof_ = false;
  SetState(TDataSetState::dsInsert);
  try {
    InitNewRecord();
    if (onNewRecord) onNewRecord(*this);
  } catch (...) {
    std::swap(activeBuffer_, savedBuffer_);
    recordInView_ = savedInView_;
    // state_ is set directly, and deUpdateState is sent by hand to announce the undo before
    // Resync.
    state_ = TDataSetState::dsBrowse;
    DataEvent(TDataEvent::deUpdateState);
    Resync();
    throw;
  }
  // Values set by InitNewRecord and onNewRecord do not count as changes, so CheckBrowseMode
  // cancels an untouched insert.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  if (afterInsert) afterInsert(*this);
  DoAfterScroll();
}

void TDataSet::UpdateRecord() {
  if (!IsWritableState(state_)) DatabaseError("Dataset not in edit or insert mode", this);
  // Controls write their pending edits into the fields.
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::CheckPostAllowed() {
  CheckActive();
  // Reached only from Post outside edit and insert, so it always raises. A closed dataset reports
  // that it is closed.
  DatabaseError("Dataset not in edit or insert mode", this);
}

void TDataSet::CheckDeleteAllowed() {
  CheckActive();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

void TDataSet::CheckRequiredFields() {
  // Skipped are read-only fields, calculated and lookup fields, and AutoInc fields, whose values
  // the engine provides. The first NULL field left raises with its display label.
  for (const auto& field : fields_)
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
        field->DataType() != TFieldType::ftAutoInc && field->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", {field->DisplayLabel()}, this);
}

void TDataSet::Post() {
  if (state_ == TDataSetState::dsSetKey) {
    DataEvent(TDataEvent::deCheckBrowseMode);
    // A key edit is ended by keeping the key and returning to browse.
    EndKeyEdit(true);
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  if (!IsEditState(state_)) {
    CheckPostAllowed();
    return;
  }
  UpdateRecord();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (beforePost) beforePost(*this);
  // The required-field check and InternalPost retry together, so an onPostError handler that fills
  // a field can answer daRetry.
  CheckOperation(
      [this] {
        CheckRequiredFields();
        InternalPost();
      },
      onPostError);
  ++generation_;
  SetState(TDataSetState::dsBrowse);
  Resync();
  if (afterPost) afterPost(*this);
}

void TDataSet::Cancel() {
  if (state_ == TDataSetState::dsSetKey) {
    EndKeyEdit(false);
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // Outside edit and insert there is nothing to cancel.
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (beforeCancel) beforeCancel(*this);
  const bool inserting = state_ == TDataSetState::dsInsert;
  InternalCancel();
  if (inserting) {
    // Cancelling an insert brings back the record that was in view before it.
    std::swap(activeBuffer_, savedBuffer_);
    recordInView_ = savedInView_;
  }
  SetState(TDataSetState::dsBrowse);
  Resync();
  if (afterCancel) afterCancel(*this);
}

void TDataSet::Delete() {
  CheckDeleteAllowed();
  // Deleting a record not yet posted only cancels the insert.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (recordInView_ == 0)
    DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (beforeDelete) beforeDelete(*this);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, onDeleteError);
  ++generation_;
  SetState(TDataSetState::dsBrowse);
  Resync();
  if (afterDelete) afterDelete(*this);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (IsEditState(state_)) {
    UpdateRecord();
    // A modified record is posted and an untouched one cancelled; a key edit is always kept.
    if (modified_)
      Post();
    else
      Cancel();
  } else if (state_ == TDataSetState::dsSetKey) {
    Post();
  }
}

void TDataSet::AppendRecord(const std::vector<TValue>& values) { AddRecord(values, true); }
void TDataSet::InsertRecord(const std::vector<TValue>& values) { AddRecord(values, false); }

void TDataSet::AddRecord(const std::vector<TValue>& values, bool append) {
  BeginInsertAppend(append);
  try {
    // Values go to fields by position. NULL entries keep the initialised value, and extra values
    // are ignored. Any failure cancels the new record and rethrows.
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i)
      if (!values[i].IsNull()) fields_[i]->SetValue(values[i]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// --- bookmarks -----------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  // No bookmark is returned with no record in view, while inserting, or for a record whose flag is
  // not bfCurrent.
  if (Active() && recordInView_ > 0 && state_ != TDataSetState::dsInsert &&
      GetBookmarkFlag(activeBuffer_) == TBookmarkFlag::bfCurrent)
    GetBookmarkData(activeBuffer_, bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // If the record cannot be read, the view is resynchronised before "Record not found" is raised.
  if (!ReadActive(TGetMode::gmCurrent)) {
    Resync();
    DatabaseError("Record not found", this);
  }
  bof_ = eof_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int32_t TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort after all others. Non-empty ones compare byte by byte: {1,2} against
  // {1,3} gives -1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

// --- searching and filtering ------------------------------------------------------------

bool TDataSet::Locate(const std::string&, const std::vector<TValue>&, uint8_t) {
  // The base class supports neither Locate nor Lookup and raises for both.
  DatabaseError("Operation not supported", this);
}

TValue TDataSet::Lookup(const std::string&, const std::vector<TValue>&, const std::string&) {
  DatabaseError("Operation not supported", this);
}

bool TDataSet::FindRecord(bool, bool) { return false; }

// These setters only store their value; nothing here refilters the records in view.
void TDataSet::SetFilter(const std::string& text) { filterText_ = text; }
void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterOptions(uint8_t options) { filterOptions_ = options; }
void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  onFilterRecord_ = std::move(handler);
}

}  // namespace vrx::data
