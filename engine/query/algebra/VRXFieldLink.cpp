// Names of columns, tables and aliases.
#include "engine/query/algebra/VRXFieldLink.h"

namespace vrx {

// Compares byte by byte after folding only a to z to upper case, so "Name" equals "NAME" while
// non-ASCII letters must match exactly; a length difference never matches.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace vrx
