// The system-file protection check: whether Windows protects a registry key or a file, asked
// of the system's protection library where the Windows version offers it; and the test for
// the older Windows family that decides which scan categories the engine offers.
#pragma once

#include <hvplatform/win32.h>

#include "core/owned_handles.h"

namespace hivora {

// 0 on the Windows NT platform, 1 on any other, E_FAIL when the version cannot be read.
// Every value other than 0 means the older family.
HRESULT IsOlderWindowsFamily();

// Loads "sfc.dll" on Windows version 6 and later and binds its two tests. The module handle
// is stored in *libraryHandle, which the engine keeps and later passes to
// FreeProtectionLibrary; a handle it already held is released once the new one is loaded.
// True when both tests were found (one found alone is still used).
bool LoadProtectionLibrary(HMODULE* libraryHandle);
// Frees a handle made by LoadProtectionLibrary and clears it. When no loaded handle is left,
// the tests are unbound and answer 0 again.
void FreeProtectionLibrary(HMODULE* libraryHandle);

// A handle made by LoadProtectionLibrary, freed with FreeProtectionLibrary when its owner goes.
struct ProtectionLibraryTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle library) { FreeProtectionLibrary(&library); }
};
using OwnedProtectionLibrary = OwnedHandleOf<ProtectionLibraryTraits>;

// LoadProtectionLibrary into an owner: the handle it held is freed only once the new one is
// loaded (and kept when loading fails), so the tests stay bound meanwhile.
inline bool LoadProtectionLibrary(OwnedProtectionLibrary& library) {
  HMODULE handle = library.Release();
  const bool bound = LoadProtectionLibrary(&handle);
  library.Reset(handle);
  return bound;
}

// Non-zero when the key (root key as the problem record keeps it, key path) is protected;
// 0 when the key test is not bound.
BOOL IsProtectedKey(DWORD rootKey, const wchar_t* keyPath);
// Non-zero when the file is protected; 0 when the file test is not bound.
BOOL IsProtectedFile(const wchar_t* path);

}  // namespace hivora
