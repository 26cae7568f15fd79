/*
 * Converts BLOB values to and from the "\x" hexadecimal text that .dump writes, and chooses the
 * fields .import creates so that a record fits one page, turning the widest STRING columns into
 * MEMO fields one at a time until it does.
 */
#include "tools/vrxsql/VRXShellBlobs.h"

#include <algorithm>

#include "engine/storage/metadata/VRXFieldDef.h"
#include "engine/storage/pages/VRXPageManager.h"

#include "tools/vrxsql/VRXShellTables.h"

namespace vrx::shell {

std::string DumpBlobValue(const TVRXVariant& value) {
  if (value.DataType() != TVRXBaseFieldType::Blob) return value.GetAsMemo();
  static const char kHex[] = "0123456789abcdef";
  const std::string bytes = value.GetAsBlob();
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  // High half of the byte first, then low: byte 167 gives kHex[10] and kHex[7], "a7".
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

bool ParseDumpedBlob(const std::string& text, std::string& bytes) {
  // The prefix and an even length make the digits come in pairs; upper-case digits are refused
  // because digit() accepts only a to f.
  if (text.size() < 2 || text.compare(0, 2, "\\x") != 0 || text.size() % 2 != 0) return false;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes.clear();
  for (size_t i = 2; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

int32_t PageDataSize(TVRXLocalSession& session) {
  TVRXPageManager* pages = session.DatabaseData().PageManager();
  // With no page manager the default page size less its header is used.
  return pages != nullptr ? pages->DataSize() : kDefaultPageSize - kPageHeaderSize;
}

void AddImportFields(TVRXAdvFieldDefs& fields, const std::vector<std::string>& names,
                     const std::vector<size_t>& widths, int32_t pageDataSize) {
  std::vector<bool> memo(names.size(), false);
  // A record fits a page when its null bitmap, the bit of its slot and its
  // fields do: a STRING(n) field takes n + 1 bytes, a MEMO field 6.
  const auto recordSize = [&] {
    // Null bitmap bytes, one bit per column rounded up, plus one byte for the slot bit: 9 columns
    // give 2 + 1 = 3 bytes before the fields.
    size_t size = (names.size() + 7) / 8 + 1;
    for (size_t c = 0; c < names.size(); ++c) size += memo[c] ? kBlobDiskSize : widths[c] + 1;
    return size;
  };
  while (recordSize() > static_cast<size_t>(pageDataSize)) {
    size_t widest = names.size();
    for (size_t c = 0; c < names.size(); ++c)
      if (!memo[c] && widths[c] + 1 > kBlobDiskSize &&
          (widest == names.size() || widths[c] > widths[widest]))
        widest = c;
    if (widest == names.size()) break;  // nothing left to turn: the create reports it
    memo[widest] = true;
  }
  for (size_t c = 0; c < names.size(); ++c) {
    TVRXAdvFieldDef& field = fields.Add();
    field.name = names[c];
    field.dataType = memo[c] ? TVRXAdvancedFieldType::Memo : TVRXAdvancedFieldType::String;
    field.size = memo[c] ? 0 : static_cast<int32_t>(widths[c]);
  }
}

}  // namespace vrx::shell
