/*
 * Adapts the engine's table cursor to the framework's dataset. The framework drives navigation,
 * editing and field access through the Internal* and Get/SetFieldData overrides, and each of them
 * points cursor.recordBuffer at the framework's buffer before calling into the cursor. A record
 * buffer holds the cursor's data area of dataSize bytes, the record ID at dataSize, a bookmark
 * flag byte at bookmarkEnd, and the calculated-field area added at open. Field values cross
 * between the framework's native layouts and the cursor as TVRXVariant values. The database is
 * held through operation bits: setting the first bit opens it, and clearing the last gives it
 * back.
 */
#include "engine/components/VRXDataSet.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/base/VRXExcept.h"
#include "engine/components/VRXDatabase.h"
#include "engine/query/cursor/VRXCursorResult.h"
#include "engine/query/expressions/VRXExpression.h"
#include "engine/storage/records/VRXRecordID.h"
#include "engine/values/VRXTypes.h"

namespace vrx {

using data::DatabaseError;
using data::DatabaseErrorFmt;
using data::TDataSetState;
using FT = data::TFieldType;
using data::TGetMode;
using data::TGetResult;
using data::TValue;

// The stored text is the check message itself only for crCheckFailed; every other code takes the
// text of its cursor result.
EVRXEngineError::EVRXEngineError(int32_t code, const std::string& checkMessage)
    : EDatabaseError(EngineErrorText(code, checkMessage)),
      code_(code),
      text_(code == crCheckFailed ? checkMessage : CursorResultText(code)) {}

namespace {

// A saved cursor position put back when the holder goes.
class PositionGuard {
 public:
  // Saves both the cursor's position and its record buffer span, and the destructor restores them.
  // Callers declare it before their scratch TVRXRecordBuffer, so at scope end the scratch goes
  // first and then the cursor's span is set back.
  explicit PositionGuard(TVRXCursor& cursor)
      : cursor_(cursor), position_(cursor.SavePosition()), buffer_(cursor.recordBuffer) {}
  ~PositionGuard() {
    cursor_.RestorePosition(position_);
    cursor_.recordBuffer = buffer_;
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  TVRXCursor& cursor_;
  TVRXCursorPosition position_;
  std::span<uint8_t> buffer_;
};

}  // namespace

TVRXDataSet::TVRXDataSet(data::TComponent* owner) : TDataSet(owner) {}

TVRXDataSet::~TVRXDataSet() {
  try {
    Close();
  } catch (...) {
    // The cursor and the database are given back all the same below.
  }
  // Clears each held operation bit, lowest first, until none is left; clearing the last one gives
  // the database back. If clearing throws, every bit and the database pointer are dropped so that
  // the loop ends.
  while (operations_ != 0) {
    try {
      ClearOperation(std::countr_zero(operations_));
    } catch (...) {
      operations_ = 0;
      database_ = nullptr;
    }
  }
}

std::string TVRXDataSet::CurrentVersion() const { return VRXCurrentVersion(); }

// --- settings -----------------------------------------------------------------------------------

void TVRXDataSet::SetDatabaseName(const std::string& name) {
  // The database can be renamed only while it is not held and the dataset is closed.
  if (database_ != nullptr) DatabaseError("Cannot perform this operation on an open database", this);
  CheckInactive();
  databaseName_ = name;
  // A name matching MEMORY under SameName marks the dataset in-memory, and any other name clears
  // that flag.
  inMemory_ = data::SameName(name, "MEMORY");
}

void TVRXDataSet::SetSessionName(const std::string& name) {
  if (database_ != nullptr) DatabaseError("Cannot perform this operation on an open database", this);
  CheckInactive();
  sessionName_ = name;
}

void TVRXDataSet::SetInMemory(bool value) {
  CheckInactive();
  inMemory_ = value;
  // Turning in-memory on also renames the database; turning it off leaves the name as it was.
  if (value) databaseName_ = "MEMORY";
}

void TVRXDataSet::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

bool TVRXDataSet::CanModify() const { return TDataSet::CanModify() && !readOnly_; }

TVRXCursor& TVRXDataSet::Cursor() const {
  if (cursor_ == nullptr) DatabaseError("Nil pointer occured", this);
  return *cursor_;
}

// --- holding the database ----------------------------------------------------------------------

bool TVRXDataSet::InOperation(int32_t bit) const {
  // Only bits 0 to 15 are tracked, so any other number is never reported as held.
  return bit >= 0 && bit < 16 && (operations_ & (1u << bit)) != 0;
}

void TVRXDataSet::SetOperation(int32_t bit) {
  if (InOperation(bit)) return;
  // Setting the first bit opens the database through the named session and registers this dataset
  // with it. Later bits only add to the mask, and a bit already held changes nothing.
  if (operations_ == 0) {
    TVRXSession& session = TVRXSessionList::Instance().GetSession(sessionName_);
    TVRXDatabase& database = session.OpenDatabase(databaseName_, Owner());
    database.AddDataSet(*this);
    database_ = &database;
  }
  if (bit >= 0 && bit < 16) operations_ |= 1u << bit;
}

void TVRXDataSet::ClearOperation(int32_t bit) {
  if (!InOperation(bit)) return;
  operations_ &= ~(1u << bit);
  // Only clearing the last held bit gives the database back. database_ is nulled before the calls,
  // so a throw from them does not leave a stale pointer.
  if (operations_ != 0 || database_ == nullptr) return;
  TVRXDatabase* database = database_;
  database_ = nullptr;
  database->RemoveDataSet(*this);
  database->Session().CloseDatabase(*database);
}

// --- opening and closing -------------------------------------------------------------------------

void TVRXDataSet::InternalOpen() {
  if (databaseName_.empty()) DatabaseError("DatabaseName property is blank", this);
  SetOperation(opOpenCursor);
  try {
    // A cursor handed in, as SetProjection does, is reused as it stands; otherwise the dataset
    // creates and owns one.
    if (handedInCursor_ != nullptr) {
      cursor_ = handedInCursor_;
    } else {
      ownCursor_ = CreateCursor();
      cursor_ = ownCursor_.get();
    }
    if (cursor_ == nullptr) DatabaseError("Error creating table handle", this);
    // A bookmark is the record ID plus one byte, matching what GetBookmarkData copies.
    SetBookmarkSize(kRecordIDSize + 1);
    InternalInitFieldDefs();
    BuildIndexFieldList();
    CreateFields();
    BindFields(true);
    // The cursor's own record size is saved before the calculated-field area is added, so that
    // InternalClose can put it back. Without this, reopening on a kept cursor would add the area
    // again each time.
    baseRecordSize_ = cursor_->recordBufferSize;
    cursor_->recordBufferSize += CalcAreaSize();
    ApplyFilter(Filtered());
    // Each key buffer gets a full record, initialised by the cursor, with no fields counted.
    for (TVRXKeyBuffer& key : keyBuffers_) {
      key.record.assign(static_cast<size_t>(GetRecordSize()), 0);
      cursor_->InitRecord(key.record, false);
      key.modified = key.exclusive = false;
      key.fieldCount = 0;
    }
    ResetRange();
    OpenFinished();
  } catch (...) {
    try {
      InternalClose();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
}

void TVRXDataSet::InternalClose() {
  oldRecord_.clear();
  for (TVRXKeyBuffer& key : keyBuffers_) key = TVRXKeyBuffer{};
  editedKey_ = -1;
  BindFields(false);
  DestroyDefaultFields();
  engineFieldDefs_.Clear();
  engineIndexDefs_.Clear();
  engineConstraintDefs_.Clear();
  indexFields_.clear();
  if (cursor_ != nullptr) {
    cursor_->recordBuffer = {};
    cursor_->onFilterRecord = nullptr;
    cursor_->filterContext = nullptr;
    // Restores the size saved at open. baseRecordSize_ is 0 when open never got that far, and then
    // the size is left alone.
    if (baseRecordSize_ > 0) cursor_->recordBufferSize = baseRecordSize_;
  }
  baseRecordSize_ = 0;
  try {
    ReleaseCursor();
  } catch (...) {
    cursor_ = nullptr;
    ownCursor_.reset();
    ClearOperation(opOpenCursor);
    throw;
  }
  ClearOperation(opOpenCursor);
}

void TVRXDataSet::ReleaseCursor() {
  // With keepCursor_ set by SetProjection, an owned cursor is moved to parkedCursor_ with its
  // table still open. Otherwise an owned cursor has its table closed and is deleted, and a
  // handed-in cursor is only forgotten.
  if (keepCursor_) {
    parkedCursor_ = std::move(ownCursor_);
    cursor_ = nullptr;
    handedInCursor_ = nullptr;
    return;
  }
  if (cursor_ != nullptr && cursor_ == ownCursor_.get()) {
    // Ownership moves out before CloseTable, so cursor_ and ownCursor_ are already clear if
    // CloseTable throws; the cursor is deleted when gone leaves scope.
    std::unique_ptr<TVRXCursor> gone = std::move(ownCursor_);
    cursor_ = nullptr;
    gone->CloseTable();
    return;
  }
  // A handed-in cursor belongs to whoever handed it in.
  cursor_ = nullptr;
  handedInCursor_ = nullptr;
}

void TVRXDataSet::InternalInitFieldDefs() {
  TVRXCursor& cursor = Cursor();
  cursor.InitFieldDefs();
  ReadFieldDefs(cursor);
}

void TVRXDataSet::ReadFieldDefs(TVRXCursor& cursor) {
  // Rebuilds the framework's FieldDefs from the cursor's visible fields. The kind comes from the
  // declared advanced type, and a size is given only for sized types other than Guid. A field is
  // required only when a NOT NULL constraint targets its physical name.
  data::TFieldDefs& defs = FieldDefs();
  defs.Clear();
  for (int32_t i = 0; i < cursor.fieldDefs.Count(); ++i) {
    const TVRXFieldDef& field = cursor.fieldDefs.Field(i);
    const TVRXAdvancedFieldType declared = field.DeclaredType();
    const auto kind = static_cast<FT>(FieldKindOf(declared));
    const int32_t size =
        IsSizedAdvancedType(declared) && declared != TVRXAdvancedFieldType::Guid ? field.Size() : 0;
    const std::string& physicalName =
        cursor.physicalFieldDefs.Field(cursor.PhysicalFieldNo(i)).Name();
    bool required = false;
    // The autoinc test sits in the loop condition, so an autoinc field is never marked required,
    // even with a NOT NULL constraint.
    for (int32_t c = 0; c < cursor.constraintDefs.Count() && !field.IsAutoInc(); ++c) {
      const TVRXConstraintDef& constraint = cursor.constraintDefs.Constraint(c);
      if (constraint.Type() == kConstraintNotNull &&
          data::SameName(constraint.Target().Name, physicalName))
        required = true;
    }
    defs.Add(field.Name(), kind, size, required);
  }
  fieldDefsValid_ = true;
}

// --- buffers ---------------------------------------------------------------------------------------

uint8_t* TVRXDataSet::AllocRecordBuffer() { return Cursor().AllocRecordBuffer(); }

void TVRXDataSet::FreeRecordBuffer(uint8_t*& buffer) {
  // Without a cursor, the buffer goes straight back to the memory manager.
  if (cursor_ != nullptr)
    cursor_->FreeRecordBuffer(buffer);
  else
    TVRXMemoryManager::Instance().FreeAndNil(buffer);
}

int32_t TVRXDataSet::GetRecordSize() const {
  return cursor_ == nullptr ? 0 : cursor_->recordBufferSize;
}

std::span<uint8_t> TVRXDataSet::BufferSpan(uint8_t* buffer) const {
  return {buffer, static_cast<size_t>(GetRecordSize())};
}

data::TGetResult TVRXDataSet::GetRecord(uint8_t* buffer, data::TGetMode mode, bool doCheck) {
  TVRXCursor& cursor = Cursor();
  cursor.recordBuffer = BufferSpan(buffer);
  const int32_t result = cursor.GetRecord(static_cast<int32_t>(mode));
  // Maps cursor results 0, 1 and 2 to OK, BOF and EOF; any other result is an error, thrown only
  // when doCheck is set. On success the calculated fields are recomputed and the flag byte is set
  // to 0.
  switch (result) {
    case 0:
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      buffer[cursor.bookmarkEnd] = 0;
      return TGetResult::grOK;
    case 1:
      return TGetResult::grBOF;
    case 2:
      return TGetResult::grEOF;
    default:
      if (doCheck) DatabaseError("Cannot retreive record", this);
      return TGetResult::grError;
  }
}

void TVRXDataSet::InternalFirst() { Cursor().First(); }
void TVRXDataSet::InternalLast() { Cursor().Last(); }

void TVRXDataSet::InternalInitRecord(uint8_t* buffer) {
  TVRXCursor& cursor = Cursor();
  // The cursor initialises only the data area; every byte of the record ID is then set to 0xFF and
  // the flag byte to bfInserted.
  cursor.InitRecord(BufferSpan(buffer).first(static_cast<size_t>(cursor.dataSize)), true);
  std::memset(buffer + cursor.dataSize, 0xFF, kRecordIDSize);
  buffer[cursor.bookmarkEnd] = static_cast<uint8_t>(data::TBookmarkFlag::bfInserted);
}

void TVRXDataSet::CheckEngineResult() const {
  if (cursor_ != nullptr && cursor_->lastResult != crOk)
    throw EVRXEngineError(cursor_->lastResult, cursor_->lastErrorText);
}

void TVRXDataSet::InternalEdit() {
  TVRXCursor& cursor = Cursor();
  if (readOnly_) DatabaseError("Dataset is in read only mode", this);
  uint8_t* active = ActiveBuffer();
  // A copy of the active record is kept before the cursor enters edit, and InternalPost hands it
  // to the cursor as the old record. The copy is dropped again when Edit fails.
  oldRecord_.assign(active, active + GetRecordSize());
  cursor.recordBuffer = BufferSpan(active);
  cursor.Edit();
  if (cursor.lastResult != crOk) {
    oldRecord_.clear();
    CheckEngineResult();
  }
}

void TVRXDataSet::InternalInsert() {
  // In read-only mode the cursor is not prepared; InternalPost refuses the post later.
  if (!readOnly_) Cursor().PrepareInsert();
}

void TVRXDataSet::CheckPostAllowed() {
  if (!Active()) DatabaseError("Dataset is not opened", this);
  // Always throws; only the message depends on whether the dataset is open.
  DatabaseError("Dataset is not in insert or edit mode", this);
}

void TVRXDataSet::CheckDeleteAllowed() {
  if (!Active()) DatabaseError("Dataset is not opened", this);
  if (readOnly_) DatabaseError("Dataset is in read only mode", this);
}

void TVRXDataSet::InternalPost() {
  TVRXCursor& cursor = Cursor();
  if (readOnly_) DatabaseError("Dataset is in read only mode", this);
  const bool inserting = State() == TDataSetState::dsInsert;
  cursor.recordBuffer = BufferSpan(ActiveBuffer());
  // The old-record span points into oldRecord_ and is set only for an edit. It is reset on both
  // the success path and the throw path, so the cursor never keeps it. The copy itself survives a
  // failed post, so a retry still has it.
  if (!inserting && !oldRecord_.empty())
    cursor.oldRecordBuffer = std::span<const uint8_t>(oldRecord_).first(
        static_cast<size_t>(cursor.dataSize));
  try {
    cursor.Post(inserting);
  } catch (...) {
    cursor.oldRecordBuffer = {};
    throw;
  }
  cursor.oldRecordBuffer = {};
  if (cursor.lastResult == crOk && !inserting) oldRecord_.clear();
  CheckEngineResult();
}

void TVRXDataSet::InternalCancel() {
  TVRXCursor& cursor = Cursor();
  oldRecord_.clear();
  cursor.recordBuffer = BufferSpan(ActiveBuffer());
  cursor.Cancel(State() == TDataSetState::dsInsert);
  CheckEngineResult();
}

void TVRXDataSet::InternalDelete() {
  TVRXCursor& cursor = Cursor();
  cursor.recordBuffer = BufferSpan(ActiveBuffer());
  cursor.Delete();
  CheckEngineResult();
}

// --- bookmarks and positions ---------------------------------------------------------------------

void TVRXDataSet::GetBookmarkData(const uint8_t* buffer, data::TBookmark& bookmark) const {
  const int32_t at = Cursor().dataSize;
  // Copies kRecordIDSize + 1 bytes from the end of the data area: the record ID and the byte after
  // it.
  bookmark.assign(buffer + at, buffer + at + kRecordIDSize + 1);
}

void TVRXDataSet::SetBookmarkData(uint8_t* buffer, const data::TBookmark& bookmark) {
  // A bookmark shorter than a record ID is ignored. Only the ID bytes are written back, never the
  // flag byte.
  if (bookmark.size() < kRecordIDSize) return;
  std::memcpy(buffer + Cursor().dataSize, bookmark.data(), kRecordIDSize);
}

data::TBookmarkFlag TVRXDataSet::GetBookmarkFlag(const uint8_t* buffer) const {
  return static_cast<data::TBookmarkFlag>(buffer[Cursor().bookmarkEnd]);
}

void TVRXDataSet::SetBookmarkFlag(uint8_t* buffer, data::TBookmarkFlag flag) {
  buffer[Cursor().bookmarkEnd] = static_cast<uint8_t>(flag);
}

void TVRXDataSet::InternalGotoBookmark(const data::TBookmark& bookmark) {
  TVRXCursor& cursor = Cursor();
  if (bookmark.size() < kRecordIDSize) DatabaseError("Record not found", this);
  // Only sets the current record ID and clears BOF/EOF. No record is read here, so an ID that no
  // longer exists is not detected at this point.
  cursor.currentRecordID = LoadRecordID(bookmark.data());
  cursor.atBOF = cursor.atEOF = false;
}

void TVRXDataSet::InternalSetToRecord(uint8_t* buffer) {
  TVRXCursor& cursor = Cursor();
  cursor.currentRecordID = LoadRecordID(buffer + cursor.dataSize);
  cursor.atBOF = cursor.atEOF = false;
}

bool TVRXDataSet::BookmarkValid(const data::TBookmark& bookmark) {
  if (cursor_ == nullptr || bookmark.size() < kRecordIDSize) return false;
  // Reads the record at the bookmark's ID into a scratch buffer, and the bookmark is valid when
  // that read returns 0 (OK); the guard puts the position and buffer back.
  PositionGuard keep(*cursor_);
  TVRXRecordBuffer scratch(*cursor_);
  cursor_->recordBuffer = scratch.Span();
  cursor_->currentRecordID = LoadRecordID(bookmark.data());
  cursor_->atBOF = cursor_->atEOF = false;
  return cursor_->GetRecord(0) == 0;
}

int32_t TVRXDataSet::CompareBookmarks(const data::TBookmark& a, const data::TBookmark& b) {
  // An empty bookmark sorts after a non-empty one. Otherwise both IDs are turned into record
  // numbers, and their order decides: numbers 7 and 3 give 1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  TVRXCursor& cursor = Cursor();
  PositionGuard keep(cursor);
  const auto numberOf = [&](const data::TBookmark& bookmark) {
    cursor.currentRecordID = LoadRecordID(bookmark.data());
    cursor.atBOF = cursor.atEOF = false;
    return cursor.GetRecNo();
  };
  const int64_t first = numberOf(a);
  const int64_t second = numberOf(b);
  return first == second ? 0 : (first > second ? 1 : -1);
}

int64_t TVRXDataSet::RecordCount() {
  if (!Active() || cursor_ == nullptr) return 0;
  return cursor_->GetRecordCount();
}

int64_t TVRXDataSet::RecNo() {
  // Returns -1 when the dataset is closed, inserting or empty. Otherwise it moves the cursor to
  // the active buffer's record just long enough to read its number.
  if (!Active() || cursor_ == nullptr) return -1;
  if (State() == TDataSetState::dsInsert) return -1;
  if (IsEmpty()) return -1;
  PositionGuard keep(*cursor_);
  InternalSetToRecord(ActiveBuffer());
  return cursor_->GetRecNo();
}

void TVRXDataSet::SetRecNo(int64_t value) {
  CheckBrowseMode();
  DoBeforeScroll();
  Cursor().SetRecNo(value);
  ResyncCurrent();
  DoAfterScroll();
}

// --- field data ------------------------------------------------------------------------------------

namespace {
template <typename T>
void Put(void* buffer, T value) {
  // memcpy instead of a cast, so that an unaligned framework buffer is read and written without
  // undefined behaviour.
  std::memcpy(buffer, &value, sizeof value);
}
template <typename T>
T Get(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}
}  // namespace

bool TVRXDataSet::GetDataFieldData(data::TField& field, uint8_t* record, void* buffer) {
  TVRXCursor& cursor = Cursor();
  TVRXVariant value;
  // FieldNo is 1-based while the cursor counts from 0. A null buffer or a BLOB field only asks
  // whether a value is present, which the cursor's answer already gives.
  if (!cursor.GetFieldValue(value, field.FieldNo() - 1, false, BufferSpan(record))) return false;
  if (buffer == nullptr || field.IsBlob()) return true;
  const int32_t size = field.Size();
  switch (field.DataType()) {
    case FT::ftString:
    case FT::ftFixedChar:
    case FT::ftGuid: {
      const std::string text = value.GetAsString();
      // size + 1 bytes are zeroed and at most size bytes copied, so the text is always terminated:
      // size 4 and "abcdef" give "abcd" followed by a 0.
      std::memset(buffer, 0, static_cast<size_t>(size) + 1);
      std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<size_t>(size)));
      return true;
    }
    case FT::ftWideString: {
      const std::u16string text = value.GetAsWideString();
      // The same for UTF-16, counted in 2-byte units: (size + 1) * 2 bytes are zeroed and at most
      // size units copied.
      std::memset(buffer, 0, static_cast<size_t>(size + 1) * 2);
      std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<size_t>(size)) * 2);
      return true;
    }
    case FT::ftSmallint:
      Put(buffer, value.GetAsSmallInt());
      return true;
    case FT::ftWord:
      Put(buffer, value.GetAsWord());
      return true;
    case FT::ftBoolean:
      // A boolean is stored as a 16-bit 0 or 1.
      Put(buffer, static_cast<uint16_t>(value.GetAsLogical() ? 1 : 0));
      return true;
    case FT::ftInteger:
    case FT::ftAutoInc:
      Put(buffer, value.GetAsInteger());
      return true;
    case FT::ftLargeint:
      Put(buffer, value.GetAsLargeInt());
      return true;
    case FT::ftFloat:
    case FT::ftCurrency:
    case FT::ftBCD:
    case FT::ftFMTBcd:
      Put(buffer, value.GetAsFloat());
      return true;
    case FT::ftDate:
      Put(buffer, value.GetAsDate());
      return true;
    case FT::ftTime:
      Put(buffer, value.GetAsTime());
      return true;
    case FT::ftDateTime:
    case FT::ftTimeStamp: {
      const TVRXDateTimeValue v = value.GetAsDateTime();
      // Date and time become one double of milliseconds, Date * kMSecsPerDay + Time, which
      // SetDataFieldData splits back.
      Put(buffer, static_cast<double>(v.Date) * data::kMSecsPerDay + v.Time);
      return true;
    }
    case FT::ftBytes:
    case FT::ftVarBytes: {
      const std::string bytes = value.GetAsBlob();
      const size_t n = std::min(bytes.size(), static_cast<size_t>(size));
      // Var-bytes gets a 2-byte length before the bytes, while fixed bytes are zero-padded to
      // size; both are cut to size.
      if (field.DataType() == FT::ftVarBytes) {
        Put(buffer, static_cast<uint16_t>(n));
        std::memcpy(static_cast<uint8_t*>(buffer) + 2, bytes.data(), n);
      } else {
        std::memset(buffer, 0, static_cast<size_t>(size));
        std::memcpy(buffer, bytes.data(), n);
      }
      return true;
    }
    default:
      DatabaseErrorFmt("Unknown DataType: '%s'",
                       {std::to_string(static_cast<int>(field.DataType()))}, this);
  }
}

void TVRXDataSet::SetDataFieldData(data::TField& field, uint8_t* record, const void* buffer) {
  TVRXCursor& cursor = Cursor();
  TVRXVariant value;
  // A null buffer skips the conversion, so the default-constructed variant is written to the
  // field.
  if (buffer != nullptr) {
    switch (field.DataType()) {
      case FT::ftString:
      case FT::ftFixedChar:
      case FT::ftGuid: {
        const auto* text = static_cast<const char*>(buffer);
        // Reads up to size bytes or up to the first 0 byte, whichever comes first.
        value.SetAsString(std::string_view(text, strnlen(text, static_cast<size_t>(field.Size()))));
        break;
      }
      case FT::ftWideString: {
        const auto* text = static_cast<const char16_t*>(buffer);
        size_t n = 0;
        while (n < static_cast<size_t>(field.Size()) && text[n] != 0) ++n;
        value.SetAsWideString(std::u16string_view(text, n));
        break;
      }
      case FT::ftSmallint:
        value.SetAsSmallInt(Get<int16_t>(buffer));
        break;
      case FT::ftWord:
        value.SetAsWord(Get<uint16_t>(buffer));
        break;
      case FT::ftBoolean:
        value.SetAsLogical(Get<uint16_t>(buffer) != 0);
        break;
      case FT::ftInteger:
      case FT::ftAutoInc:
        value.SetAsInteger(Get<int32_t>(buffer));
        break;
      case FT::ftLargeint:
        value.SetAsLargeInt(Get<int64_t>(buffer));
        break;
      case FT::ftFloat:
      case FT::ftCurrency:
      case FT::ftBCD:
      case FT::ftFMTBcd:
        value.SetAsFloat(Get<double>(buffer));
        break;
      case FT::ftDate:
        value.SetAsDate(Get<int32_t>(buffer));
        break;
      case FT::ftTime:
        value.SetAsTime(Get<int32_t>(buffer));
        break;
      case FT::ftDateTime:
      case FT::ftTimeStamp: {
        // The double is truncated to whole milliseconds and split by kMSecsPerDay: a total of 3 *
        // kMSecsPerDay + 500 gives day 3 and time 500.
        const auto total = static_cast<int64_t>(Get<double>(buffer));
        value.SetAsDateTime({static_cast<int32_t>(total / data::kMSecsPerDay),
                             static_cast<int32_t>(total % data::kMSecsPerDay)});
        break;
      }
      case FT::ftBytes:
        value.SetAsBlob(std::string_view(static_cast<const char*>(buffer),
                                         static_cast<size_t>(field.Size())));
        // The type is changed after setting, so the cursor receives a Bytes value (VarBytes below)
        // instead of a blob.
        value.ChangeType(TVRXBaseFieldType::Bytes);
        break;
      case FT::ftVarBytes:
        value.SetAsBlob(std::string_view(static_cast<const char*>(buffer) + 2,
                                         Get<uint16_t>(buffer)));
        value.ChangeType(TVRXBaseFieldType::VarBytes);
        break;
      default:
        DatabaseErrorFmt("Unknown DataType: '%s'",
                         {std::to_string(static_cast<int>(field.DataType()))}, this);
    }
  }
  cursor.SetFieldValue(value, field.FieldNo() - 1, BufferSpan(record));
}

data::TValue TVRXDataSet::GetBlobValue(data::TField& field) {
  uint8_t* record = ActiveRecordBuffer();
  // Returns Null when there is no active record, when FieldNo is 0 or less, or when the cursor has
  // no value.
  if (record == nullptr || field.FieldNo() <= 0) return TValue::Null();
  TVRXCursor& cursor = Cursor();
  TVRXVariant value;
  if (!cursor.GetFieldValue(value, field.FieldNo() - 1, false, BufferSpan(record)))
    return TValue::Null();
  if (value.DataType() == TVRXBaseFieldType::WideMemo) return TValue::String(value.GetAsString());
  return TValue::String(value.GetAsBlob());
}

void TVRXDataSet::SetBlobValue(data::TField& field, const data::TValue& value) {
  if (readOnly_) DatabaseError("Dataset is in read only mode", this);
  CheckFieldWrite(field);
  TVRXCursor& cursor = Cursor();
  const int32_t number = field.FieldNo() - 1;
  // The kind of variant follows the physical field's storage type. A null or empty value leaves
  // the variant unset.
  const TVRXBaseFieldType type =
      cursor.physicalFieldDefs.Field(cursor.PhysicalFieldNo(number)).StorageType();
  TVRXVariant stored;
  const std::string bytes = value.IsNull() ? std::string() : value.AsString();
  if (!bytes.empty()) {
    if (type == TVRXBaseFieldType::Memo)
      stored.SetAsMemo(bytes);
    else if (type == TVRXBaseFieldType::WideMemo)
      stored.SetAsWideString(bytes);
    else
      stored.SetAsBlob(bytes);
  }
  cursor.SetFieldValue(stored, number, BufferSpan(ActiveRecordBuffer()));
  FieldWritten(field);
}

bool TVRXDataSet::GetFieldValue(TVRXVariant& value, int32_t fieldNo, bool physical) {
  uint8_t* record = ActiveRecordBuffer();
  if (record == nullptr) {
    value.Clear();
    return false;
  }
  return Cursor().GetFieldValue(value, fieldNo, physical, BufferSpan(record));
}

void TVRXDataSet::SetFieldValue(const TVRXVariant& value, int32_t fieldNo, bool physical) {
  uint8_t* record = ActiveRecordBuffer();
  if (record == nullptr) DatabaseError("Dataset not in edit or insert mode", this);
  TVRXCursor& cursor = Cursor();
  // In SetKey state, only fields of the current index may be set. A physical number is first
  // mapped back to the visible field that shows it, giving -1 when none does.
  if (State() == TDataSetState::dsSetKey) {
    const int32_t visible = [&] {
      if (!physical) return fieldNo;
      for (int32_t i = 0; i < cursor.fieldDefs.Count(); ++i)
        if (cursor.PhysicalFieldNo(i) == fieldNo) return i;
      return -1;
    }();
    if (visible < 0 || std::find(indexFields_.begin(), indexFields_.end(), visible) ==
                           indexFields_.end()) {
      const std::string name = physical ? cursor.physicalFieldDefs.Field(fieldNo).Name()
                                        : cursor.fieldDefs.Field(fieldNo).Name();
      DatabaseErrorFmt("Field %s is not in the current index", {name}, this);
    }
  }
  cursor.SetFieldValue(value, fieldNo, BufferSpan(record), physical);
  // Marks the key as changed, so that EndKeyEdit records it in the key buffer.
  if (State() == TDataSetState::dsSetKey) SetModified(true);
}

// --- values -----------------------------------------------------------------------------------------

TVRXVariant TVRXDataSet::ToVariant(const TValue& value) {
  TVRXVariant v;
  switch (value.GetKind()) {
    case TValue::Kind::Null:
      v.SetNull();
      break;
    case TValue::Kind::Boolean:
      v.SetAsLogical(value.AsBoolean());
      break;
    case TValue::Kind::Integer: {
      const int64_t i = value.AsInteger();
      // Integers that fit in 32 bits become Integer and the rest become LargeInt, so 3000000000
      // becomes LargeInt.
      if (i >= INT32_MIN && i <= INT32_MAX)
        v.SetAsInteger(static_cast<int32_t>(i));
      else
        v.SetAsLargeInt(i);
      break;
    }
    case TValue::Kind::Float:
      v.SetAsFloat(value.AsFloat());
      break;
    case TValue::Kind::String:
      v.SetAsString(value.AsString());
      break;
    case TValue::Kind::DateTime:
      v.SetAsCalendarDateTime(value.AsFloat());
      break;
  }
  return v;
}

TValue TVRXDataSet::FromVariant(const TVRXVariant& value) {
  // The checks run in order: integer types as LargeInt, float types and currency as Float, then
  // logical, then date/time, and anything else as its string form.
  if (value.IsNull()) return TValue::Null();
  const TVRXBaseFieldType type = value.DataType();
  if (IsIntegerType(type)) return TValue::Integer(value.GetAsLargeInt());
  if (IsFloatType(type) || type == TVRXBaseFieldType::Currency)
    return TValue::Float(value.GetAsFloat());
  if (type == TVRXBaseFieldType::Logical) return TValue::Boolean(value.GetAsLogical());
  if (IsDateTimeType(type)) return TValue::DateTime(value.GetAsCalendarDateTime());
  return TValue::String(value.GetAsString());
}

// --- filters, searches --------------------------------------------------------------------------

void TVRXDataSet::FilterCallback(void* context, std::span<const uint8_t> record, bool& accept) {
  auto& self = *static_cast<TVRXDataSet*>(context);
  // The record is copied into a zeroed buffer of the full record size, so the handler sees a
  // buffer as large as a dataset record even when the cursor's span is shorter.
  std::vector<uint8_t> scratch(static_cast<size_t>(self.GetRecordSize()), 0);
  std::memcpy(scratch.data(), record.data(), std::min(record.size(), scratch.size()));
  accept = self.RunFilterHandler(scratch.data());
}

void TVRXDataSet::ApplyFilter(bool on) {
  if (cursor_ == nullptr) return;
  RecordsChanged();
  // Partial comparison is on unless foNoPartialCompare is set. The filter expression is cleared
  // when filtering is off or the text is empty.
  if (on && !Filter().empty())
    cursor_->SetFilter(Filter(), (FilterOptions() & data::foCaseInsensitive) != 0,
                       (FilterOptions() & data::foNoPartialCompare) == 0);
  else
    cursor_->ClearFilter();
  // The record hook is installed only when filtering is on and a handler is set; the dataset
  // itself is passed as the context FilterCallback casts back.
  if (on && OnFilterRecord()) {
    cursor_->onFilterRecord = [](void* context, std::span<const uint8_t> record) {
      bool accept = true;
      FilterCallback(context, record, accept);
      return accept;
    };
    cursor_->filterContext = this;
  } else {
    cursor_->onFilterRecord = nullptr;
    cursor_->filterContext = nullptr;
  }
}

void TVRXDataSet::LeaveEditing() {
  if (Active()) CheckBrowseMode();
}

void TVRXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  // While open, pending edits are ended first, and the dataset goes to the first record whether or
  // not the flag changed.
  LeaveEditing();
  if (value != Filtered()) {
    ApplyFilter(value);
    TDataSet::SetFiltered(value);
  }
  First();
}

void TVRXDataSet::SetFilter(const std::string& text) {
  if (!Active()) {
    TDataSet::SetFilter(text);
    return;
  }
  LeaveEditing();
  TDataSet::SetFilter(text);
  if (Filtered()) {
    ApplyFilter(true);
    First();
  }
}

void TVRXDataSet::SetFilterOptions(uint8_t options) {
  if (!Active()) {
    TDataSet::SetFilterOptions(options);
    return;
  }
  LeaveEditing();
  TDataSet::SetFilterOptions(options);
  if (Filtered()) {
    ApplyFilter(true);
    First();
  }
}

void TVRXDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  LeaveEditing();
  TDataSet::SetOnFilterRecord(std::move(handler));
  // Set again even when a handler replaces a handler: the cursor keeps the
  // set of records the old one accepted.
  if (Filtered()) {
    ApplyFilter(true);
    First();
  }
}

bool TVRXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  TVRXCursor& cursor = Cursor();
  // When the dataset is not filtered, the filter is switched on just for the search and off again
  // on both paths, so the search stops only on matching records. Without restart, the cursor is
  // first synced to the current record and then stepped one record.
  const bool searchFilter = !Filtered();
  if (searchFilter) ApplyFilter(true);
  bool found = false;
  try {
    TVRXRecordBuffer scratch(cursor);
    if (restart) {
      goForward ? cursor.First() : cursor.Last();
    } else {
      UpdateCursorPos();
    }
    if (GetRecord(scratch.Data(), goForward ? TGetMode::gmNext : TGetMode::gmPrior, false) ==
        TGetResult::grOK) {
      ResyncCurrent();
      found = true;
    }
  } catch (...) {
    if (searchFilter) ApplyFilter(false);
    throw;
  }
  if (searchFilter) ApplyFilter(false);
  if (found) DoAfterScroll();
  return found;
}

bool TVRXDataSet::Locate(const std::string& keyFields, const std::vector<TValue>& keyValues,
                         uint8_t options) {
  // DoBeforeScroll runs before CheckBrowseMode. The temporary dsFilter state over the scratch
  // buffer makes field reads during the locate use the scratch record, not the active one.
  DoBeforeScroll();
  CheckBrowseMode();
  TVRXCursor& cursor = Cursor();
  std::vector<TVRXVariant> values;
  for (const TValue& v : keyValues) values.push_back(ToVariant(v));
  TVRXRecordBuffer scratch(cursor);
  const TDataSetState old = SetTempState(TDataSetState::dsFilter, scratch.Data());
  cursor.recordBuffer = scratch.Span();
  bool found = false;
  try {
    found = cursor.Locate(keyFields, values, (options & data::loPartialKey) != 0,
                          (options & data::loCaseInsensitive) != 0);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  if (found) {
    ResyncCurrent();
    DoAfterScroll();
  }
  return found;
}

TValue TVRXDataSet::Lookup(const std::string& keyFields, const std::vector<TValue>& keyValues,
                           const std::string& resultField) {
  // Returns Null when the dataset is closed, when nothing matches or when resultField names
  // nothing; only the first listed field is returned. The guard is declared before the scratch
  // buffer, so the cursor's position and buffer are put back afterwards.
  if (!Active()) return TValue::Null();
  TVRXCursor& cursor = Cursor();
  std::vector<TVRXVariant> values;
  for (const TValue& v : keyValues) values.push_back(ToVariant(v));
  PositionGuard keep(cursor);
  TVRXRecordBuffer scratch(cursor);
  cursor.recordBuffer = scratch.Span();
  if (!cursor.Locate(keyFields, values, false, false)) return TValue::Null();
  const std::vector<std::string> names = data::SplitFieldNames(resultField);
  if (names.empty()) return TValue::Null();
  // Calculated fields are computed into the scratch buffer and read under dsCalcFields, so the
  // result may name a calculated field.
  ClearCalcFields(scratch.Data());
  GetCalcFields(scratch.Data());
  const TDataSetState old = SetTempState(TDataSetState::dsCalcFields, scratch.Data());
  TValue result;
  try {
    result = FieldByName(names.front()).Value();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return result;
}

// --- indexes and key buffers --------------------------------------------------------------------

void TVRXDataSet::BuildIndexFieldList() {
  // Lists the visible field number of each column of the cursor's current index. A column found
  // neither by visible name nor through its physical field gives -1.
  indexFields_.clear();
  TVRXCursor& cursor = Cursor();
  if (cursor.indexName.empty()) return;
  const int32_t position = cursor.indexDefs.IndexOfName(cursor.indexName);
  if (position < 0) DatabaseErrorFmt("Cannot find index %s", {cursor.indexName}, this);
  for (const TVRXIndexColumn& column : cursor.indexDefs.Index(position).Columns()) {
    int32_t number = cursor.fieldDefs.IndexOfName(column.FieldName);
    if (number < 0) {
      // The field may be visible under another name.
      const int32_t physical = cursor.physicalFieldDefs.IndexOfName(column.FieldName);
      for (int32_t i = 0; i < cursor.fieldDefs.Count() && number < 0; ++i)
        if (cursor.PhysicalFieldNo(i) == physical) number = i;
    }
    indexFields_.push_back(number);
  }
}

void TVRXDataSet::SwitchToIndex(const std::string& name) {
  LeaveEditing();
  UpdateCursorPos();
  TVRXCursor& cursor = Cursor();
  cursor.SetIndex(name);
  RecordsChanged();
  // Only the range buffers being edited lose their counts; the applied-range buffers are left as
  // they are.
  KeyBuffer(kbRangeStart).fieldCount = 0;
  KeyBuffer(kbRangeEnd).fieldCount = 0;
  BuildIndexFieldList();
}

void TVRXDataSet::ResetRange() {
  for (int32_t which : {kbRangeStart, kbRangeEnd, kbAppliedStart, kbAppliedEnd}) {
    TVRXKeyBuffer& key = KeyBuffer(which);
    // Buffers never sized, before open, only get their flags and count cleared.
    if (!key.record.empty()) Cursor().InitRecord(key.record, false);
    key.modified = key.exclusive = false;
    key.fieldCount = 0;
  }
}

uint8_t* TVRXDataSet::KeyRecordBuffer() {
  if (editedKey_ < 0) return nullptr;
  return KeyBuffer(editedKey_).record.data();
}

void TVRXDataSet::CheckSetKeyField(data::TField& field) {
  const int32_t number = field.FieldNo() - 1;
  if (field.IsCalculated() ||
      std::find(indexFields_.begin(), indexFields_.end(), number) == indexFields_.end())
    DatabaseErrorFmt("Field %s is not in the current index", {field.DisplayLabel()}, this);
}

void TVRXDataSet::EditKeyBuffer(int32_t which, bool clear) {
  LeaveEditing();
  TVRXKeyBuffer& key = KeyBuffer(which);
  // The buffer is copied to kbSaved first, so that EndKeyEdit(false) can put it back.
  KeyBuffer(kbSaved) = key;
  if (clear) {
    // A cleared key gives nothing: no values, not exclusive, no count.
    Cursor().InitRecord(key.record, false);
    key.modified = key.exclusive = false;
    key.fieldCount = 0;
  }
  editedKey_ = which;
  SetState(TDataSetState::dsSetKey);
  SetModified(key.modified);
  DataEvent(data::TDataEvent::deDataSetChange);
}

void TVRXDataSet::EndKeyEdit(bool post) {
  if (editedKey_ < 0) return;
  TVRXKeyBuffer& key = KeyBuffer(editedKey_);
  // Posting keeps the edited values and records whether they changed, while cancelling restores
  // the copy saved by EditKeyBuffer.
  if (post)
    key.modified = Modified();
  else
    key = KeyBuffer(kbSaved);
  editedKey_ = -1;
}

// --- projection and extra filter -------------------------------------------------------------

void TVRXDataSet::SetProjection(const std::vector<std::string>& fieldNames,
                                const std::vector<std::string>& aliases) {
  // The cursor reference is taken before Close, which clears cursor_. keepCursor_ makes
  // ReleaseCursor park an owned cursor instead of closing it.
  TVRXCursor& cursor = Cursor();
  // The dataset closes keeping its cursor and opens again on it.
  keepCursor_ = true;
  try {
    Close();
  } catch (...) {
    keepCursor_ = false;
    throw;
  }
  keepCursor_ = false;
  // Reopens on the same cursor. An owned cursor parked by the close is taken back into ownership
  // afterwards, and it is deleted if the open fails.
  const auto reopen = [&] {
    handedInCursor_ = &cursor;
    try {
      Open();
    } catch (...) {
      handedInCursor_ = nullptr;
      if (parkedCursor_ != nullptr) parkedCursor_.reset();
      throw;
    }
    if (parkedCursor_ != nullptr) {
      ownCursor_ = std::move(parkedCursor_);
      handedInCursor_ = nullptr;
    }
  };
  try {
    cursor.SetProjection(fieldNames, aliases);
  } catch (...) {
    // A failed projection still reopens the dataset before the error is rethrown.
    reopen();
    throw;
  }
  reopen();
}

void TVRXDataSet::SetExtraFilter(std::unique_ptr<TVRXExpression> expression) {
  Cursor().SetExtraFilter(std::move(expression));
}

}  // namespace vrx
