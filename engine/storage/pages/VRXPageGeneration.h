// The page change generation of the process: it advances at every commit,
// rollback and discard of pages by any page manager. What a session sees
// of a file may change at those points without a change through one of the
// process's B-trees; their change stamps include this generation.
#pragma once

#include <cstdint>

namespace vrx {

uint64_t PageChangeGeneration();
void AdvancePageChangeGeneration();

}  // namespace vrx
