/*
 * Validates the stored bytes of each field of a memory-layout record against what its type allows,
 * and checks NOT NULL and MINVALUE/MAXVALUE constraints. CheckRecordValues walks the fields and
 * asks GetFieldValue whether each holds a value. It hands present non-BLOB values to ValueFault,
 * which picks a checker by storage type. The constraint pass reuses that result, so a value
 * already found wrong is not also compared with its bounds. Every finding becomes one problem line
 * prefixed with the field's name.
 */
#include "tools/vrxcheck/VRXCheckValues.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/catalog/VRXTableList.h"
#include "engine/storage/metadata/VRXConstraintDef.h"
#include "engine/storage/metadata/VRXFieldDef.h"
#include "engine/storage/records/VRXRecord.h"
#include "engine/values/VRXTypes.h"
#include "engine/values/VRXTypesRoutines.h"
#include "engine/values/VRXVariant.h"

namespace vrx::check {

namespace {

using B = TVRXBaseFieldType;

// A date holding INT32_MIN is accepted as the empty date; any other day number must lie in
// kFirstDay..kLastDay.
constexpr int32_t kEmptyDate = INT32_MIN;
constexpr int32_t kFirstDay = 1;          // 1 January of year 1
constexpr int32_t kLastDay = 3'652'059;   // 31 December 9999
constexpr int32_t kMillisecondsPerDay = 86'400'000;

// Why the bytes are not UTF-8 text ended within `capacity` bytes holding at
// most `length` of them; nullopt when they are.
std::optional<std::string> NarrowTextFault(const uint8_t* p, int32_t capacity, int32_t length) {
  // The end is the first zero byte within the field's memory capacity. Its position n is the
  // text's length in bytes, which must not exceed the field's declared size.
  const void* end = std::memchr(p, 0, static_cast<size_t>(capacity));
  if (end == nullptr) return "the text has no end within its field";
  const auto n = static_cast<int32_t>(static_cast<const uint8_t*>(end) - p);
  if (n > length)
    return "the text is " + std::to_string(n) + " bytes, the field holds " + std::to_string(length);
  // Each lead byte sets how many continuation bytes follow and narrows the range of the first one:
  // after 0xE0 only 0xA0..0xBF (no overlong forms), after 0xED only 0x80..0x9F (no surrogates),
  // after 0xF0 only 0x90..0xBF, after 0xF4 only 0x80..0x8F (nothing past U+10FFFF). Bytes
  // 0x80..0xC1 and 0xF5..0xFF never start a sequence.
  for (int32_t i = 0; i < n;) {
    const uint8_t c = p[i];
    int32_t extra = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return "the text is not UTF-8 (byte " + std::to_string(i + 1) + ")";
    }
    // A sequence must end before the terminating zero; the byte reported is the 1-based position
    // of its lead byte.
    if (i + extra >= n || p[i + 1] < low || p[i + 1] > high)
      return "the text is not UTF-8 (byte " + std::to_string(i + 1) + ")";
    for (int32_t k = 2; k <= extra; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return "the text is not UTF-8 (byte " + std::to_string(i + 1) + ")";
    i += extra + 1;
  }
  return std::nullopt;
}

std::optional<std::string> WideTextFault(const uint8_t* p, int32_t capacity, int32_t length) {
  // capacity bytes hold capacity/2 code units; length counts code units, not bytes.
  const int32_t units = capacity / 2;
  int32_t n = 0;
  while (n < units && bytes::LoadU16(p + 2 * n) != 0) ++n;
  if (n == units) return "the text has no end within its field";
  if (n > length)
    return "the text is " + std::to_string(n) + " characters, the field holds " +
           std::to_string(length);
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t u = bytes::LoadU16(p + 2 * i);
    // A high surrogate must be followed by a low one, and both are consumed; a low surrogate on
    // its own is rejected. A high surrogate as the last unit reads next as 0 and fails.
    if (u >= 0xD800 && u <= 0xDBFF) {
      const uint16_t next = i + 1 < n ? bytes::LoadU16(p + 2 * (i + 1)) : 0;
      if (next < 0xDC00 || next > 0xDFFF) return "the text is not UTF-16";
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return "the text is not UTF-16";
    }
  }
  return std::nullopt;
}

std::optional<std::string> DateFault(int32_t day) {
  if (day == kEmptyDate || (day >= kFirstDay && day <= kLastDay)) return std::nullopt;
  return "the date's day number " + std::to_string(day) + " lies outside the years 1 to 9999";
}

std::optional<std::string> TimeFault(int32_t milliseconds) {
  if (milliseconds >= 0 && milliseconds < kMillisecondsPerDay) return std::nullopt;
  return "the time " + std::to_string(milliseconds) + " ms lies outside the day";
}

// Four upper-case hex digits after "0x"; 255 gives "0x00FF".
std::string Hex16(uint16_t value) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

// Why the stored bytes of a non-NULL field are no value of its type.
std::optional<std::string> ValueFault(const TVRXFieldDef& field, const uint8_t* p) {
  // Texts use the field's memory size as the buffer and its declared size as the limit; storage
  // types without a case accept any bytes.
  switch (field.StorageType()) {
    case B::Char:
    case B::String:
      return NarrowTextFault(p, field.MemorySize(), field.Size());
    case B::WideChar:
    case B::WideString:
      return WideTextFault(p, field.MemorySize(), field.Size());
    case B::Date:
      return DateFault(bytes::LoadI32(p));
    case B::Time:
      return TimeFault(bytes::LoadI32(p));
    case B::DateTime:
      // The day number sits at offset 0 and the milliseconds at offset 4; a wrong date is reported
      // before the time is looked at.
      if (auto fault = DateFault(bytes::LoadI32(p))) return fault;
      return TimeFault(bytes::LoadI32(p + 4));
    case B::Logical: {
      const uint16_t value = bytes::LoadU16(p);
      if (value == 0 || value == 0xFFFF) return std::nullopt;
      return "the logical value is " + Hex16(value) + ", not 0 or 0xFFFF";
    }
    case B::Single: {
      float value;
      std::memcpy(&value, p, sizeof value);
      if (std::isfinite(value)) return std::nullopt;
      return std::string("the number is not finite");
    }
    case B::Float: {
      double value;
      std::memcpy(&value, p, sizeof value);
      if (std::isfinite(value)) return std::nullopt;
      return std::string("the number is not finite");
    }
    case B::Extended: {
      // 80-bit: an exponent of all ones is an infinity or not a number.
      if ((bytes::LoadU16(p + 8) & 0x7FFF) != 0x7FFF) return std::nullopt;
      return std::string("the number is not finite");
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void CheckRecordValues(const TVRXFieldDefs& fields, const TVRXConstraintDefs& constraints,
                       std::span<const uint8_t> memoryRecord,
                       const std::function<void(const std::string&)>& problem) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TVRXFieldDef& field = fields.Field(i);
    const std::string at = "field '" + field.Name() + "': ";
    // present is false for NULL; a NULL is never value-checked, only tested against NOT NULL.
    const bool present = GetFieldValue(i, fields, nullptr, memoryRecord);
    std::optional<std::string> fault;
    if (present && !field.IsBlob())
      fault = ValueFault(field, memoryRecord.data() + field.MemoryOffset());
    if (fault) problem(at + *fault);
    for (int32_t c = 0; c < constraints.Count(); ++c) {
      const TVRXConstraintDef& constraint = constraints.Constraint(c);
      // Constraints are matched to the field by their target's name through SameTableName, so
      // several may apply to one field.
      if (!SameTableName(constraint.Target().Name, field.Name())) continue;
      if (constraint.Type() == kConstraintNotNull && !present)
        problem(at + "NULL in a NOT NULL field");
      // Bounds of a value that is one; texts and BLOBs are not compared.
      if (constraint.Type() != kConstraintCheck || !present || fault || field.IsBlob() ||
          IsTextType(field.StorageType()))
        continue;
      // Only CHECK constraints get past the test above, so this downcast matches the constraint's
      // type.
      const auto& check = static_cast<const TVRXConstraintDefCheck&>(constraint);
      TVRXVariant value;
      // A null MINVALUE or MAXVALUE means no bound on that side. An exception while building or
      // comparing the variant becomes one problem line and does not end the record's check.
      try {
        value.SetTypedValue(memoryRecord.data() + field.MemoryOffset(), field.MemorySize(),
                            field.StorageType());
        if (!check.MinValue().IsNull() && value.Compare(check.MinValue()) == kCompareLess)
          problem(at + value.GetAsString() + " lies below MINVALUE " +
                  check.MinValue().GetAsString());
        if (!check.MaxValue().IsNull() && value.Compare(check.MaxValue()) == kCompareGreater)
          problem(at + value.GetAsString() + " lies above MAXVALUE " +
                  check.MaxValue().GetAsString());
      } catch (const EVRXException& e) {
        problem(at + e.Message());
      }
    }
  }
}

}  // namespace vrx::check
