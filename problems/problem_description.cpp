#include "problems/registry_problem.h"

namespace hivora {

// Interim: the platform layer does not load string resources yet, so no text can be loaded.
wchar_t* FormatDescription(HMODULE, UINT, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                           const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                           const wchar_t*) {
  return nullptr;
}

}  // namespace hivora
