/*
 * Converts a field value held as raw bytes from one base type to another and returns a newly
 * allocated buffer holding the result. ConvertValue checks the type pair with CanConvert, rejects
 * null data and checks the size with CheckValueSize. It then either copies bytes of the same type
 * or wraps them in a Source and passes them to the converter for the target's group. Text is read
 * through AnsiTextOf and WideTextOf and written through MakeTextBuffer, which re-encodes between
 * UTF-8 and UTF-16 as the target needs. Number texts are parsed and printed here using the
 * locale's decimal separator, and ConvertValueToLength shortens text results without splitting a
 * character.
 */
#include "engine/values/VRXConverts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/values/VRXDateFormat.h"
#include "engine/values/VRXStrUtils.h"
#include "engine/values/VRXValueBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/base/VRXMemory.h"
#include "platform/locale/Locale.h"

namespace vrx {

namespace {

using B = TVRXBaseFieldType;

// Puts both base type names into the message and never returns, so a switch default that calls it
// needs no break and no value.
[[noreturn]] void ThrowCannotCast(B from, B to, int32_t code) {
  throw EVRXException("Cannot cast from '%s' to '%s'", {BaseTypeName(from), BaseTypeName(to)},
                      code);
}

// Groups of the conversion table.
enum class Group { Text, Memo, Number, Date, Logical, Currency, Blob, None };

// The tests run in this order, so a type in more than one test takes the first group. Types
// matched by none of them fall into None, which CanConvert refuses except for a same-type copy.
Group GroupOf(B type) {
  if (IsTextType(type)) return Group::Text;
  if (type == B::Memo) return Group::Memo;
  if (IsIntegerType(type) || IsFloatType(type)) return Group::Number;
  if (IsDateTimeType(type)) return Group::Date;
  if (type == B::Logical) return Group::Logical;
  if (type == B::Currency) return Group::Currency;
  if (type == B::Blob) return Group::Blob;
  return Group::None;
}

// ---- source values ----

// A source value read once, in the widest form its group needs.
struct Source {
  // The base type whose layout the bytes follow; it picks the loader each converter uses.
  B type;
  // Record bytes with no alignment promised, so every read goes through the bytes loaders.
  const unsigned char* data;
  // Byte count as passed to ConvertValue, already accepted by CheckValueSize for the source type.
  int32_t size;
};

// Widens any integer type to int64, and FloatOf widens any number or currency to long double; call
// each only for types its loader accepts.
int64_t IntegerOf(const Source& s) { return bytes::LoadIntegerOf(s.type, s.data); }
long double FloatOf(const Source& s) { return bytes::LoadNumberOf(s.type, s.data); }

// A view into the record bytes, valid only while they live; Memo and Blob keep every byte, other
// types end at the first zero byte.
std::string_view AnsiOf(const Source& s) { return AnsiTextOf(s.data, s.size, s.type); }
std::u16string WideOf(const Source& s) { return WideTextOf(s.data, s.size); }

// Text of any ANSI or wide text source as UTF-8.
std::string Utf8Of(const Source& s) {
  // Wide text is re-encoded to UTF-8, while ANSI bytes are copied as they stand, with no
  // re-encoding.
  if (IsWideTextType(s.type)) return Utf16ToUtf8(WideOf(s));
  return std::string(AnsiOf(s));
}

// ---- targets ----

TVRXConvertedValue FixedBuffer(B to) {
  // Used only for fixed-size targets (integer, float, currency, date-time, logical), where the
  // size follows from the type alone.
  const int32_t size = StorageSize(to, 0);
  return {AllocValueBuffer(size), size};
}

}  // namespace

// LargeInt takes any int64, unsigned types reject negatives, and a non-integer target gives false,
// so ToInteger throws for it. For example, 300 fits SmallInt but neither ShortInt nor Byte.
bool IntegerFitsType(TVRXBaseFieldType to, int64_t v) {
  switch (to) {
    case B::ShortInt:
      return v >= INT8_MIN && v <= INT8_MAX;
    case B::SmallInt:
      return v >= INT16_MIN && v <= INT16_MAX;
    case B::Integer:
      return v >= INT32_MIN && v <= INT32_MAX;
    case B::LargeInt:
      return true;
    case B::Byte:
      return v >= 0 && v <= UINT8_MAX;
    case B::Word:
      return v >= 0 && v <= UINT16_MAX;
    case B::Cardinal:
      return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX);
    default:
      return false;
  }
}

namespace {

// Signed and unsigned types of one width share a store because the value was range-checked first;
// -1 as ShortInt is stored as the byte 0xFF. The default covers LargeInt.
void StoreInteger(void* p, B to, int64_t v) {
  switch (to) {
    case B::ShortInt:
    case B::Byte:
      bytes::StoreU8(p, static_cast<uint8_t>(v));
      break;
    case B::SmallInt:
    case B::Word:
      bytes::StoreU16(p, static_cast<uint16_t>(v));
      break;
    case B::Integer:
    case B::Cardinal:
      bytes::StoreU32(p, static_cast<uint32_t>(v));
      break;
    default:
      bytes::StoreU64(p, static_cast<uint64_t>(v));
      break;
  }
}

// A floating number truncated toward zero as a 64-bit integer.
bool TruncToInt64(long double v, int64_t& out) {
  // NaN fails at once. Infinities and values past ±2^63 fail the bound check, and -2^63 itself is
  // kept because it is exactly INT64_MIN. For example, 3.9 gives 3 and -3.9 gives -3.
  if (std::isnan(v)) return false;
  const long double t = std::trunc(v);
  if (t < -0x1p63L || t >= 0x1p63L) return false;
  out = static_cast<int64_t>(t);
  return true;
}

// Day numbers and millisecond times are stored in 32 bits, so a wider integer must fit here before
// it is cast.
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// ---- conversions by target group ----

TVRXConvertedValue ToText(const Source& s, B to) {
  // Text and memo sources keep their own encoding, and MakeTextBuffer re-encodes to the width the
  // target needs.
  if (IsTextType(s.type) || s.type == B::Memo) {
    if (IsWideTextType(s.type)) return MakeTextBuffer(WideOf(s), to);
    return MakeTextBuffer(AnsiOf(s), to);
  }
  std::string text;
  switch (GroupOf(s.type)) {
    case Group::Number:
      // Integers print exactly; floats go through FloatToText with its default digits and the
      // locale separator.
      text = IsIntegerType(s.type) ? std::to_string(IntegerOf(s)) : FloatToText(FloatOf(s));
      break;
    case Group::Currency:
      text = CurrencyToText(bytes::LoadDouble(s.data));
      break;
    case Group::Logical:
      // ToLogical reads these words back in any case.
      text = bytes::LoadLogical(s.data) ? "True" : "False";
      break;
    case Group::Date: {
      TVRXDateTimeValue v;
      // A DATE gets time 0 and a TIME gets EmptyDate, so the range check below sees one shape for
      // all three types.
      if (s.type == B::DateTime)
        v = bytes::LoadDateTime(s.data);
      else if (s.type == B::Date)
        v = {bytes::LoadI32(s.data), 0};
      else
        v = {EmptyDate, bytes::LoadI32(s.data)};
      // A time outside the day has no text form.
      if (v.Time < 0 || v.Time >= kMillisecondsPerDay) ThrowCannotCast(s.type, to, 30051);
      // The formatter follows the source type, so a DATE never prints a time part.
      if (s.type == B::Date)
        text = DateToText(v.Date);
      else if (s.type == B::Time)
        text = TimeToText(v.Time);
      else
        text = DateTimeToText(v.Date, v.Time);
      break;
    }
    default:
      // Blob and None sources have no text form here.
      ThrowCannotCast(s.type, to, 30052);
  }
  return MakeTextBuffer(text, to);
}

// Every source group is first brought to one int64, and the target's range is checked once at the
// end.
TVRXConvertedValue ToInteger(const Source& s, B to) {
  int64_t v = 0;
  switch (GroupOf(s.type)) {
    case Group::Text:
    case Group::Memo:
      // Wide text becomes UTF-8 first because TextToInteger scans bytes.
      if (!TextToInteger(IsWideTextType(s.type) ? Utf8Of(s) : std::string(AnsiOf(s)), v))
        ThrowCannotCast(s.type, to, 30051);
      break;
    case Group::Number:
      // Float sources are truncated toward zero, so 2.7 gives 2; NaN and out-of-range values
      // throw.
      if (IsIntegerType(s.type))
        v = IntegerOf(s);
      else if (!TruncToInt64(FloatOf(s), v))
        ThrowCannotCast(s.type, to, 30051);
      break;
    case Group::Currency:
      // Currency is truncated the same way, so 12.99 gives 12.
      if (!TruncToInt64(bytes::LoadDouble(s.data), v)) ThrowCannotCast(s.type, to, 30051);
      break;
    case Group::Date:
      v = bytes::LoadI32(s.data);  // DATE and DATETIME: the day number; TIME: milliseconds
      break;
    case Group::Logical:
      v = bytes::LoadLogical(s.data) ? 1 : 0;
      break;
    default:
      ThrowCannotCast(s.type, to, 30052);
  }
  // For example, a SmallInt 300 converted to Byte throws here rather than wrapping.
  if (!IntegerFitsType(to, v)) ThrowCannotCast(s.type, to, 30051);
  TVRXConvertedValue out = FixedBuffer(to);
  StoreInteger(out.Data.get(), to, v);
  return out;
}

// The number a date-time source stands for (DATE: day number, TIME:
// milliseconds, DATETIME: day number plus the day fraction, 0 for no date).
long double NumberOfDate(const Source& s) {
  // DATE and TIME are single 32-bit values, taken as they are.
  if (s.type == B::Date || s.type == B::Time) return bytes::LoadI32(s.data);
  const TVRXDateTimeValue v = bytes::LoadDateTime(s.data);
  // A DATETIME with no date reads as 0 whatever its time.
  if (v.Date == EmptyDate) return 0;
  long double n = v.Date;
  // The time becomes a fraction of a day, so half a day's milliseconds on day 10 gives 10.5.
  if (v.Time != 0) n += static_cast<long double>(v.Time) / kMillisecondsPerDay;
  return n;
}

// Each source becomes one long double, which is range-checked against the target and then narrowed
// into it.
TVRXConvertedValue ToFloatOrCurrency(const Source& s, B to) {
  long double v = 0;
  switch (GroupOf(s.type)) {
    case Group::Text:
    case Group::Memo: {
      // A currency target parses with the locale's separator, while other float targets accept
      // only '.'.
      const std::string text = Utf8Of(s);
      if (to == B::Currency) {
        double c = 0;
        if (!TextToCurrency(text, c)) ThrowCannotCast(s.type, to, 30051);
        v = c;
      } else if (!TextToFloat(text, v)) {
        ThrowCannotCast(s.type, to, 30051);
      }
      break;
    }
    case Group::Number:
    case Group::Currency:
      // Currency sources are read through the number loader like any float.
      v = FloatOf(s);
      break;
    case Group::Date:
      v = NumberOfDate(s);
      break;
    case Group::Logical:
      // Logical to Currency is refused here as well, matching CanConvert.
      if (to == B::Currency) ThrowCannotCast(s.type, to, 30052);
      v = bytes::LoadLogical(s.data) ? 1 : 0;
      break;
    default:
      ThrowCannotCast(s.type, to, 30052);
  }
  // A finite number too large for the target is an error, not infinity.
  const long double limit = to == B::Single     ? std::numeric_limits<float>::max()
                            : to == B::Extended ? std::numeric_limits<long double>::max()
                                                : std::numeric_limits<double>::max();
  // Infinities and NaN pass through unchanged; 1e39 to Single throws, while precision lost inside
  // the range is accepted.
  if (std::isfinite(v) && std::fabs(v) > limit) ThrowCannotCast(s.type, to, 30051);
  TVRXConvertedValue out = FixedBuffer(to);
  if (to == B::Single)
    bytes::StoreSingle(out.Data.get(), static_cast<float>(v));
  else if (to == B::Extended)
    bytes::StoreExtended(out.Data.get(), v);
  else
    bytes::StoreDouble(out.Data.get(), static_cast<double>(v));
  return out;
}

// Every source becomes a date-time pair, and the target then keeps the part or parts it stores.
TVRXConvertedValue ToDate(const Source& s, B to) {
  TVRXDateTimeValue v{0, 0};
  switch (GroupOf(s.type)) {
    case Group::Text:
    case Group::Memo: {
      const std::string text = Utf8Of(s);
      bool ok = false;
      // The parser follows the target, so text for a TIME target fills only the time part.
      if (to == B::Date)
        ok = TextToDate(text, v.Date);
      else if (to == B::Time)
        ok = TextToTime(text, v.Time);
      else
        ok = TextToDateTime(text, v.Date, v.Time);
      if (!ok) ThrowCannotCast(s.type, to, 30051);
      break;
    }
    case Group::Number: {
      // An integer becomes the day number, or the milliseconds for a TIME target, with no check
      // beyond fitting 32 bits.
      if (IsIntegerType(s.type)) {
        const int64_t n = IntegerOf(s);
        if (!FitsInt32(n)) ThrowCannotCast(s.type, to, 30051);
        if (to == B::Time)
          v.Time = static_cast<int32_t>(n);
        else
          v.Date = static_cast<int32_t>(n);
        break;
      }
      const long double f = FloatOf(s);
      int64_t whole = 0;
      // A float is truncated first, so NaN and huge values throw before any part is stored.
      if (!TruncToInt64(f, whole)) ThrowCannotCast(s.type, to, 30051);
      if (to == B::Time) {
        // The fraction is dropped and the remainder keeps the sign of the whole part, so a
        // negative number gives a negative time.
        v.Time = static_cast<int32_t>(whole % kMillisecondsPerDay);
      } else {
        // Only the date side needs this check; the time side is already smaller than one day.
        if (!FitsInt32(whole)) ThrowCannotCast(s.type, to, 30051);
        v.Date = static_cast<int32_t>(whole);
        if (to == B::DateTime)
          v.Time = static_cast<int32_t>(std::trunc((f - std::trunc(f)) * kMillisecondsPerDay));
      }
      break;
    }
    case Group::Date: {
      TVRXDateTimeValue src;
      if (s.type == B::Date)
        src = {bytes::LoadI32(s.data), 0};
      else if (s.type == B::Time)
        src = {EmptyDate, bytes::LoadI32(s.data)};
      else
        src = bytes::LoadDateTime(s.data);
      // A DATETIME target keeps both parts as they were read, including EmptyDate for a TIME
      // source.
      if (to == B::DateTime) {
        v = src;
      } else if (to == B::Date) {
        // A TIME read as a date takes its milliseconds as the day number.
        v.Date = s.type == B::Time ? src.Time : src.Date;
      } else {
        // A DATE read as a time takes its day number modulo one day.
        v.Time = s.type == B::Date ? src.Date % kMillisecondsPerDay : src.Time;
      }
      break;
    }
    default:
      ThrowCannotCast(s.type, to, 30052);
  }
  TVRXConvertedValue out = FixedBuffer(to);
  // DATE and TIME are stored as one 32-bit value, and DATETIME as its pair.
  if (to == B::DateTime)
    bytes::StoreDateTime(out.Data.get(), v);
  else
    bytes::StoreU32(out.Data.get(), static_cast<uint32_t>(to == B::Date ? v.Date : v.Time));
  return out;
}

// Only the letters of text are folded, so upper must already be in upper case.
bool SameAsciiUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

TVRXConvertedValue ToLogical(const Source& s, B to) {
  bool v = false;
  switch (GroupOf(s.type)) {
    case Group::Text:
    case Group::Memo: {
      const std::string text = Utf8Of(s);
      // "1" or "TRUE" in any case gives true; anything else, including "0", "yes" and empty text,
      // gives false without an error.
      v = text == "1" || SameAsciiUpper(text, "TRUE");
      break;
    }
    case Group::Number:
    case Group::Currency:
      // Negative zero compares equal to 0 and gives false, while NaN compares unequal and gives
      // true.
      v = IsIntegerType(s.type) ? IntegerOf(s) != 0 : FloatOf(s) != 0;
      break;
    case Group::Date:
      if (s.type == B::Date) {
        // A DATE is true unless it is EmptyDate, and a TIME is true unless it is 0.
        v = bytes::LoadI32(s.data) != EmptyDate;
      } else if (s.type == B::Time) {
        v = bytes::LoadI32(s.data) != 0;
      } else {
        const TVRXDateTimeValue dt = bytes::LoadDateTime(s.data);
        v = dt.Date != EmptyDate || dt.Time != 0;
      }
      break;
    default:
      ThrowCannotCast(s.type, to, 30052);
  }
  TVRXConvertedValue out = FixedBuffer(to);
  bytes::StoreLogical(out.Data.get(), v);
  return out;
}

TVRXConvertedValue ToBlob(const Source& s) {
  // The text bytes with their terminator; wide text stays wide.
  if (IsWideTextType(s.type)) return MakeTextBuffer(WideOf(s), B::WideString);
  // A memo source keeps all its bytes and gains a terminator, because the target is treated as
  // String.
  return MakeTextBuffer(AnsiOf(s), B::String);
}

// Appends a whole view, since the locale separator can be longer than one character.
void Append(std::string& out, std::string_view part) { out.append(part.data(), part.size()); }

}  // namespace

// Wraps memory from the shared memory manager in a TVRXBuffer, which owns it from then on.
TVRXBuffer AllocValueBuffer(int32_t size) {
  return TVRXBuffer(TVRXMemoryManager::Instance().GetMem(size, true));
}

bool CanConvert(TVRXBaseFieldType from, TVRXBaseFieldType to) {
  // A same-type pair always passes, even for types in no group, so ConvertValue copies their bytes
  // unchanged.
  if (from == to) return true;
  const Group f = GroupOf(from);
  const Group t = GroupOf(to);
  if (t == Group::Memo || t == Group::None) return false;  // WIDEMEMO, BYTES, VARBYTES too
  switch (f) {
    case Group::Text:
    case Group::Memo:
      return true;
    case Group::Number:
    case Group::Date:
      // Memo and None targets are already refused above, so Number and Date sources reach every
      // other group except Blob.
      return t != Group::Blob;
    case Group::Logical:
      return t == Group::Text || t == Group::Number || t == Group::Logical;
    case Group::Currency:
      // Currency can become text, numbers, logical or currency, but never a date or a blob.
      return t == Group::Text || t == Group::Number || t == Group::Logical || t == Group::Currency;
    default:
      return false;
  }
}

namespace {

// The smallest size of a value of each base type, and whether its size must
// be even (wide text); read on every typed value, so worked out once.
struct TSizeRule {
  // The fewest bytes a value of the type may have: the full storage for fixed types, or room for a
  // terminator in text.
  int32_t least = 0;
  // Set for wide types, whose bytes are 16-bit units.
  bool even = false;
};

// Indexed by type code, with slot 0 left at the defaults. Memo and Blob keep least 0, so they may
// be empty, and WideMemo only needs an even size.
std::array<TSizeRule, kBaseFieldTypeCount + 1> BuildSizeRules() {
  std::array<TSizeRule, kBaseFieldTypeCount + 1> rules{};
  for (int code = 1; code <= kBaseFieldTypeCount; ++code) {
    const auto type = static_cast<TVRXBaseFieldType>(code);
    TSizeRule& rule = rules[static_cast<size_t>(code)];
    if (IsFixedSizeType(type))
      rule.least = StorageSize(type, 0);
    else if (IsWideTextType(type))
      rule = {2, true};
    else if (IsTextType(type))
      rule.least = 1;
    else if (type == B::WideMemo)
      rule.even = true;
  }
  return rules;
}

}  // namespace

// The function-local static is built once on first use, and C++ makes that initialisation
// thread-safe.
void CheckValueSize(int32_t size, TVRXBaseFieldType type) {
  static const std::array<TSizeRule, kBaseFieldTypeCount + 1> kRules = BuildSizeRules();
  const auto code = static_cast<size_t>(type);
  // A code past the table gets the default rule, which accepts any size of zero or more.
  const TSizeRule rule = code < kRules.size() ? kRules[code] : TSizeRule{};
  // Only sizes that are too small or odd are rejected, so a WideString of 3 bytes throws while
  // larger sizes pass.
  if (size < rule.least || (rule.even && size % 2 != 0))
    throw EVRXException("Buffer size exceeded", 20056);
}

std::string_view AnsiTextOf(const void* data, int32_t size, TVRXBaseFieldType type) {
  if (data == nullptr || size <= 0) return {};
  const char* text = static_cast<const char*>(data);
  // Memo and Blob are counted by length and may hold zero bytes.
  if (type == B::Memo || type == B::Blob) return {text, static_cast<size_t>(size)};
  // Other text ends at the first zero byte, or at size if there is none.
  const void* zero = std::memchr(text, 0, static_cast<size_t>(size));
  return {text, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text)
                     : static_cast<size_t>(size)};
}

std::u16string WideTextOf(const void* data, int32_t size) {
  std::u16string text;
  if (data == nullptr || size < 2) return text;
  // Record bytes need not be aligned for char16_t: read unit by unit.
  const auto* b = static_cast<const unsigned char*>(data);
  // An odd trailing byte is ignored.
  const size_t units = static_cast<size_t>(size) / 2;
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = bytes::LoadU16(b + 2 * i);
    // Any zero unit ends the text for every caller, whatever the type.
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

TVRXConvertedValue MakeTextBuffer(std::string_view text, TVRXBaseFieldType type) {
  // Wide targets go through the UTF-16 overload, which does the sizing and storing.
  if (IsWideTextType(type) || type == B::WideMemo) return MakeTextBuffer(Utf8ToUtf16(text), type);
  if (type == B::Memo) {
    // An empty memo gives a default value with no buffer.
    if (text.empty()) return {};
    const int32_t size = static_cast<int32_t>(text.size());
    TVRXConvertedValue out{AllocValueBuffer(size), size};
    std::memcpy(out.Data.get(), text.data(), text.size());
    return out;
  }
  // The text plus its terminator byte must still fit in an int32 size.
  if (text.size() >= static_cast<size_t>(INT32_MAX))
    throw EVRXException("Buffer size exceeded", 20056);
  // The size counts one terminator byte after the text; "ab" takes 3 bytes.
  const int32_t size = static_cast<int32_t>(text.size()) + 1;
  TVRXConvertedValue out{AllocValueBuffer(size), size};
  std::memcpy(out.Data.get(), text.data(), text.size());
  return out;
}

TVRXConvertedValue MakeTextBuffer(std::u16string_view text, TVRXBaseFieldType type) {
  // Narrow targets are re-encoded to UTF-8 and handled by the other overload.
  if (!IsWideTextType(type) && type != B::WideMemo)
    return MakeTextBuffer(std::string_view(Utf16ToUtf8(text)), type);
  // Keeps 2 * (units + 1) within int32.
  if (text.size() >= static_cast<size_t>(INT32_MAX / 2 - 1))
    throw EVRXException("Buffer size exceeded", 20056);
  // WideMemo is the only wide target stored without a terminator, so it alone may be empty.
  const bool terminated = type != B::WideMemo;
  if (!terminated && text.empty()) return {};
  // For example, "ab" takes 6 bytes as WideString and 4 as WideMemo.
  const int32_t size = static_cast<int32_t>(2 * (text.size() + (terminated ? 1 : 0)));
  TVRXConvertedValue out{AllocValueBuffer(size), size};
  auto* b = static_cast<unsigned char*>(out.Data.get());
  // Units are stored one at a time because the buffer is treated as bytes.
  for (size_t i = 0; i < text.size(); ++i) bytes::StoreU16(b + 2 * i, text[i]);
  return out;
}

TVRXConvertedValue ConvertValue(const void* data, int32_t size, TVRXBaseFieldType from,
                                TVRXBaseFieldType to) {
  // The pair is checked before the data, so an impossible pair reports the cast error even when
  // the value is null.
  if (!CanConvert(from, to)) ThrowCannotCast(from, to, 30052);
  if (data == nullptr) throw EVRXException("Value is Null", 30016);
  // The size is checked against the source type, before any loader reads the bytes.
  CheckValueSize(size, from);
  if (from == to) {
    // Only types whose rule allows size 0 (Memo, Blob, WideMemo) can get here with 0, and they
    // give an empty value.
    if (size == 0) return {};
    TVRXConvertedValue out{AllocValueBuffer(size), size};
    std::memcpy(out.Data.get(), data, static_cast<size_t>(size));
    return out;
  }
  const Source s{from, static_cast<const unsigned char*>(data), size};
  // Targets are tested in this order, so a type matched by two tests uses the first converter.
  if (IsTextType(to)) return ToText(s, to);
  if (IsIntegerType(to)) return ToInteger(s, to);
  if (IsFloatType(to) || to == B::Currency) return ToFloatOrCurrency(s, to);
  if (IsDateTimeType(to)) return ToDate(s, to);
  if (to == B::Logical) return ToLogical(s, to);
  return ToBlob(s);  // the only target left that CanConvert allows
}

TVRXConvertedValue ConvertValueToLength(const void* data, int32_t size, TVRXBaseFieldType from,
                                        TVRXBaseFieldType to, int32_t length) {
  // The length counts UTF-16 units for wide targets and bytes for ANSI targets.
  if (length < 0) throw EVRXException("Buffer size exceeded", 20056);
  TVRXConvertedValue value = ConvertValue(data, size, from, to);
  // Results that are not text come back unchanged.
  if (!IsTextType(to)) return value;
  if (IsWideTextType(to)) {
    const std::u16string text = WideTextOf(value.Data.get(), value.Size);
    if (text.size() <= static_cast<size_t>(length)) return value;
    // The cut never splits a surrogate pair, so the result can be one unit shorter than length.
    return MakeTextBuffer(Utf16CutToSize(text, static_cast<size_t>(length)), to);
  }
  const std::string_view text = AnsiTextOf(value.Data.get(), value.Size, to);
  if (text.size() <= static_cast<size_t>(length)) return value;
  // The cut does not split a valid UTF-8 sequence: with "héllo" and length 2, the first byte of é
  // would be left alone, so only "h" is kept.
  return MakeTextBuffer(Utf8CutToSize(text, static_cast<size_t>(length)), to);
}

// ---- number texts ----

bool TextToInteger(std::string_view text, int64_t& value) {
  // Only leading spaces and tabs are skipped; anything after the digits fails the end check.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // The prefixes "$", "x" and "0x", in either case, switch to hex, so "-$1F" gives -31.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it is not a number.
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(text.data() + i, text.data() + text.size(), magnitude, base);
  // The whole rest must be digits of the base.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // from_chars takes no sign of its own; a second sign is not a number.
  if (text[i] == '+' || text[i] == '-') return false;
  if (negative) {
    // A negative magnitude may be as large as 2^63, and negating it as unsigned wraps to
    // INT64_MIN.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    value = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

// Spaces and tabs are trimmed at both ends, and the syntax is checked by hand before from_chars
// runs.
bool TextToFloat(std::string_view text, long double& value) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  // Only digits, one '.', and an exponent: no "inf", "nan", hex or a
  // second sign, which from_chars would accept.
  size_t i = begin;
  // Digits are counted on both sides of the point, so ".5" and "5." pass while "." fails.
  size_t digits = 0;
  while (i < end && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < end && text[i] == '.') {
    ++i;
    while (i < end && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    size_t expDigits = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
      // The exponent stops growing past this bound, so long digit runs cannot overflow; it only
      // decides the side of a range error.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return false;
    if (exponentNegative) exponent = -exponent;
  }
  // Anything left over, such as a second point, fails.
  if (i != end) return false;
  long double parsed = 0;
  // The text is parsed without its sign, which is added again at the end.
  const auto [stop, ec] =
      std::from_chars(text.data() + begin, text.data() + end, parsed, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is no number of the type. The
    // side is told by the decimal position of the first significant digit.
    long position = 0;  // digits before the point, or minus the zeros after it
    size_t k = begin;
    while (k < end && text[k] == '0') ++k;
    while (k < end && text[k] >= '0' && text[k] <= '9') ++k, ++position;
    // For example, "0.00012e-4990" has three zeros after the point, so position is -3; -3 - 4990
    // is below 1, so it reads as zero. "123e5000" gives 3 + 5000 and fails.
    if (position == 0 && k < end && text[k] == '.') {
      ++k;
      while (k < end && text[k] == '0') ++k, --position;
    }
    if (position + exponent > 0) return false;
    parsed = 0;
  } else if (ec != std::errc() || stop != text.data() + end) {
    return false;
  }
  // Applying the sign after the parse makes "-0" a negative zero.
  value = negative ? -parsed : parsed;
  return true;
}

// The locale separator is rewritten to '.', and a literal '.' fails when the separator differs;
// with "," as the separator, "1,5" gives 1.5 while "1.5" fails.
bool TextToCurrency(std::string_view text, double& value) {
  const std::string separator = locale::DecimalSeparator();
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!separator.empty() && text.compare(i, separator.size(), separator) == 0) {
      normal += '.';
      i += separator.size();
    } else if (text[i] == '.' && separator != ".") {
      return false;  // not the locale's separator
    } else {
      normal += text[i++];
    }
  }
  long double parsed = 0;
  if (!TextToFloat(normal, parsed)) return false;
  // The long double result must also fit a double, which is how currency is stored.
  if (std::fabs(parsed) > std::numeric_limits<double>::max()) return false;
  value = static_cast<double>(parsed);
  return true;
}

std::string FloatToText(long double value, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero also prints as "0".
  if (value == 0) return "0";
  if (digits < 1) digits = 1;
  char buffer[128];
  // Scientific form with digits - 1 decimals rounds to digits significant digits.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific, digits - 1);
  if (ec != std::errc()) return "NAN";
  const std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  const bool negative = sci.front() == '-';
  const size_t ePos = sci.find('e');
  std::string mantissa;
  // Keeps only the mantissa's digits, without sign or point.
  for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
    if (c != '.') mantissa += c;
  int exponent = 0;
  // A '+' after 'e' is skipped because from_chars accepts no plus sign.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  const std::string separator = locale::DecimalSeparator();
  std::string out = negative ? "-" : "";
  // For example, with 15 digits, 1.5e20 prints "1.5E20" and 0.000001234 prints "1.234E-6".
  if (exponent >= digits || exponent < -5) {
    out += mantissa[0];
    if (mantissa.size() > 1) {
      Append(out, separator);
      Append(out, std::string_view(mantissa).substr(1));
    }
    out += 'E';
    if (exponent < 0) out += '-';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  } else if (exponent >= 0) {
    const size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (mantissa.size() <= integerDigits) {
      out += mantissa;
      out.append(integerDigits - mantissa.size(), '0');
    } else {
      Append(out, std::string_view(mantissa).substr(0, integerDigits));
      Append(out, separator);
      Append(out, std::string_view(mantissa).substr(integerDigits));
    }
  } else {
    // 0.00123 has exponent -3, so "0" and the separator are followed by two zeros and "123".
    out += '0';
    Append(out, separator);
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += mantissa;
  }
  return out;
}

std::string CurrencyToText(double amount) {
  // Rounds to four decimals, so 1.23456 becomes 12346 units and prints "1.2346".
  const long double scaled = std::round(static_cast<long double>(amount) * 10000);
  // Amounts whose units would not fit an int64 print as a plain float instead.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18L) return FloatToText(amount);
  const int64_t units = static_cast<int64_t>(scaled);
  if (units == 0) return "0";
  // The magnitude is negated as unsigned so that negation cannot overflow.
  const uint64_t magnitude =
      units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string out = units < 0 ? "-" : "";
  out += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The fraction is padded to four digits and trailing zeros are dropped, so 0.05 gives 500,
    // then "0500", then "05", which prints "0.05".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    Append(out, locale::DecimalSeparator());
    out += digits;
  }
  return out;
}

}  // namespace vrx
