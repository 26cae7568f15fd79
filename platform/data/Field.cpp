/*
 * Implements the column descriptions and the field objects of the dataset framework. TFieldDefs
 * and TIndexDefs are plain vectors searched linearly by name, and TIndexDefs can also choose an
 * index whose fields match a requested list. A TField never holds a record value itself. Reads go
 * Value, then GetData through its TDataSet, then DecodeBuffer into a TValue; writes go SetValue,
 * then EncodeValue, then SetData, and BLOB types go to the dataset's blob calls instead. The
 * anonymous helpers convert day numbers and times to text and back, and convert UTF-8 to and from
 * the 16-bit units of wide string buffers.
 */
#include "platform/data/Field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/data/DataSet.h"

namespace vrx::data {

// --- definitions ------------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
  // The number is taken before the item is added, so the first definition gets 1 and fieldNo stays
  // 1-based. The returned reference points into the vector, so a later Add that reallocates it
  // invalidates the reference.
  items_.emplace_back(name, type, size, required, Count() + 1);
  return items_.back();
}

// Linear search with SameName. The first match wins when two definitions share a name, and -1
// means none.
int32_t TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameName(items_[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

// The pointer refers into items_ and stays valid only until the list next changes.
const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  const int32_t i = IndexOf(name);
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

// Only name, fields and options are set; descFields and caseInsFields stay empty. A duplicate name
// is accepted, and IndexOf and Find then return the earlier entry.
TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, uint8_t options) {
  TIndexDef def;
  def.name = name;
  def.fields = fields;
  def.options = options;
  items_.push_back(std::move(def));
  return items_.back();
}

int32_t TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameName(items_[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

const TIndexDef* TIndexDefs::Find(std::string_view name) const {
  const int32_t i = IndexOf(name);
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

const TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields,
                                               bool caseInsensitive) const {
  // An empty field list never matches any index.
  const std::vector<std::string> wanted = SplitFieldNames(fields, true);
  if (wanted.empty()) return nullptr;
  // An index on exactly these fields first, then one that starts with them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const TIndexDef& index : items_) {
      // Expression indexes are skipped. A case-insensitive request accepts only indexes flagged
      // ixCaseInsensitive, while a case-sensitive request accepts both kinds.
      if ((index.options & ixExpression) != 0) continue;
      if (caseInsensitive && (index.options & ixCaseInsensitive) == 0) continue;
      const std::vector<std::string> own = SplitFieldNames(index.fields, true);
      // Pass 0 needs the same field count, and pass 1 also accepts longer lists. Example: wanted
      // "A;B" and an index on "A;B;C" fail pass 0 and match on pass 1, unless an index on exactly
      // "A;B" was found first.
      if (own.size() < wanted.size() || (pass == 0 && own.size() != wanted.size())) continue;
      bool match = true;
      // Fields are compared in order, so "B;A" does not match an index on "A;B".
      for (size_t i = 0; i < wanted.size() && match; ++i) match = SameName(own[i], wanted[i]);
      if (match) return &index;
    }
  }
  return nullptr;
}

// --- fields -----------------------------------------------------------------------------------

namespace {

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day is the last day of the year and January and
  // February belong to the previous year. An era is a 400-year cycle of 146097 days, and the
  // adjusted division floors the era for negative years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Inverse of DaysFromCivil. It shifts to the March-based count, splits off the 400-year era and
  // the day within it, and recovers year, day of year and month; January and February then move
  // into the next civil year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Day number 1 is 1 January of year 1.
constexpr int64_t kUnixDayNumber = 719163;

std::string DateText(int32_t dayNumber) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  // Day numbers are first turned into days since 1970. Example: kDateDelta 693594 gives 693594 -
  // 719163 = -25569, which CivilFromDays turns into 1899-12-30.
  CivilFromDays(int64_t{dayNumber} - kUnixDayNumber, y, m, d);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buffer;
}

std::string TimeText(int32_t ms) {
  char buffer[32];
  // Example: 45296000 ms gives 12 hours, 754 % 60 = 34 minutes and 45296 % 60 = 56 seconds, so
  // "12:34:56".
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60);
  return buffer;
}

// "YYYY-MM-DD", "HH:MM[:SS]" or both separated by a blank; false when the
// text is none of these.
bool ParseDateTime(const std::string& text, bool wantDate, bool wantTime, int32_t& day,
                   int32_t& ms) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  day = 0;
  ms = 0;
  const char* p = text.c_str();
  if (wantDate) {
    // When the text has no date but a time is also wanted, parsing restarts at the beginning for a
    // time-only text. When only a date is wanted, it fails.
    if (std::sscanf(p, "%d-%d-%d%n", &y, &mo, &d, &n) != 3) {
      if (!wantTime) return false;
      n = 0;
    } else {
      // Month 1 to 12, day 1 to 31 and year 1 to 9999 are accepted. The date becomes a day number
      // counted from 1 January of year 1.
      if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1 || y > 9999) return false;
      day = static_cast<int32_t>(DaysFromCivil(y, static_cast<unsigned>(mo),
                                               static_cast<unsigned>(d)) +
                                 kUnixDayNumber);
      p += n;
      while (*p == ' ') ++p;
      // A date with nothing after it succeeds even when a time is wanted, and ms stays 0
      // (midnight).
      if (*p == 0) return true;
      if (!wantTime) return false;
    }
  }
  if (!wantTime) return false;
  n = 0;
  // The first %n records the end of the minutes, and the second overwrites it if seconds follow.
  // Example: "12:34" gives got 2 and n 5, and "12:34:56" gives got 3 and n 8. Any trailing
  // character leaves p[n] non-zero and fails.
  const int got = std::sscanf(p, "%d:%d%n:%d%n", &h, &mi, &n, &s, &n);
  if (got < 2 || p[n] != 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  // Example: 12:34:56 gives ((12 * 60 + 34) * 60 + 56) * 1000 = 45296000.
  ms = ((h * 60 + mi) * 60 + s) * 1000;
  return true;
}

template <typename T>
T Load(const void* p) {
  T v;
  // memcpy reads the value from a byte buffer that may be unaligned for T.
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(std::vector<uint8_t>& out, T v) {
  // Replaces any earlier content with exactly sizeof(T) bytes.
  out.resize(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
}

// The longest prefix of `text` of at most `size` bytes that does not split a
// UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t size) {
  if (text.size() <= size) return text;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) at the cut. Example: "aé" is 61 C3 A9;
  // size 2 lands on A9, so the cut moves to 1 and "a" is returned.
  size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    // The lead byte picks a sequence length, checked against the bytes that remain. A byte below
    // 0xC0 is copied as a code point of its own value.
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    }
    i += len;
    // Code points above U+FFFF become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
    // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string ToUtf8(const char16_t* s) {
  std::string out;
  // Reading stops at the first zero unit, so the caller must pass a terminated array.
  for (size_t i = 0; s[i] != 0; ++i) {
    uint32_t cp = s[i];
    // A high surrogate followed by a low one is joined into one code point, and both units are
    // consumed. An unpaired surrogate is encoded as it stands.
    if (cp >= 0xD800 && cp < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

TField::TField(TFieldType type, std::string name, int32_t size, TFieldKind kind)
    : fieldName_(std::move(name)), dataType_(type), size_(size), fieldKind_(kind) {
  // A size of 0 takes a default: 38 characters for a GUID and 20 for the string types. Other types
  // keep 0.
  if (type == TFieldType::ftGuid && size_ == 0) size_ = 38;
  if ((type == TFieldType::ftString || type == TFieldType::ftFixedChar ||
       type == TFieldType::ftWideString) &&
      size_ == 0)
    size_ = 20;
}

TField::~TField() = default;

int32_t TField::Index() const {
  // Searches the dataset's fields for this object's address. Returns -1 when the field is unbound
  // or not among them.
  if (dataSet_ == nullptr) return -1;
  for (int32_t i = 0; i < dataSet_->FieldCount(); ++i)
    if (&dataSet_->Fields(i) == this) return i;
  return -1;
}

int32_t TField::DisplayWidth() const {
  // A width set through SetDisplayWidth wins. Otherwise a per-type character count is used, and
  // the string types show their size.
  if (displayWidth_ > 0) return displayWidth_;
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      return size_;
    case TFieldType::ftBoolean:
      return 5;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
      return 6;
    case TFieldType::ftDate:
      return 10;
    case TFieldType::ftTime:
      return 8;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return 19;
    case TFieldType::ftLargeint:
      return 15;
    default:
      return 10;
  }
}

int32_t TField::DataSize() const {
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid:
      // One extra byte holds the terminating zero. Wide strings need one extra 16-bit unit, so
      // Size 20 takes 42 bytes.
      return size_ + 1;
    case TFieldType::ftWideString:
      return (size_ + 1) * 2;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 4;
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return 8;
    case TFieldType::ftBytes:
      return size_;
    case TFieldType::ftVarBytes:
      // Two bytes of uint16 length come before the data. BLOB and unlisted types report 0 because
      // they have no field buffer.
      return size_ + 2;
    default:
      return 0;
  }
}

bool TField::GetData(void* buffer) const {
  // A field not attached to a dataset reports an error through DatabaseErrorFmt before the dataset
  // is used.
  if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {fieldName_});
  // GetData is const, but the dataset takes a non-const field, hence the cast.
  return dataSet_->GetFieldData(const_cast<TField&>(*this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {fieldName_});
  dataSet_->SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!onValidate) return;
  // The handler reads the new value through the field: it is stored in a
  // new-value state only for the time of the call.
  (void)buffer;
  onValidate(*this);
}

bool TField::IsNull() const {
  if (IsBlob()) return Value().IsNull();
  // BLOBs have no field buffer, so they are tested through their value. The buffer is at least one
  // byte, so data() points to storage even when DataSize is 0.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(DataSize(), 1)));
  return !GetData(buffer.data());
}

TValue TField::DecodeBuffer(const void* p) const {
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid: {
      const auto* text = static_cast<const char*>(p);
      // The length is bounded by Size + 1, so reading stops there even if the buffer holds no
      // zero.
      return TValue::String(std::string(text, strnlen(text, static_cast<size_t>(size_) + 1)));
    }
    case TFieldType::ftWideString: {
      const size_t units = size_ > 0 ? static_cast<size_t>(size_) : 0;
      // The units are copied into a zero-filled array one unit longer, so ToUtf8 finds a
      // terminator even when all Size units are used.
      std::vector<char16_t> copy(units + 1, 0);
      if (units > 0) std::memcpy(copy.data(), p, units * 2);
      return TValue::String(ToUtf8(copy.data()));
    }
    case TFieldType::ftSmallint:
      return TValue::Integer(Load<int16_t>(p));
    case TFieldType::ftWord:
      return TValue::Integer(Load<uint16_t>(p));
    case TFieldType::ftBoolean:
      return TValue::Boolean(Load<uint16_t>(p) != 0);
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return TValue::Integer(Load<int32_t>(p));
    case TFieldType::ftLargeint:
      return TValue::Integer(Load<int64_t>(p));
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return TValue::Float(Load<double>(p));
    case TFieldType::ftDate:
      // Day numbers are moved to the DateTime origin. Example: 693595 becomes 1.0 (31 December
      // 1899).
      return TValue::DateTime(static_cast<double>(Load<int32_t>(p) - kDateDelta));
    case TFieldType::ftTime:
      // Milliseconds become a fraction of a day: 43200000 gives 0.5.
      return TValue::DateTime(static_cast<double>(Load<int32_t>(p)) / kMSecsPerDay);
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      // Example: 693595 * 86400000 + 43200000 divided by 86400000 is 693595.5, and minus 693594
      // gives 1.5.
      return TValue::DateTime(Load<double>(p) / kMSecsPerDay - kDateDelta);
    case TFieldType::ftBytes:
      return TValue::String(std::string(static_cast<const char*>(p), static_cast<size_t>(size_)));
    case TFieldType::ftVarBytes: {
      // The stored length is clamped to Size, so a larger prefix still reads only the buffer's
      // data bytes.
      const uint16_t length = std::min<uint16_t>(Load<uint16_t>(p), static_cast<uint16_t>(size_));
      return TValue::String(std::string(static_cast<const char*>(p) + 2, length));
    }
    default:
      return TValue::Null();
  }
}

std::vector<uint8_t> TField::EncodeValue(const TValue& value) const {
  std::vector<uint8_t> out;
  // Rejects integers outside the column type's range. Example: 40000 for ftSmallint reports an
  // error quoting the range -32768 to 32767.
  const auto checkRange = [&](int64_t v, int64_t low, int64_t high) {
    if (v < low || v > high)
      DatabaseErrorFmt("%s is not a valid value for field '%s'. The allowed range is %d to %d",
                       {std::to_string(v), fieldName_, std::to_string(low), std::to_string(high)});
    return v;
  };
  const auto dateParts = [&](bool wantDate, bool wantTime, int32_t& day, int32_t& ms) {
    // String values are parsed as ISO date and time text. Every other kind is read as a DateTime
    // double.
    if (value.GetKind() == TValue::Kind::String) {
      if (!ParseDateTime(value.AsString(), wantDate, wantTime, day, ms))
        DatabaseErrorFmt("'%s' is not a valid date and time", {value.AsString()});
      return;
    }
    const double v = value.AsFloat();
    const double days = std::floor(v);
    day = static_cast<int32_t>(days) + kDateDelta;
    // The fraction is rounded to whole milliseconds. Example: 1.5 gives day 693595 and ms
    // 43200000. A fraction that rounds to 86400000 carries into the next day with ms 0.
    ms = static_cast<int32_t>(std::llround((v - days) * kMSecsPerDay));
    if (ms >= kMSecsPerDay) {
      ms -= kMSecsPerDay;
      ++day;
    }
  };
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid: {
      // Text longer than Size bytes is cut at a character boundary, then zero-padded to Size + 1
      // bytes so the buffer always ends in a zero.
      const std::string text = CutUtf8(value.AsString(), static_cast<size_t>(size_));
      out.assign(static_cast<size_t>(size_) + 1, 0);
      std::memcpy(out.data(), text.data(), text.size());
      return out;
    }
    case TFieldType::ftWideString: {
      std::u16string text = ToUtf16(value.AsString());
      // This limit counts 16-bit units, not characters.
      if (text.size() > static_cast<size_t>(size_)) text.resize(static_cast<size_t>(size_));
      out.assign(static_cast<size_t>(size_ + 1) * 2, 0);
      std::memcpy(out.data(), text.data(), text.size() * 2);
      return out;
    }
    case TFieldType::ftSmallint:
      // Integers are range-checked before narrowing, so an out-of-range value reports an error
      // instead of wrapping.
      Store(out, static_cast<int16_t>(checkRange(value.AsInteger(), -32768, 32767)));
      return out;
    case TFieldType::ftWord:
      Store(out, static_cast<uint16_t>(checkRange(value.AsInteger(), 0, 65535)));
      return out;
    case TFieldType::ftBoolean:
      Store(out, static_cast<uint16_t>(value.AsBoolean() ? 1 : 0));
      return out;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      Store(out, static_cast<int32_t>(checkRange(value.AsInteger(),
                                                 std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max())));
      return out;
    case TFieldType::ftLargeint:
      Store(out, value.AsInteger());
      return out;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      Store(out, value.AsFloat());
      return out;
    case TFieldType::ftDate: {
      int32_t day = 0, ms = 0;
      // Each date and time type asks dateParts for only its parts: ftDate a date, ftTime a time,
      // ftDateTime and ftTimeStamp both.
      dateParts(true, false, day, ms);
      Store(out, day);
      return out;
    }
    case TFieldType::ftTime: {
      int32_t day = 0, ms = 0;
      dateParts(false, true, day, ms);
      Store(out, ms);
      return out;
    }
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: {
      int32_t day = 0, ms = 0;
      dateParts(true, true, day, ms);
      // Example: day 693595 and ms 43200000 store 693595 * 86400000 + 43200000 as a double.
      Store(out, static_cast<double>(day) * kMSecsPerDay + ms);
      return out;
    }
    case TFieldType::ftBytes: {
      const std::string bytes = value.AsString();
      out.assign(static_cast<size_t>(size_), 0);
      // Shorter input is zero-padded and longer input truncated to exactly Size bytes.
      std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
      return out;
    }
    case TFieldType::ftVarBytes: {
      const std::string bytes = value.AsString();
      const auto length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), static_cast<size_t>(size_)));
      // The buffer always holds Size data bytes after the length, and bytes past the length stay
      // zero.
      out.assign(static_cast<size_t>(size_) + 2, 0);
      std::memcpy(out.data(), &length, 2);
      std::memcpy(out.data() + 2, bytes.data(), length);
      return out;
    }
    default:
      // Types without a buffer layout, BLOBs included, reach this error.
      DatabaseErrorFmt("Cannot access field '%s' as type %s",
                       {fieldName_, std::string(FieldTypeName(dataType_))});
  }
}

TValue TField::Value() const {
  // BLOB values are read and written only through the dataset's blob calls, never through a field
  // buffer.
  if (IsBlob()) {
    if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {fieldName_});
    return dataSet_->GetBlobValue(const_cast<TField&>(*this));
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(DataSize(), 1)));
  // A false GetData means the field is NULL.
  if (!GetData(buffer.data())) return TValue::Null();
  return DecodeBuffer(buffer.data());
}

void TField::SetValue(const TValue& value) {
  if (IsBlob()) {
    if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {fieldName_});
    dataSet_->SetBlobValue(*this, value);
    return;
  }
  // A null value or an empty string stores NULL. For ftBytes and ftVarBytes an empty string is
  // encoded instead, giving zero bytes or a zero length.
  if (value.IsNull() ||
      (value.GetKind() == TValue::Kind::String && value.AsString().empty() &&
       dataType_ != TFieldType::ftBytes && dataType_ != TFieldType::ftVarBytes)) {
    SetData(nullptr);
    return;
  }
  // Encoding comes first, so range and format checks run before anything reaches the dataset.
  const std::vector<uint8_t> buffer = EncodeValue(value);
  SetData(buffer.data());
}

std::string TField::AsString() const {
  const TValue v = Value();
  if (v.IsNull()) return "";
  // Date and time values are formatted from the raw buffer as ISO text rather than from the TValue
  // double, so no rounding of a day fraction is involved.
  if (v.GetKind() == TValue::Kind::DateTime) {
    std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()));
    GetData(buffer.data());
    switch (dataType_) {
      case TFieldType::ftDate:
        return DateText(Load<int32_t>(buffer.data()));
      case TFieldType::ftTime:
        return TimeText(Load<int32_t>(buffer.data()));
      default: {
        // Example: the milliseconds of day 693595 at noon split into day 693595, giving
        // "1899-12-31", and 43200000 ms, giving "12:00:00".
        const auto total = static_cast<int64_t>(Load<double>(buffer.data()));
        return DateText(static_cast<int32_t>(total / kMSecsPerDay)) + " " +
               TimeText(static_cast<int32_t>(total % kMSecsPerDay));
      }
    }
  }
  return v.AsString();
}

void TField::SetAsString(const std::string& text) { SetValue(TValue::String(text)); }
int64_t TField::AsInteger() const { return Value().AsInteger(); }
void TField::SetAsInteger(int64_t value) { SetValue(TValue::Integer(value)); }
double TField::AsFloat() const { return Value().AsFloat(); }
void TField::SetAsFloat(double value) { SetValue(TValue::Float(value)); }
bool TField::AsBoolean() const { return Value().AsBoolean(); }
void TField::SetAsBoolean(bool value) { SetValue(TValue::Boolean(value)); }
double TField::AsDateTime() const { return Value().AsFloat(); }
void TField::SetAsDateTime(double value) { SetValue(TValue::DateTime(value)); }

bool TField::CanModify() const {
  // All three conditions must hold, so an unbound field can never be modified.
  return !readOnly_ && dataSet_ != nullptr && dataSet_->CanModify();
}

std::unique_ptr<TField> CreateFieldForType(TFieldType type, const std::string& name,
                                           int32_t size) {
  // Each listed type and each BLOB type gets a plain TField of that data type. Any other type
  // gives nullptr.
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return std::make_unique<TField>(type, name, size);
    default:
      if (IsBlobFieldType(type)) return std::make_unique<TField>(type, name, size);
      return nullptr;
  }
}

}  // namespace vrx::data
