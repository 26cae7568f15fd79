/*
 * Implements the base cursor's shared operations: mapping visible field numbers to physical ones,
 * moving values between variants and memory records, switching index, range, filters and
 * projection, and computing the record buffer sizes. Field access goes through PhysicalFieldNo and
 * physicalOf_ into physicalFieldDefs, whose offsets locate every value in a record. BLOB and memo
 * values go through the ReadBlobBytes and WriteBlobBytes hooks, which a derived cursor must
 * override. Every change to the index, range, filters or projection resets the record bitmap.
 * ComputeSizes must run before AllocRecordBuffer, because the buffer size stays 0 until then.
 */
#include "engine/query/cursor/VRXBaseCursor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXMemory.h"
#include "engine/query/cursor/VRXCursorFilter.h"
#include "engine/query/cursor/VRXLocalBLOBStream.h"
#include "engine/query/expressions/VRXExpression.h"
#include "engine/storage/records/VRXRecord.h"
#include "engine/values/VRXConverts.h"
#include "engine/values/VRXStrUtils.h"

namespace vrx {

TVRXCursor::TVRXCursor() = default;
TVRXCursor::~TVRXCursor() = default;

// Returns the buffer through the cursor's virtual FreeRecordBuffer, so a derived cursor's release
// of attached data runs too; destructors must not throw, hence the catch-all.
TVRXRecordBuffer::~TVRXRecordBuffer() {
  try {
    cursor_.FreeRecordBuffer(data_);
  } catch (...) {
    // An overrun ends the process in the memory manager; nothing else can
    // fail here.
  }
}

// --- virtual operations the base carries out ---------------------------------------------

void TVRXCursor::RenameField(const std::string& oldName, const std::string& newName) {
  const int32_t physical = physicalFieldDefs.IndexOfName(oldName);
  if (physical < 0) throw EVRXException("Field '%s' not found", {oldName}, 30545);
  // Renaming a field to its own name passes, because the clash only counts when it is another
  // field.
  const int32_t taken = physicalFieldDefs.IndexOfName(newName);
  if (taken >= 0 && taken != physical)
    throw EVRXException("Cannot rename field '%s'. Field '%s' already exists", {oldName, newName},
                        30546);
  physicalFieldDefs.Field(physical).SetName(newName);
  // Visible names follow the rename only without a projection; under a projection the visible
  // names stay as SetProjection chose them.
  for (size_t i = 0; i < physicalOf_.size(); ++i)
    if (physicalOf_[i] == physical && !projectionSet)
      fieldDefs.Field(static_cast<int32_t>(i)).SetName(newName);
}

const TVRXIndexDefs& TVRXCursor::GetIndexDefs() { return indexDefs; }

// FreeAndNil returns the memory and sets the caller's pointer to nullptr.
void TVRXCursor::FreeRecordBuffer(uint8_t*& buffer) {
  TVRXMemoryManager::Instance().FreeAndNil(buffer);
}

// Only marks the position before the first record; no record is read here.
void TVRXCursor::First() {
  atBOF = true;
  atEOF = false;
}

void TVRXCursor::Last() {
  atBOF = false;
  atEOF = true;
}

// --- non-virtual operations -------------------------------------------------------------------

void TVRXCursor::OpenTable() {
  TVRXFieldDefs fields;
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  OpenTable(fields, indexes, constraints);
}

// An empty or unknown name gives indexID -1 without error; the cached position and the bitmap are
// dropped because the record order may have changed.
void TVRXCursor::SetIndex(const std::string& name) {
  indexName = name;
  const int32_t position = name.empty() ? -1 : indexDefs.IndexOfName(name);
  indexID = position < 0 ? -1 : indexDefs.Item(position).ID();
  positionCache.Invalidate();
  InvalidateRecordBitmap();
}

uint8_t* TVRXCursor::AllocRecordBuffer() const {
  // recordBufferSize stays 0 until ComputeSizes has run, so this refuses to allocate for a cursor
  // whose sizes are not yet known.
  if (recordBufferSize <= 0) throw EVRXException("Pointer is nil", 30547);
  return static_cast<uint8_t*>(TVRXMemoryManager::Instance().GetMem(recordBufferSize));
}

void TVRXCursor::ClearRecordBuffer(std::span<uint8_t> buffer) {
  // Zeroes the data and the record ID but not the trailing bookmark-flag byte: with dataSize 40
  // and a 6-byte ID, bookmarkEnd is 46 and 46 of 47 bytes are cleared.
  const size_t clear = std::min(buffer.size(), static_cast<size_t>(bookmarkEnd));
  std::fill(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(clear), 0);
  InitRecord(buffer, false);
}

int32_t TVRXCursor::PhysicalFieldNo(int32_t fieldNo) const {
  // Checks against both the visible field count and the mapping length, so a mapping shorter than
  // fieldDefs cannot be indexed out of range.
  if (fieldNo < 0 || fieldNo >= fieldDefs.Count() ||
      static_cast<size_t>(fieldNo) >= physicalOf_.size())
    throw EVRXException("Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fieldDefs.Count()}, 10000);
  return physicalOf_[static_cast<size_t>(fieldNo)];
}

bool TVRXCursor::GetFieldData(int32_t fieldNo, void* destination,
                              std::span<const uint8_t> record) const {
  return vrx::GetFieldValue(PhysicalFieldNo(fieldNo), physicalFieldDefs, destination, record);
}

void TVRXCursor::SetFieldData(int32_t fieldNo, const void* source,
                              std::span<uint8_t> record) const {
  vrx::SetFieldValue(PhysicalFieldNo(fieldNo), physicalFieldDefs, source, record);
}

bool TVRXCursor::GetFieldValue(TVRXVariant& value, int32_t fieldNo, bool physical,
                               std::span<const uint8_t> record) const {
  if (physical && (fieldNo < 0 || fieldNo >= physicalFieldDefs.Count()))
    throw EVRXException("Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, physicalFieldDefs.Count()}, 10000);
  const int32_t number = physical ? fieldNo : PhysicalFieldNo(fieldNo);
  const TVRXFieldDef& field = physicalFieldDefs.Field(number);
  value.Clear(field.StorageType());
  // A nullptr destination only tests the null bit, so a NULL field is answered before any bytes
  // are read.
  if (!vrx::GetFieldValue(number, physicalFieldDefs, nullptr, record)) {
    value.SetNull();
    return false;
  }
  if (field.IsBlob()) {
    std::string bytes;
    if (!ReadBlobBytes(number, record, bytes))
      throw EVRXException("%s is not available in this engine yet",
                          {"Reading a BLOB or MEMO field"}, 30534);
    // An empty BLOB value is reported as NULL, the same as an unset one.
    if (bytes.empty()) {
      value.SetNull();
      return false;
    }
    value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), true, field.StorageType());
    return true;
  }
  // Copies the raw memory form of the field, MemorySize bytes at its offset, tagged with its
  // storage type.
  value.SetData(record.data() + field.MemoryOffset(), field.MemorySize(), true,
                field.StorageType());
  return true;
}

bool TVRXCursor::ReadBlobBytes(int32_t, std::span<const uint8_t>, std::string&) const {
  // The base cursor keeps no BLOB values, so callers raise error 30534 unless a derived cursor
  // overrides this.
  return false;
}

bool TVRXCursor::WriteBlobBytes(int32_t, std::span<uint8_t>, std::string_view) const {
  return false;
}

void TVRXCursor::SetFieldValue(const TVRXVariant& value, int32_t fieldNo,
                               std::span<uint8_t> record, bool physical) const {
  if (physical && (fieldNo < 0 || fieldNo >= physicalFieldDefs.Count()))
    throw EVRXException("Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, physicalFieldDefs.Count()}, 10004);
  const int32_t number = physical ? fieldNo : PhysicalFieldNo(fieldNo);
  const TVRXFieldDef& field = physicalFieldDefs.Field(number);
  // The size check comes before any write, so a short buffer is never partly changed.
  if (record.size() < static_cast<size_t>(field.MemoryOffset() + field.MemorySize()))
    throw EVRXException("Invalid record buffer size %d. Should be at least %d",
                        {record.size(), field.MemoryOffset() + field.MemorySize()}, 30539);
  if (field.IsBlob()) {
    std::string bytes;
    if (!value.IsNull()) {
      if (field.StorageType() == TVRXBaseFieldType::Blob) {
        bytes = value.GetAsBlob();
      } else if (field.StorageType() == TVRXBaseFieldType::WideMemo &&
                 value.DataType() == TVRXBaseFieldType::WideMemo) {
        bytes.assign(static_cast<const char*>(value.Data()),
                     static_cast<size_t>(value.DataSize()));
      } else if (field.StorageType() == TVRXBaseFieldType::WideMemo) {
        // Wide memos are stored as UTF-16 units, low byte first: 'A' (0x0041) becomes the bytes
        // 0x41, 0x00.
        const std::u16string units = IsWideTextType(value.DataType())
                                         ? value.GetAsWideString()
                                         : Utf8ToUtf16(value.GetAsMemo());
        for (char16_t unit : units) {
          bytes += static_cast<char>(unit & 0xFF);
          bytes += static_cast<char>(unit >> 8);
        }
      } else {
        bytes = value.GetAsMemo();
      }
    }
    // A NULL value reaches here with empty bytes, so writing it empties the BLOB.
    if (!WriteBlobBytes(number, record, bytes))
      throw EVRXException("%s is not available in this engine yet",
                          {"Writing a BLOB or MEMO field"}, 30534);
    return;
  }
  if (value.IsNull()) {
    vrx::SetFieldValue(number, physicalFieldDefs, nullptr, record);
    return;
  }
  // The value is converted to the field's storage type and cut to its declared size.
  const TVRXConvertedValue converted = ConvertValueToLength(
      value.Data(), value.DataSize(), value.DataType(), field.StorageType(), field.Size());
  // The zero-filled buffer pads a shorter result: a 4-byte result in a 10-byte field leaves 6
  // trailing zeros, and a longer one is cut to 10.
  std::vector<uint8_t> bytes(static_cast<size_t>(field.MemorySize()), 0);
  std::memcpy(bytes.data(), converted.Data.get(),
              static_cast<size_t>(std::min(converted.Size, field.MemorySize())));
  // The bytes are already in the field's storage type: the widened forms
  // of the dataset's representation do not apply here.
  const bool empty = IsTextType(field.StorageType()) &&
                     (IsWideTextType(field.StorageType())
                          ? (bytes.size() < 2 || (bytes[0] | bytes[1]) == 0)
                          : bytes[0] == 0);
  // A text whose first character is zero counts as empty and sets NULL instead of storing an empty
  // string.
  if (empty) {
    vrx::SetFieldValue(number, physicalFieldDefs, nullptr, record);
    return;
  }
  std::memcpy(record.data() + field.MemoryOffset(), bytes.data(), bytes.size());
  // The null bit is cleared only after the bytes are in place.
  SetFieldNull(record, number, false);
}

void TVRXCursor::RestorePosition(const TVRXCursorPosition& position) {
  // Only restores the flags and record ID; the record buffer is not reread.
  atBOF = position.atBOF;
  atEOF = position.atEOF;
  currentRecordID = position.recordID;
}

// The keys are taken by value and moved in, so the cursor owns its own copies.
void TVRXCursor::SetRange(std::vector<uint8_t> startKey, std::vector<uint8_t> endKey,
                          bool endExclusive, bool startExclusive, int32_t endFieldCount,
                          int32_t startFieldCount) {
  rangeStartKey = std::move(startKey);
  rangeEndKey = std::move(endKey);
  rangeEndExclusive = endExclusive;
  rangeStartExclusive = startExclusive;
  rangeEndFieldCount = endFieldCount;
  rangeStartFieldCount = startFieldCount;
  InvalidateRecordBitmap();
}

void TVRXCursor::CancelRange() {
  rangeStartKey.clear();
  rangeEndKey.clear();
  rangeStartExclusive = rangeEndExclusive = false;
  rangeStartFieldCount = rangeEndFieldCount = 0;
  InvalidateRecordBitmap();
}

void TVRXCursor::SetExtraFilter(std::unique_ptr<TVRXExpression> expression) {
  // Bound before it replaces the old one: a name that does not resolve
  // leaves the cursor as it was.
  if (expression != nullptr) expression->BindToCursor(this);
  // The old wrapper is dropped before the old expression it was built over is destroyed by the
  // assignment below.
  extraFilterScan_.reset();
  extraFilter = std::move(expression);
  // Builds the wrapper for the new expression at once, or leaves none when the expression is
  // nullptr.
  WrapperOf(extraFilter.get(), extraFilterScan_);
  InvalidateRecordBitmap();
}

TVRXScanExpression* TVRXCursor::WrapperOf(TVRXExpression* expression,
                                          std::unique_ptr<TVRXCursorFilter>& wrapper) {
  if (expression == nullptr) {
    wrapper.reset();
    return nullptr;
  }
  // A wrapper is reused only while it wraps the same expression object; a replaced expression gets
  // a new wrapper.
  if (wrapper == nullptr || &wrapper->Expression() != expression)
    wrapper = std::make_unique<TVRXCursorFilter>(*expression, *this);
  return wrapper.get();
}

TVRXScanExpression* TVRXCursor::FilterExpression() { return WrapperOf(filter.get(), filterScan_); }

TVRXScanExpression* TVRXCursor::ExtraFilterExpression() {
  return WrapperOf(extraFilter.get(), extraFilterScan_);
}

bool TVRXCursor::FilterCallbackAccepts(std::span<const uint8_t> record) {
  // Without a callback every record passes.
  return !onFilterRecord || onFilterRecord(filterContext, record);
}

TVRXColumnLookup TVRXCursor::FindColumn(std::string_view, std::string_view field,
                                        TVRXExprColumn& column) const {
  // Physical names are tried first, so a physical field wins over an alias of the same text.
  int32_t physical = physicalFieldDefs.IndexOfName(field);
  if (physical < 0) {
    const int32_t visible = fieldDefs.IndexOfName(field);
    if (visible < 0 || static_cast<size_t>(visible) >= physicalOf_.size())
      return TVRXColumnLookup::NotFound;
    physical = physicalOf_[static_cast<size_t>(visible)];
  }
  const TVRXFieldDef& definition = physicalFieldDefs.Field(physical);
  column.number = physical;
  column.offset = definition.MemoryOffset();
  column.declaredType = definition.DeclaredType();
  column.storageType = definition.StorageType();
  column.size = definition.Size();
  return TVRXColumnLookup::Found;
}

void TVRXCursor::ReadColumn(const TVRXExprColumn& column, const void* record,
                            TVRXVariant& value) const {
  // GetFieldValue refuses a field number outside the physical fields.
  const size_t size = static_cast<size_t>(dataSize);
  std::span<const uint8_t> data;
  if (record != nullptr)
    data = {static_cast<const uint8_t*>(record), size};
  else if (recordBuffer.size() >= size)
    data = recordBuffer.first(size);
  else
    throw EVRXException("Pointer is nil", 30547);  // no record buffer to read
  // column.number is already physical (FindColumn), hence `physical` is true.
  GetFieldValue(value, column.number, true, data);
}

void TVRXCursor::SetProjection(const std::vector<std::string>& fieldNames,
                               const std::vector<std::string>& aliases) {
  if (fieldNames.size() != aliases.size())
    throw EVRXException("Error - different lists length. L1 = %d, L2 = %d",
                        {static_cast<int32_t>(fieldNames.size()),
                         static_cast<int32_t>(aliases.size())},
                        30548);
  if (fieldNames.empty())
    throw EVRXException("No fields were specified while setting projection", 30549);
  // The new field list and mapping are built aside and swapped in only when every name resolved,
  // so a failure leaves the old projection in place.
  TVRXFieldDefs visible;
  std::vector<int32_t> physicalOf;
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    const int32_t physical = physicalFieldDefs.IndexOfName(fieldNames[i]);
    if (physical < 0) throw EVRXException("Cannot find field %s", {fieldNames[i]}, 30550);
    std::unique_ptr<TVRXMetaObjectDef> copy = physicalFieldDefs.Field(physical).Clone();
    // An empty alias keeps the physical name, and that name is not renamed when it repeats.
    std::string name = aliases[i].empty() ? physicalFieldDefs.Field(physical).Name() : aliases[i];
    if (!aliases[i].empty()) {
      // One more try than there are names always finds a free one.
      for (size_t n = 1; visible.IndexOfName(name) >= 0 && n <= fieldNames.size() + 1; ++n)
        name = aliases[i] + "_" + std::to_string(n);
    }
    copy->SetName(name);
    visible.Insert(visible.Count(), std::move(copy));
    physicalOf.push_back(physical);
  }
  // Swap installs the new list; the old one is destroyed with `visible`.
  fieldDefs.Swap(visible);
  physicalOf_ = std::move(physicalOf);
  projectionSet = true;
  InvalidateRecordBitmap();
}

std::string TVRXCursor::LastResultMessage() const {
  // An OK result gives an empty message; any other code is turned into text together with
  // lastErrorText.
  return lastResult == crOk ? std::string() : EngineErrorText(lastResult, lastErrorText);
}

void TVRXCursor::InvalidateRecordBitmap() {
  if (recordBitmap != nullptr) recordBitmap->Reset();
}

void TVRXCursor::ComputeSizes() {
  const int32_t count = physicalFieldDefs.Count();
  // Sizes come from the last field's offset plus its size, so the fields must be laid out in
  // order.
  firstFieldOffset = count > 0 ? physicalFieldDefs.Field(0).MemoryOffset() : 0;
  const int64_t size =
      count > 0 ? int64_t{physicalFieldDefs.Field(count - 1).MemoryOffset()} +
                      physicalFieldDefs.Field(count - 1).MemorySize()
                : 0;
  // The limit leaves room for the record ID and flag byte, so recordBufferSize still fits in
  // int32_t.
  const int64_t limit = std::numeric_limits<int32_t>::max() - (kRecordIDSize + 1);
  if (size > limit)
    throw EVRXException("Record size %d exceeds the limit of %d bytes", {size, limit}, 30551);
  dataSize = static_cast<int32_t>(size);
  // With the last field at offset 20 and 8 bytes long, dataSize is 28, bookmarkEnd 34 with a
  // 6-byte ID, and recordBufferSize 35.
  bookmarkEnd = dataSize + kRecordIDSize;
  recordBufferSize = dataSize + kRecordIDSize + 1;
  // Comparisons cover the whole buffer, flag byte included.
  compareSize = recordBufferSize;
}

}  // namespace vrx
