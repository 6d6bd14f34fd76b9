#include "problems/protection_check.h"

#include <cstring>

namespace hivora {

HRESULT IsOlderWindowsFamily() {
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return E_FAIL;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT ? 0 : 1;
}

// Interim: the platform layer does not load modules yet, so the protection library counts as
// missing: nothing is bound and no key or file is protected.
bool LoadProtectionLibrary(HMODULE*) { return false; }
void FreeProtectionLibrary(HMODULE* libraryHandle) {
  if (libraryHandle) *libraryHandle = nullptr;
}
BOOL IsProtectedKey(DWORD, const wchar_t*) { return 0; }
BOOL IsProtectedFile(const wchar_t*) { return 0; }

}  // namespace hivora
