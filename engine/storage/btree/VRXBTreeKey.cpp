/*
 * Implements the key layouts of the B-tree: record IDs as 6 stored bytes, record keys built part
 * by part from an index definition's fields, and the single-integer key of page entries. A record
 * key part is a null-flag byte followed by the field's data, and a text part longer than its
 * column limit is cut to that limit plus two zero bytes. Comparison walks the parts in order,
 * honouring descending and case-insensitive flags. A cut text part is compared through locale
 * cut-text ordering and may end as a tie for the caller to settle on full keys. FinishLayout must
 * run after the parts are filled so that offsets and sizes exist.
 */
#include "engine/storage/btree/VRXBTreeKey.h"

#include <cstring>
#include <string>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/metadata/VRXFieldDef.h"
#include "engine/storage/metadata/VRXIndexDef.h"
#include "engine/values/VRXTypesRoutines.h"
#include "platform/locale/Locale.h"

namespace vrx {

// The page number takes 4 bytes and the slot the next 2; LoadRecordID reads back the same layout.
void StoreRecordID(uint8_t* target, const TVRXRecordID& id) {
  bytes::StoreI32(target, id.PageNo);
  bytes::StoreU16(target + 4, id.Slot);
}

TVRXRecordID LoadRecordID(const uint8_t* source) {
  return {bytes::LoadI32(source), bytes::LoadU16(source + 4)};
}

// Page number decides first, then slot, e.g. (3,9) orders before (4,0).
int CompareRecordIDs(const TVRXRecordID& left, const TVRXRecordID& right) {
  if (left.PageNo != right.PageNo) return left.PageNo < right.PageNo ? -1 : 1;
  if (left.Slot != right.Slot) return left.Slot < right.Slot ? -1 : 1;
  return 0;
}

namespace {

// Whether the stored text of a truncated part may continue past the cut.
// A cut that would split a character zeroes its bytes, so a text ending up
// to one character short of the cut may also have been cut; deciding such
// a tie on the full values costs a record read and is never wrong.
bool ReachesCut(const uint8_t* data, int32_t storedSize, TVRXBaseFieldType type) {
  // Counts 2-byte units up to the first zero unit. With storedSize 10, a text of 4 units gives 8
  // >= 8 (may be cut), and a text of 3 units gives 6 >= 8 (not cut).
  if (IsWideTextType(type)) {
    int32_t units = 0;
    while (units * 2 + 1 < storedSize && bytes::LoadU16(data + units * 2) != 0) ++units;
    return units * 2 >= storedSize - 2;
  }
  const void* zero = std::memchr(data, 0, static_cast<size_t>(storedSize));
  const int32_t length =
      zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data) : storedSize;
  // Up to three bytes short still counts, since a split 4-byte UTF-8 character leaves at most
  // three zeroed bytes; with stored 20, length 17 counts as cut and length 16 does not.
  return length >= storedSize - 3;
}

// The order of two stored texts of a truncated part, either of which may
// have been cut (ReachesCut).
locale::CutOrder CompareCutParts(const uint8_t* l, bool lCut, const uint8_t* r, bool rCut,
                                 int32_t stored, const TVRXKeyPart& part) {
  if (IsWideTextType(part.Type)) {
    // Both sides copy all stored/2 units, trailing zero units included.
    std::u16string left(static_cast<size_t>(stored / 2), u'\0');
    std::u16string right(static_cast<size_t>(stored / 2), u'\0');
    for (int32_t i = 0; i < stored / 2; ++i) {
      left[static_cast<size_t>(i)] = static_cast<char16_t>(bytes::LoadU16(l + i * 2));
      right[static_cast<size_t>(i)] = static_cast<char16_t>(bytes::LoadU16(r + i * 2));
    }
    return locale::CompareCutText(std::u16string_view(left), lCut, std::u16string_view(right), rCut,
                                  part.CaseInsensitive);
  }
  return locale::CompareCutText(
      std::string_view(reinterpret_cast<const char*>(l), static_cast<size_t>(stored)), lCut,
      std::string_view(reinterpret_cast<const char*>(r), static_cast<size_t>(stored)), rCut,
      part.CaseInsensitive);
}

// Zeroes the bytes of a character the cut at `size` splits.
void CutAtCharacter(uint8_t* data, int32_t size, TVRXBaseFieldType type) {
  if (size <= 0) return;
  if (IsWideTextType(type)) {
    if (size >= 2) {
      const uint16_t last = bytes::LoadU16(data + size - 2);
      // A high surrogate as the last unit has lost its partner past the cut, so it is zeroed.
      if (last >= 0xD800 && last <= 0xDBFF) bytes::StoreU16(data + size - 2, 0);
    }
    return;
  }
  // A zero byte inside means the text ended before the cut, so no character was split.
  if (std::memchr(data, 0, static_cast<size_t>(size)) != nullptr) return;
  int32_t lead = size - 1;
  while (lead > 0 && lead > size - 4 && (data[lead] & 0xC0) == 0x80) --lead;
  const uint8_t b = data[lead];
  int32_t length = 1;
  // The lead byte's bit pattern gives the character length; any other byte keeps length 1 and is
  // never cleared.
  if ((b & 0xE0) == 0xC0)
    length = 2;
  else if ((b & 0xF0) == 0xE0)
    length = 3;
  else if ((b & 0xF8) == 0xF0)
    length = 4;
  // E.g. size 10 with a 3-byte lead at 8: 8+3 > 10, so bytes 8 and 9 are zeroed.
  if (lead + length > size) std::memset(data + lead, 0, static_cast<size_t>(size - lead));
}

}  // namespace

// Offsets follow part order, e.g. parts of sizes 5 and 9 get offsets 0 and 5 and a key size of 14.
// The number of parts in use is reset to all.
void TVRXBTreeKeyRef::FinishLayout(int32_t valueSize) {
  keySize_ = 0;
  fullKeySize_ = 0;
  hasTruncated_ = false;
  for (TVRXKeyPart& part : parts_) {
    part.Offset = keySize_;
    part.FullOffset = fullKeySize_;
    keySize_ += part.Size;
    fullKeySize_ += part.FullSize;
    if (part.TruncSize != 0) hasTruncated_ = true;
  }
  valueSize_ = valueSize;
  partsInUse_ = PartCount();
}

int TVRXBTreeKeyRef::CompareParts(const uint8_t* left, const uint8_t* right, bool full,
                                  bool& cutTie) const {
  cutTie = false;
  // A count of zero, a negative count or more than PartCount compares every part.
  const int32_t used = partsInUse_ <= 0 || partsInUse_ > PartCount() ? PartCount() : partsInUse_;
  for (int32_t i = 0; i < used; ++i) {
    const TVRXKeyPart& part = parts_[static_cast<size_t>(i)];
    const int32_t offset = full ? part.FullOffset : part.Offset;
    const uint8_t* l = left + offset;
    const uint8_t* r = right + offset;
    int order = 0;
    // The first byte is the null flag; parts without a flag hold data in the whole size, hence the
    // +1 below.
    int32_t dataSize = (full ? part.FullSize : part.Size) - 1;
    if (part.HasNullFlag) {
      const bool lNull = l[0] != 0;
      const bool rNull = r[0] != 0;
      ++l;
      ++r;
      if (lNull || rNull) {
        // A nonzero flag means null. Null orders before non-null ascending, and two nulls are
        // equal, so comparison moves on to the next part.
        order = lNull == rNull ? 0 : (lNull ? -1 : 1);
        if (part.Descending) order = -order;
        if (order != 0) return order;
        continue;
      }
    } else {
      dataSize += 1;
    }
    // Only short keys are cut; full keys hold the whole field, so CompareFullKeys never reports a
    // tie.
    if (!full && part.TruncSize != 0) {
      // Excludes the two trailing zero bytes from the cut comparison.
      const int32_t stored = dataSize - part.TruncSize;
      const bool lCut = ReachesCut(l, stored, part.Type);
      const bool rCut = ReachesCut(r, stored, part.Type);
      if (lCut || rCut) {
        // What was cut off may outweigh what the keys hold: only an order
        // that holds for every text the keys can stand for decides.
        const locale::CutOrder cut = CompareCutParts(l, lCut, r, rCut, stored, part);
        // Returns at once with order 0, leaving later parts unread, so the caller can decide on
        // full values.
        if (cut == locale::CutOrder::Unknown) {
          cutTie = true;
          return 0;
        }
        order = cut == locale::CutOrder::Less ? -1 : (cut == locale::CutOrder::Greater ? 1 : 0);
        if (part.Descending) order = -order;
        if (order != 0) return order;
        continue;
      }
    }
    // Uncut parts compare their whole data, trailing zero bytes included.
    order = vrx::CompareKeys(TVRXRawValue{l, dataSize, part.Type, false},
                             TVRXRawValue{r, dataSize, part.Type, false},
                             TVRXCompareOptions{part.CaseInsensitive, -1});
    if (part.Descending) order = -order;
    if (order != 0) return order;
  }
  return 0;
}

TVRXKeyCompare TVRXBTreeKeyRef::CompareKeys(const uint8_t* left, const uint8_t* right) const {
  TVRXKeyCompare result;
  result.Order = CompareParts(left, right, false, result.CutTie);
  return result;
}

int TVRXBTreeKeyRef::CompareFullKeys(const uint8_t* left, const uint8_t* right) const {
  bool cutTie = false;
  return CompareParts(left, right, true, cutTie);
}

// Clamps the count as CompareParts does and restores the saved count when the scope ends, so
// nested scopes unwind in reverse order.
TVRXPartsInUseScope::TVRXPartsInUseScope(TVRXBTreeKeyRef& keys, int32_t count)
    : keys_(keys), saved_(keys.PartsInUse()) {
  keys_.SetPartsInUse(count <= 0 || count > keys.PartCount() ? keys.PartCount() : count);
}

TVRXPartsInUseScope::~TVRXPartsInUseScope() { keys_.SetPartsInUse(saved_); }

TVRXRecordKeyRef::TVRXRecordKeyRef(const TVRXIndexDef& definition, const TVRXFieldDefs& fields) {
  recordSize_ = fields.MemoryRecordSize();
  nullBitmapSize_ = fields.NullBitmapSize();
  for (const TVRXIndexColumn& column : definition.Columns()) {
    const int32_t fieldNo = fields.IndexOfName(column.FieldName);
    // An index column naming no field of the table fails with 20043.
    if (fieldNo < 0)
      throw EVRXException("Cannot find index field '%s'", {column.FieldName}, 20043);
    const TVRXFieldDef& field = fields.Field(fieldNo);
    TVRXKeyPart part;
    part.FieldNo = fieldNo;
    part.FieldOffset = field.MemoryOffset();
    part.Type = field.StorageType();
    part.Descending = column.IsDescending();
    part.CaseInsensitive = column.IsCaseInsensitive();
    // The full size is one null-flag byte plus the field's memory size.
    part.FullSize = 1 + field.MemorySize();
    const int32_t limit = column.MaxIndexedSize;
    if (IsTextType(part.Type) && limit > 0 && field.MemorySize() > limit) {
      // Wide text is cut at a whole code unit.
      const int32_t stored = IsWideTextType(part.Type) ? (limit & ~1) : limit;
      part.TruncSize = 2;
      part.Size = 1 + stored + 2;
    } else {
      part.Size = part.FullSize;
    }
    parts_.push_back(part);
  }
  // Entries of a record index carry a record ID as their value.
  FinishLayout(kRecordIDSize);
}

void TVRXRecordKeyRef::BuildKey(std::span<const uint8_t> record, uint8_t* key) const {
  for (const TVRXKeyPart& part : parts_) {
    uint8_t* target = key + part.Offset;
    const int32_t dataSize = part.Size - 1;
    // Data bytes are zeroed first, so null parts, padding and the trailing bytes are all zero and
    // equal keys are equal byte for byte.
    std::memset(target + 1, 0, static_cast<size_t>(dataSize));
    if (FieldIsNull(record, part.FieldNo)) {
      target[0] = 1;
      continue;
    }
    target[0] = 0;
    const int32_t stored = dataSize - part.TruncSize;
    std::memcpy(target + 1, record.data() + part.FieldOffset, static_cast<size_t>(stored));
    // The copy is cut at the limit, and a character split by the cut is then zeroed.
    if (part.TruncSize != 0) CutAtCharacter(target + 1, stored, part.Type);
  }
}

void TVRXRecordKeyRef::BuildFullKey(std::span<const uint8_t> record, uint8_t* fullKey) const {
  for (const TVRXKeyPart& part : parts_) {
    uint8_t* target = fullKey + part.FullOffset;
    const int32_t dataSize = part.FullSize - 1;
    if (FieldIsNull(record, part.FieldNo)) {
      target[0] = 1;
      std::memset(target + 1, 0, static_cast<size_t>(dataSize));
      continue;
    }
    target[0] = 0;
    // The full key copies the whole field, so it can settle what a cut key leaves undecided.
    std::memcpy(target + 1, record.data() + part.FieldOffset, static_cast<size_t>(dataSize));
  }
}

// Builds both records' full keys and compares them over the parts currently in use.
int TVRXRecordKeyRef::CompareRecords(std::span<const uint8_t> left,
                                     std::span<const uint8_t> right) const {
  // Scratch keys of this thread: comparing allocates nothing once warm.
  thread_local std::vector<uint8_t> l;
  thread_local std::vector<uint8_t> r;
  // Each thread reuses its own buffers, resized to the full key size on every call.
  l.resize(static_cast<size_t>(fullKeySize_));
  r.resize(static_cast<size_t>(fullKeySize_));
  BuildFullKey(left, l.data());
  BuildFullKey(right, r.data());
  return CompareFullKeys(l.data(), r.data());
}

// A page key is one integer part without a null flag, and its entries carry a page amount as their
// value.
TVRXPageKeyRef::TVRXPageKeyRef() {
  TVRXKeyPart part;
  part.Size = kPageKeySize;
  part.FullSize = kPageKeySize;
  part.Type = TVRXBaseFieldType::Integer;
  part.HasNullFlag = false;
  parts_.push_back(part);
  FinishLayout(kPageAmountSize);
}

TVRXKeyCompare TVRXPageKeyRef::CompareKeys(const uint8_t* left, const uint8_t* right) const {
  return {CompareFullKeys(left, right), false};
}

// Reads both keys as signed 32-bit integers.
int TVRXPageKeyRef::CompareFullKeys(const uint8_t* left, const uint8_t* right) const {
  const int32_t l = bytes::LoadI32(left);
  const int32_t r = bytes::LoadI32(right);
  return l < r ? -1 : (l > r ? 1 : 0);
}

// Only the first Depth levels are copied; deeper levels keep their old contents.
void TVRXKeyPath::CopyFrom(const TVRXKeyPath& other) {
  Depth = other.Depth;
  CurrentLevel = other.CurrentLevel;
  for (int32_t i = 0; i < other.Depth; ++i)
    Levels[static_cast<size_t>(i)] = other.Levels[static_cast<size_t>(i)];
}

// Reads the entry indexes as a mixed-radix fraction from the last level up. With depth 2, level 0
// at entry 1 of 4 and level 1 at entry 2 of 10 give 12/40 = 0.3.
double TVRXKeyPath::RelativePosition() const {
  int64_t numerator = 0;
  int64_t denominator = 1;
  for (int32_t l = Depth - 1; l >= 0; --l) {
    const TVRXKeyPathLevel& level = Levels[static_cast<size_t>(l)];
    numerator += static_cast<int64_t>(level.EntryIndex) * denominator;
    denominator *= level.EntryCount > 0 ? level.EntryCount : 1;
  }
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Both paths must share depth (else 20051) and the same page at each level down to the first
// differing entry index (else 20052); that index decides.
int CompareKeyPaths(const TVRXKeyPath& left, const TVRXKeyPath& right) {
  if (left.Depth != right.Depth) throw EVRXException("Invalid index key path", 20051);
  for (int32_t l = 0; l < left.Depth; ++l) {
    const TVRXKeyPathLevel& a = left.Levels[static_cast<size_t>(l)];
    const TVRXKeyPathLevel& b = right.Levels[static_cast<size_t>(l)];
    if (a.PageNo != b.PageNo) throw EVRXException("Invalid index key path", 20052);
    if (a.EntryIndex != b.EntryIndex) return a.EntryIndex < b.EntryIndex ? -1 : 1;
  }
  return 0;
}

}  // namespace vrx
