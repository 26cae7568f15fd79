// Row keys: the values of a row's columns encoded into one byte string, so
// that rows compare equal exactly when their values do (NULLs equal), once
// each value is brought to its column's type. DISTINCT, the set operations
// and DISTINCT aggregates keep sets of them. Used by the operators only.
#pragma once

#include <string>

#include "engine/values/VRXTypes.h"
#include "engine/values/VRXVariant.h"

namespace vrx {

// Appends the encoding of `value`, read as a value of storage type `type`
// (Unknown: its own type), to `key`.
void AppendRowKey(std::string& key, const TVRXVariant& value, TVRXBaseFieldType type);

}  // namespace vrx
