/*
 * Implements the framework's shared helpers: data type names and the BLOB test, TValue's
 * conversions between its kinds, message formatting, raising EDatabaseError, the process-wide
 * exception handler, and splitting and comparing field names. Text conversions trim their input
 * first. A text that does not convert is reported through DatabaseErrorFmt, which runs the format
 * through FormatMessage and then DatabaseError, so the conversion never returns past that point.
 */
#include "platform/data/DataCommon.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vrx::data {

std::string_view FieldTypeName(TFieldType type) {
  // Indexed by the enum's numeric value, so the order must match TFieldType exactly: ftBlob = 15
  // picks "Blob". Any value past the table yields "Unknown".
  static constexpr std::string_view kNames[] = {
      "Unknown",  "String",   "SmallInt",  "Integer",    "Word",       "Boolean",   "Float",
      "Currency", "BCD",      "Date",      "Time",       "DateTime",   "Bytes",     "VarBytes",
      "AutoInc",  "Blob",     "Memo",      "Graphic",    "FmtMemo",    "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint",  "ADT",       "Array",
      "Reference", "DataSet", "OraBlob",   "OraClob",    "Variant",    "Interface", "IDispatch",
      "Guid",     "TimeStamp", "FMTBcd"};
  const auto i = static_cast<size_t>(type);
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

// True for exactly nine types; ftBytes, ftVarBytes and every other type count as non-BLOB.
bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::isspace as negative values. A
// text made only of spaces comes back empty.
std::string Trimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::string FormatFloat(double v) {
  char buffer[64];
  // %.15g gives at most 15 significant digits: 0.1 prints as "0.1" and 1e20 as "1e+20". Any such
  // output fits in 64 bytes.
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

}  // namespace

bool TValue::AsBoolean() const {
  switch (kind_) {
    case Kind::Null:
      return false;
    case Kind::Boolean:
      return std::get<bool>(payload_);
    case Kind::Integer:
      return std::get<int64_t>(payload_) != 0;
    case Kind::Float:
    case Kind::DateTime:
      return std::get<double>(payload_) != 0;
    // Accepts "true", "t" and "1", and "false", "f", "0" and "", ignoring letter case and
    // surrounding spaces. Any other text, such as "yes", raises.
    case Kind::String: {
      const std::string t = Trimmed(std::get<std::string>(payload_));
      if (SameName(t, "true") || SameName(t, "t") || t == "1") return true;
      if (SameName(t, "false") || SameName(t, "f") || t == "0" || t.empty()) return false;
      DatabaseErrorFmt("'%s' is not a valid boolean value", {t});
    }
  }
  // Reached only for a kind outside the enum, since DatabaseErrorFmt does not return.
  return false;
}

int64_t TValue::AsInteger() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Boolean:
      return std::get<bool>(payload_) ? 1 : 0;
    case Kind::Integer:
      return std::get<int64_t>(payload_);
    case Kind::Float:
    case Kind::DateTime: {
      const double v = std::get<double>(payload_);
      // 9.2233720368547758e18 is 2^63. Rejecting v >= 2^63 and v < -2^63 keeps the cast within
      // int64_t.
      if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18)
        DatabaseErrorFmt("'%s' is not a valid integer value", {FormatFloat(v)});
      // Rounds in the current rounding mode, which is round-half-to-even by default: 2.5 gives 2
      // and 3.5 gives 4.
      return static_cast<int64_t>(std::nearbyint(v));
    }
    case Kind::String: {
      const std::string t = Trimmed(std::get<std::string>(payload_));
      int64_t v = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // from_chars takes an optional minus but no plus sign. The whole trimmed text must be
      // consumed, so "12abc" raises. A number beyond int64_t sets ec and raises too.
      if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        DatabaseErrorFmt("'%s' is not a valid integer value", {t});
      return v;
    }
  }
  return 0;
}

double TValue::AsFloat() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Boolean:
      return std::get<bool>(payload_) ? 1 : 0;
    case Kind::Integer:
      return static_cast<double>(std::get<int64_t>(payload_));
    case Kind::Float:
    case Kind::DateTime:
      return std::get<double>(payload_);
    case Kind::String: {
      std::string t = Trimmed(std::get<std::string>(payload_));
      // "3,5" is read as 3.5.
      for (char& c : t)
        if (c == ',') c = '.';
      char* end = nullptr;
      // Resetting errno makes the ERANGE test refer to this strtod call only. "1e999" therefore
      // raises, and "inf" or "nan" fail the isfinite test.
      errno = 0;
      const double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
      if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v))
        DatabaseErrorFmt("'%s' is not a valid floating point value", {t});
      return v;
    }
  }
  return 0;
}

std::string TValue::AsString() const {
  switch (kind_) {
    case Kind::Null:
      return "";
    case Kind::Boolean:
      // The texts "True" and "False" read back through AsBoolean, which ignores letter case.
      return std::get<bool>(payload_) ? "True" : "False";
    case Kind::Integer:
      return std::to_string(std::get<int64_t>(payload_));
    case Kind::Float:
    case Kind::DateTime:
      return FormatFloat(std::get<double>(payload_));
    case Kind::String:
      return std::get<std::string>(payload_);
  }
  return "";
}

std::string FormatMessage(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone '%' at the very end, or a '%' followed by any other letter, is copied unchanged.
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      // %s and %d both insert the next argument as text. A conversion with no argument left
      // produces nothing: "Field '%s' not found" with {"ID"} gives "Field 'ID' not found".
      if (c == 's' || c == 'd') {
        if (next < args.size()) out += args[next++];
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

namespace {
TExceptionHandler& InstalledHandler() {
  // A function-local static is built on first use, so installing a handler works from any static
  // initializer. It starts out empty.
  static TExceptionHandler handler;
  return handler;
}
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  InstalledHandler() = std::move(handler);
}

void ApplicationHandleException(const std::exception& error) {
  if (InstalledHandler()) {
    InstalledHandler()(error);
    return;
  }
  std::fprintf(stderr, "%s\n", error.what());
}

void DatabaseError(const std::string& text, const TComponent* component) {
  // For a component named "Table1" the message becomes "Table1: " followed by the text.
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + text);
  throw EDatabaseError(text);
}

void DatabaseErrorFmt(std::string_view format, const std::vector<std::string>& args,
                      const TComponent* component) {
  DatabaseError(FormatMessage(format, args), component);
}

std::vector<std::string> SplitFieldNames(std::string_view list, bool commas) {
  std::vector<std::string> names;
  size_t start = 0;
  // The loop runs to i == size so the last entry is flushed as well. "ID; Name;;City" gives {"ID",
  // "Name", "City"}. Without commas, "A,B" stays one name.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || (commas && list[i] == ',')) {
      std::string name = Trimmed(list.substr(start, i - start));
      if (!name.empty()) names.push_back(std::move(name));
      start = i + 1;
    }
  }
  return names;
}

bool SameName(std::string_view a, std::string_view b) {
  // Differing lengths fail at once. Otherwise bytes are compared through std::tolower, so "Name"
  // matches "NAME".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace vrx::data
