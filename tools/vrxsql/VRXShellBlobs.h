// The shell's handling of BLOB fields: how .dump writes memo, wide memo and
// BLOB values, and which fields .import makes for the columns of a new
// table. Used by the table commands (VRXShellTables.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/VRXAdvDefs.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/values/VRXVariant.h"

namespace vrx::shell {

// A BLOB field's value (not NULL, of its field's type) as .dump writes it: memo and wide-memo
// text as it is (the row's format escapes it like any text); a BLOB value
// as "\x" followed by two lower-case hexadecimal digits per byte, to be
// written verbatim: no escaped text can start with it (a backslash in text
// is written "\\").
std::string DumpBlobValue(const TVRXVariant& value);

// The bytes of a BLOB value as DumpBlobValue writes them back; false when
// `text` is not of that form.
bool ParseDumpedBlob(const std::string& text, std::string& bytes);

// The data size of the session's database pages.
int32_t PageDataSize(TVRXLocalSession& session);

// Adds the fields of a new table for .import: a STRING field per column,
// as wide as its longest value (`widths`, at least 1), except that while
// a record of them would not fit a page of `pageDataSize` bytes, the widest
// of the remaining STRING columns becomes a MEMO field.
void AddImportFields(TVRXAdvFieldDefs& fields, const std::vector<std::string>& names,
                     const std::vector<size_t>& widths, int32_t pageDataSize);

}  // namespace vrx::shell
