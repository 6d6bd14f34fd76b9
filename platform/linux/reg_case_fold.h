// Name comparison of the registry: names are UTF-16 units compared after Unicode simple
// upper-casing, in ordinal order of the upper-cased units (so '[' and '_' sort after 'Z').
#pragma once

#include <cstdint>

namespace hv {

// 65536 entries: the upper-case unit of every UTF-16 unit.
extern const char16_t* const kRegUpcase;

inline const char16_t* RegUpcaseTable() { return kRegUpcase; }
inline char16_t RegUpcase(char16_t c) { return kRegUpcase[c]; }

}  // namespace hv
