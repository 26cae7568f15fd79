// TDataSet: the dataset base of the framework. It keeps the state machine
// (inactive, browse, edit, insert, set key, calculating, filtering), the
// fields, the active record buffer, bookmarks and the events, and leaves
// the records themselves to a subclass (the engine's dataset components)
// through the protected Internal* and record-buffer operations.
//
// Record buffers: the subclass allocates them (AllocRecordBuffer) with
// GetRecordSize() bytes: its own record, then the calculated-field area of
// CalcFieldsSize() bytes at CalcFieldsOffset(). In that area each
// calculated or lookup field has, at its offset, one byte that is 1 when a
// value is present, followed by its field buffer.
//
// The dataset shows one record at a time: the active buffer holds the
// current record (or the record being inserted). Every move first puts the
// subclass's position back on the active record (InternalSetToRecord).
//
// Order of events of the operations (B = Before..., A = After...):
//   Open:    BeforeOpen, open, AfterOpen, AfterScroll
//   Close:   BeforeClose, (cancel), close, AfterClose
//   moves:   (finish editing), BeforeScroll, move, AfterScroll
//   Edit:    BeforeEdit, InternalEdit, calc fields, state edit, AfterEdit
//   Insert:  BeforeInsert, BeforeScroll, new buffer, state insert,
//            OnNewRecord, AfterInsert, AfterScroll
//   Post:    deUpdateRecord, BeforePost, required check, InternalPost,
//            state browse, resync, AfterPost
//   Cancel:  BeforeCancel, InternalCancel, state browse, resync, AfterCancel
//   Delete:  BeforeDelete, BeforeScroll, InternalDelete, resync,
//            AfterDelete, AfterScroll
// A failing operation raises; with an OnPostError/OnEditError/
// OnDeleteError handler the handler decides (fail, abort, retry). A failed
// Post leaves the state and the buffer as they were.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataCommon.h"
#include "platform/data/Field.h"

namespace vrx::data {

class TDataSource;

class TDataSet : public TComponent {
 public:
  using TDataSetNotify = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- opening and state ------------------------------------------------------------------
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // Open and without record.
  bool IsEmpty() const { return Active() && recordInView_ == 0; }
  bool Modified() const { return modified_; }
  // Rises whenever the set of records or their order may have changed
  // (open, close, post, delete, refresh, filter, range, index); moving
  // through the records leaves it. Followers compare it to tell a move
  // from a change.
  int64_t DataGeneration() const { return generation_; }
  void SetModified(bool value) { modified_ = value; }
  void Loaded() override;

  // --- fields --------------------------------------------------------------------------------
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  // Reads the field definitions from the source again.
  virtual void UpdateFieldDefs() { InternalInitFieldDefs(); }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  TField& Fields(int32_t i) const { return *fields_.at(static_cast<size_t>(i)); }
  TField* FindField(std::string_view name) const;
  // "Field '%s' not found".
  TField& FieldByName(std::string_view name) const;
  // Adds a persistent field (data, calculated or lookup); refused on an open
  // dataset ("Cannot perform this operation on an open dataset").
  TField& AddField(std::unique_ptr<TField> field);
  // Whether the fields were made from the definitions when opening.
  bool DefaultFields() const { return defaultFields_; }
  // Field values of several fields, ";"-separated names.
  std::vector<TField*> GetFieldList(std::string_view names) const;

  // --- navigation -------------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t distance);
  void Refresh();
  virtual int64_t RecordCount();
  // 1-based; -1 when unknown.
  virtual int64_t RecNo();
  virtual void SetRecNo(int64_t value);

  // --- editing --------------------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Finishes an edit (posting when modified, else cancelling) or a key edit.
  void CheckBrowseMode();
  // Controls write their pending edits into the fields.
  void UpdateRecord();
  // Append or insert a record with the given field values in field order
  // (a NULL value leaves the field as the new record has it).
  void AppendRecord(const std::vector<TValue>& values);
  void InsertRecord(const std::vector<TValue>& values);
  virtual bool CanModify() const { return Active(); }
  void ClearFields();

  // --- bookmarks -----------------------------------------------------------------------------
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // < 0, 0, > 0; an empty bookmark sorts after a valid one.
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int32_t BookmarkSize() const { return bookmarkSize_; }

  // --- searching and filtering ------------------------------------------------------------
  virtual bool Locate(const std::string& keyFields, const std::vector<TValue>& keyValues,
                      uint8_t options);
  // The result field values (one value, or for several fields the first;
  // see LookupValues) of the record with the key; NULL when none.
  virtual TValue Lookup(const std::string& keyFields, const std::vector<TValue>& keyValues,
                        const std::string& resultField);
  bool FindFirst() { return found_ = FindRecord(true, true); }
  bool FindLast() { return found_ = FindRecord(true, false); }
  bool FindNext() { return found_ = FindRecord(false, true); }
  bool FindPrior() { return found_ = FindRecord(false, false); }
  bool Found() const { return found_; }

  const std::string& Filter() const { return filterText_; }
  virtual void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  uint8_t FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(uint8_t options);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- controls --------------------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  const std::vector<TDataSource*>& DataSources() const { return dataSources_; }
  // Whether this dataset follows `source` (a master link), directly or not.
  virtual bool IsLinkedTo(const TDataSource* source) const;
  // The data source this dataset follows as a detail (nullptr when none).
  virtual TDataSource* MasterDataSource() const { return nullptr; }

  bool autoCalcFields = true;

  // --- events -----------------------------------------------------------------------------------
  TDataSetNotify beforeOpen, afterOpen, beforeClose, afterClose;
  TDataSetNotify beforeInsert, afterInsert, beforeEdit, afterEdit;
  TDataSetNotify beforePost, afterPost, beforeCancel, afterCancel;
  TDataSetNotify beforeDelete, afterDelete, beforeScroll, afterScroll;
  TDataSetNotify beforeRefresh, afterRefresh;
  TDataSetNotify onCalcFields, onNewRecord;
  TDataSetErrorEvent onPostError, onEditError, onDeleteError;

  // The field buffer of `field` in the record the current state works on;
  // false when NULL or when there is no record.
  virtual bool GetFieldData(TField& field, void* buffer);
  // Stores into that record; allowed in edit, insert, set key, calc fields,
  // filter, new value and internal calc ("Dataset not in edit or insert
  // mode"). Sends the field-change notification except while calculating,
  // filtering or assigning a new value.
  virtual void SetFieldData(TField& field, const void* buffer);

  // The whole value of a BLOB, memo or wide memo field (bytes, or UTF-8
  // text) in the record the current state works on; NULL when empty. The
  // base has no BLOB storage and refuses.
  virtual TValue GetBlobValue(TField& field);
  // Stores a whole BLOB value (NULL or empty empties it), in the states
  // SetFieldData allows, with the same field-change notification.
  virtual void SetBlobValue(TField& field, const TValue& value);

  // The record the current state works on; nullptr when none.
  uint8_t* ActiveRecordBuffer();

 protected:
  // --- what a subclass provides -----------------------------------------------------------
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& buffer) = 0;
  // Bytes of a record buffer, calculated-field area included.
  virtual int32_t GetRecordSize() const = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Puts the position on the record held in `buffer`.
  virtual void InternalSetToRecord(uint8_t* buffer) = 0;
  virtual void InternalHandleException() {}
  virtual void GetBookmarkData(const uint8_t* buffer, TBookmark& bookmark) const = 0;
  virtual void SetBookmarkData(uint8_t* buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const = 0;
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
  // Searches a record: from the start (restart) or the current one, forward
  // or backward, through the filter. The base does nothing.
  virtual bool FindRecord(bool restart, bool goForward);
  // A new record was initialised (insert state, before OnNewRecord): a
  // detail dataset fills its link fields here.
  virtual void InitNewRecord() {}
  // The checks of Post outside edit and insert, and of Delete; the base
  // raises the framework's messages.
  virtual void CheckPostAllowed();
  virtual void CheckDeleteAllowed();
  // The set-key state ends: `post` keeps the key buffer's edits, else the
  // subclass restores it.
  virtual void EndKeyEdit(bool /*post*/) {}
  // The record of the set-key state (the subclass's key buffer).
  virtual uint8_t* KeyRecordBuffer() { return nullptr; }
  // Whether a field may be written in the set-key state.
  virtual void CheckSetKeyField(TField& /*field*/) {}
  // A data field's bytes in `buffer` (GetFieldData of the subclass).
  virtual bool GetDataFieldData(TField& field, uint8_t* record, void* buffer) = 0;
  virtual void SetDataFieldData(TField& field, uint8_t* record, const void* buffer) = 0;
  // Checks a write of `field` in the current state (see SetFieldData).
  void CheckFieldWrite(TField& field);
  // What follows a stored value: the field-change notification.
  void FieldWritten(TField& field);

  // --- helpers for subclasses -------------------------------------------------------------
  void SetState(TDataSetState value);
  // Enters a temporary state (calc fields, filter, new value) with `buffer`
  // as its record; returns the state to restore.
  TDataSetState SetTempState(TDataSetState value, uint8_t* buffer = nullptr);
  void RestoreState(TDataSetState value);
  void DataEvent(TDataEvent event, TField* field = nullptr);
  void CheckActive() const;
  void CheckInactive() const;
  // Re-reads the active record (or its neighbour when it is gone).
  void Resync();
  // Makes the record at the subclass's position the active one (after a
  // search or a jump); falls back to Resync when it cannot be read.
  void ResyncCurrent();
  // Puts the subclass's position back on the active record.
  void UpdateCursorPos();
  // Clears the calculated-field area of `buffer` and computes it again
  // (lookup values, then OnCalcFields) when there are calculated fields.
  void ClearCalcFields(uint8_t* buffer);
  void GetCalcFields(uint8_t* buffer);
  int32_t CalcFieldsSize() const { return calcFieldsSize_; }
  int32_t CalcFieldsOffset() const { return GetRecordSize() - calcFieldsSize_; }
  bool HasCalcFields() const { return calcFieldsSize_ > 0; }
  void SetBookmarkSize(int32_t size) { bookmarkSize_ = size; }
  // The records or their order changed (see DataGeneration).
  void RecordsChanged() { ++generation_; }
  uint8_t* ActiveBuffer() const { return activeBuffer_; }
  // Runs OnFilterRecord in the filter state with `buffer` as its record;
  // an exception in the handler goes to the application's handler.
  bool RunFilterHandler(uint8_t* buffer);
  void DoBeforeScroll();
  void DoAfterScroll();
  // Fields from the definitions when there are no persistent ones.
  void CreateFields();
  void DestroyDefaultFields();
  void BindFields(bool binding);
  void FreeBuffers();

 private:
  void OpenCursor();
  void CloseCursor();
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler);
  void CheckRequiredFields();
  void CalculateFields(uint8_t* buffer);
  void BeginInsertAppend(bool append);
  void AddRecord(const std::vector<TValue>& values, bool append);
  void MoveToEnd(bool first);
  // Reads a record into the scratch buffer and, when one was read, makes it
  // the active record.
  bool ReadActive(TGetMode mode);
  void AllocBuffers();
  void RegisterSource(TDataSource* source);
  void UnregisterSource(TDataSource* source);
  friend class TDataSource;
  friend class TField;

  TDataSetState state_ = TDataSetState::dsInactive;
  TDataSetState disableState_ = TDataSetState::dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool streamedActive_ = false;
  std::vector<uint8_t*> calcStack_;
  bool defaultFields_ = false;
  int32_t recordInView_ = 0;  // 0 or 1: whether the active buffer holds a record
  int32_t bookmarkSize_ = 0;
  int32_t calcFieldsSize_ = 0;
  int32_t disableCount_ = 0;
  int64_t generation_ = 0;
  bool pendingChange_ = false;
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataSource*> dataSources_;
  uint8_t* activeBuffer_ = nullptr;
  uint8_t* tempBuffer_ = nullptr;    // scratch record of moves and finds
  uint8_t* savedBuffer_ = nullptr;   // the record in view when an insert began
  int32_t savedInView_ = 0;
  uint8_t* calcBuffer_ = nullptr;    // the record of a temporary state
  std::string filterText_;
  bool filtered_ = false;
  uint8_t filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
};

}  // namespace vrx::data
