// TVRXDataSet: the engine's dataset, the common base of the table and the
// query components. It implements the dataset framework's contract
// (platform/data/DataSet.h) by handing every record operation to one engine
// cursor: buffers, navigation, editing, filters, Locate and Lookup,
// bookmarks, record counts and numbers, key buffers and ranges, field data.
// The subclass decides how the cursor is obtained (CreateCursor): the table
// opens a table by name, the query runs a statement; a cursor handed in
// before opening (SetHandedInCursor) is used instead and only forgotten
// when the dataset closes.
//
// Record buffer: the cursor's record buffer (record data, 6-byte record
// ID, bookmark flag) followed by the calculated-field area; the cursor's
// record buffer size is raised by that area while the dataset is open.
// Bookmarks are 7 bytes, the first 6 the record ID.
//
// Holding the database: while any operation bit is set (0 open cursor, 2
// statement execution, 3 table-level operation, 4 reading field
// definitions, 5 index operation, 10 provider transaction) the dataset
// holds its database component through its session (OpenDatabase), and
// stands in the database's list of datasets.
//
// Errors: the framework's EDatabaseError for states and settings;
// EVRXEngineError (an EDatabaseError) for non-zero cursor results; engine
// exceptions (EVRXException) pass through as they are.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/metadata/VRXConstraintDef.h"
#include "engine/storage/metadata/VRXFieldDef.h"
#include "engine/storage/metadata/VRXIndexDef.h"
#include "engine/values/VRXVariant.h"
#include "platform/data/DataSet.h"

namespace vrx {

class TVRXDatabase;
class TVRXSession;

// A cursor result other than 0, as the dataset raises it.
class EVRXEngineError : public data::EDatabaseError {
 public:
  EVRXEngineError(int32_t code, const std::string& checkMessage);
  int32_t ErrorCode() const { return code_; }
  // The text of the code alone, without "Vraxonte Engine Error # " and the
  // code (for -8 the text of the failed check), for a caller that puts the
  // failure into words of its own.
  const std::string& Text() const { return text_; }

 private:
  int32_t code_;
  std::string text_;
};

// Operation bits of the operation set.
enum TVRXOperation : int32_t {
  opOpenCursor = 0,
  opExecute = 2,
  opTableLevel = 3,
  opFieldDefs = 4,
  opIndex = 5,
  // Holds the database for the whole of a restructure, across the
  // table-level operations it is made of.
  opRestructure = 6,
  opProvider = 10,
};

// One of the six internal key buffers: a record, and what the key edit
// recorded about it.
struct TVRXKeyBuffer {
  std::vector<uint8_t> record;
  bool modified = false;
  bool exclusive = false;
  int32_t fieldCount = 0;  // key fields in use; 0 = all index fields
};

enum TVRXKeyIndex : int32_t {
  kbKey = 0,
  kbRangeStart = 1,
  kbRangeEnd = 2,
  kbAppliedStart = 3,
  kbAppliedEnd = 4,
  kbSaved = 5,
};

class TVRXDataSet : public data::TDataSet {
 public:
  explicit TVRXDataSet(data::TComponent* owner = nullptr);
  ~TVRXDataSet() override;

  std::string CurrentVersion() const;
  const std::string& DatabaseName() const { return databaseName_; }
  // Sets InMemory to whether the name is "MEMORY" (any case); refused while
  // the database is held.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool InMemory() const { return inMemory_; }
  // True also sets DatabaseName to "MEMORY".
  void SetInMemory(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // What the cursor and the database grant, taken over after opening.
  void TakeReadOnly(bool value) { readOnly_ = value; }

  // --- what the query component and the SQL executor use -------------------------------
  // Used by the next open instead of creating a cursor; not owned.
  void SetHandedInCursor(TVRXCursor* cursor) { handedInCursor_ = cursor; }
  TVRXCursor* HandedInCursor() const { return handedInCursor_; }
  // The cursor; "Nil pointer occured" while closed.
  TVRXCursor& Cursor() const;
  bool HasCursor() const { return cursor_ != nullptr; }
  // The database component held while an operation runs (nullptr when none).
  TVRXDatabase* HeldDatabase() const { return database_; }
  void SetOperation(int32_t bit);
  void ClearOperation(int32_t bit);
  bool InOperation(int32_t bit) const;
  virtual bool IsQueryComponent() const { return false; }

  void SwitchToIndex(const std::string& name);
  void SetProjection(const std::vector<std::string>& fieldNames,
                     const std::vector<std::string>& aliases);
  void SetExtraFilter(std::unique_ptr<TVRXExpression> expression);
  // The field as an engine value; false when NULL. `fieldNo` counts from 0
  // (visible fields, or physical ones when `physical`).
  bool GetFieldValue(TVRXVariant& value, int32_t fieldNo, bool physical = false);
  // Writes the field of the active record buffer as an engine value, with
  // no conversion through the framework's representation. In the set-key
  // state it writes the edited key, as a field object would: only a field
  // of the current index ("Field %s is not in the current index"), and the
  // key counts as given (Modified).
  void SetFieldValue(const TVRXVariant& value, int32_t fieldNo, bool physical = false);

  // --- the framework's operations ------------------------------------------------------
  int64_t RecordCount() override;
  int64_t RecNo() override;
  void SetRecNo(int64_t value) override;
  bool CanModify() const override;
  bool BookmarkValid(const data::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const data::TBookmark& a, const data::TBookmark& b) override;
  bool Locate(const std::string& keyFields, const std::vector<data::TValue>& keyValues,
              uint8_t options) override;
  data::TValue Lookup(const std::string& keyFields, const std::vector<data::TValue>& keyValues,
                      const std::string& resultField) override;
  void SetFilter(const std::string& text) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(uint8_t options) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  data::TValue GetBlobValue(data::TField& field) override;
  void SetBlobValue(data::TField& field, const data::TValue& value) override;

  // A field value as an engine value of the field's own type (Locate keys).
  static TVRXVariant ToVariant(const data::TValue& value);
  static data::TValue FromVariant(const TVRXVariant& value);

 protected:
  // The cursor of a new open: set Session and the flags, open it. Returns
  // nullptr when none can be made.
  virtual std::unique_ptr<TVRXCursor> CreateCursor() = 0;
  // After the dataset's own initialisation (the table links its master).
  virtual void OpenFinished() {}
  // Before the cursor goes (the table forgets its index settings).
  virtual void ReleaseCursor();

  // TDataSet
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  int32_t GetRecordSize() const override;
  data::TGetResult GetRecord(uint8_t* buffer, data::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  // The filter is set again: a record handler may answer differently now.
  void InternalRefresh() override { ApplyFilter(Filtered()); }
  void InternalGotoBookmark(const data::TBookmark& bookmark) override;
  void InternalSetToRecord(uint8_t* buffer) override;
  void InternalHandleException() override {}
  void GetBookmarkData(const uint8_t* buffer, data::TBookmark& bookmark) const override;
  void SetBookmarkData(uint8_t* buffer, const data::TBookmark& bookmark) override;
  data::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override;
  void SetBookmarkFlag(uint8_t* buffer, data::TBookmarkFlag flag) override;
  bool FindRecord(bool restart, bool goForward) override;
  void CheckPostAllowed() override;
  void CheckDeleteAllowed() override;
  uint8_t* KeyRecordBuffer() override;
  void CheckSetKeyField(data::TField& field) override;
  void EndKeyEdit(bool post) override;
  bool GetDataFieldData(data::TField& field, uint8_t* record, void* buffer) override;
  void SetDataFieldData(data::TField& field, uint8_t* record, const void* buffer) override;

  // FieldDefs from the visible fields of `cursor`.
  void ReadFieldDefs(TVRXCursor& cursor);
  // Raises EVRXEngineError for a non-zero result of the cursor.
  void CheckEngineResult() const;
  std::span<uint8_t> BufferSpan(uint8_t* buffer) const;
  // Applies or clears the cursor's filter and record callback as Filter,
  // Filtered, FilterOptions and OnFilterRecord say.
  void ApplyFilter(bool on);
  // Finishes editing (posting or cancelling) when the dataset is open.
  void LeaveEditing();
  // The dataset field numbers (0-based) of the current index's fields.
  void BuildIndexFieldList();
  const std::vector<int32_t>& IndexFields() const { return indexFields_; }
  // Enters the set-key state on key buffer `which`; only index fields may
  // be written.
  void EditKeyBuffer(int32_t which, bool clear);
  TVRXKeyBuffer& KeyBuffer(int32_t which) { return keyBuffers_.at(static_cast<size_t>(which)); }
  void ResetRange();
  void InvalidateFieldDefs() { fieldDefsValid_ = false; }

  // Definition lists used to create and restructure tables.
  TVRXFieldDefs engineFieldDefs_;
  TVRXIndexDefs engineIndexDefs_;
  TVRXConstraintDefs engineConstraintDefs_;

 private:
  int32_t CalcAreaSize() const { return CalcFieldsSize(); }
  static void FilterCallback(void* context, std::span<const uint8_t> record, bool& accept);

  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = false;
  bool readOnly_ = false;
  TVRXCursor* cursor_ = nullptr;
  std::unique_ptr<TVRXCursor> ownCursor_;
  TVRXCursor* handedInCursor_ = nullptr;
  int32_t baseRecordSize_ = 0;  // the cursor's own record buffer size
  uint32_t operations_ = 0;
  TVRXDatabase* database_ = nullptr;
  std::vector<uint8_t> oldRecord_;
  std::array<TVRXKeyBuffer, 6> keyBuffers_;
  int32_t editedKey_ = -1;
  std::vector<int32_t> indexFields_;
  bool fieldDefsValid_ = false;
  bool refreshGuard_ = false;
  // Set while the dataset closes to open again on the same cursor.
  bool keepCursor_ = false;
  std::unique_ptr<TVRXCursor> parkedCursor_;
};

}  // namespace vrx
