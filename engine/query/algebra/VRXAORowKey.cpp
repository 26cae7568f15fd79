// Row keys: a NULL is one byte 0; a value is 1, a class byte and its bytes.
// Numbers of every integer type share one class (so 1 and 1 of a wider type
// meet), floats another; texts and the rest are length-prefixed bytes.
#include "engine/query/algebra/VRXAORowKey.h"

#include <cstring>

#include "engine/values/VRXTypes.h"

namespace vrx {

namespace {

void AppendBytes(std::string& key, const void* data, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(static_cast<const char*>(data), size);
}

}  // namespace

void AppendRowKey(std::string& key, const TVRXVariant& value, TVRXBaseFieldType type) {
  if (value.IsNull()) {
    key.push_back('\0');
    return;
  }
  key.push_back('\1');
  const TVRXVariant* v = &value;
  TVRXVariant converted;
  // Every integer type encodes alike: only another class of value is
  // converted.
  const bool sameClass = (IsIntegerType(type) && IsIntegerType(value.DataType())) ||
                         (IsTextType(type) && IsTextType(value.DataType()));
  if (type != TVRXBaseFieldType::Unknown && type != value.DataType() && !sameClass) {
    converted = value;
    try {
      converted.ChangeType(type);
      v = &converted;
    } catch (...) {
      // A value the column's type cannot take stays as it is.
    }
  }
  const TVRXBaseFieldType t = v->DataType();
  if (IsIntegerType(t)) {
    key.push_back('I');
    const int64_t n = v->GetAsLargeInt();
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
  } else if (IsFloatType(t) || IsNumericType(t)) {
    key.push_back('F');
    double d = v->GetAsFloat();
    if (d == 0) d = 0;  // -0 and 0 are one value
    key.append(reinterpret_cast<const char*>(&d), sizeof d);
  } else if (IsTextType(t)) {
    key.push_back('S');
    const std::string text = v->GetAsString();
    AppendBytes(key, text.data(), text.size());
  } else {
    key.push_back(static_cast<char>('a' + static_cast<int>(t)));
    AppendBytes(key, v->Data(), static_cast<size_t>(v->DataSize()));
  }
}

}  // namespace vrx
