/*
 * Binds two functions of the system's protection library at run time and forwards questions about
 * keys and files to them through process-wide atomic pointers. Loading the library counts one
 * handle, and freeing the last counted handle clears both pointers, so a question asked before the
 * first load or after the last free is answered with 0. The mutex keeps the count and the pointers
 * in step; the questions themselves read a pointer without taking it.
 */
#include "problems/protection_check.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/module_function.h"
#include "problems/registry_problem.h"

namespace hivora {

namespace {

typedef BOOL(WINAPI* KeyTestFn)(HKEY key, LPCWSTR subKey, REGSAM wow64View);
typedef BOOL(WINAPI* FileTestFn)(HANDLE rpcHandle, LPCWSTR path);

std::atomic<KeyTestFn> keyTest{nullptr};
std::atomic<FileTestFn> fileTest{nullptr};

// Handles made by LoadProtectionLibrary and not yet freed: the tests stay bound while the
// library is held by any of them.
std::mutex libraryMutex;
int heldHandles = 0;

}  // namespace

HRESULT IsOlderWindowsFamily() {
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return E_FAIL;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT ? 0 : 1;
}

bool LoadProtectionLibrary(HMODULE* libraryHandle) {
  if (!libraryHandle) return false;
  OSVERSIONINFOEXW version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return false;
  if (version.dwMajorVersion < 6) return false;
  HMODULE library = LoadLibraryW(L"sfc.dll");
  if (!library) return false;
  FARPROC keyProc = GetProcAddress(library, "SfcIsKeyProtected");
  FARPROC fileProc = GetProcAddress(library, "SfcIsFileProtected");
  {
    std::lock_guard<std::mutex> guard(libraryMutex);
    // Counted even when one or both functions are missing: the handle is stored for the caller all
    // the same, and its later free lowers the count again.
    ++heldHandles;
    if (keyProc) keyTest.store(ProcAs<KeyTestFn>(keyProc));
    if (fileProc) fileTest.store(ProcAs<FileTestFn>(fileProc));
  }
  // An engine that prepares the check again keeps one handle, not one per call.
  HMODULE previous = *libraryHandle;
  *libraryHandle = library;
  // The new handle is already counted, so replacing a sole earlier one takes the count from 2 to 1
  // and the tests stay bound.
  if (previous) FreeProtectionLibrary(&previous);
  return keyProc && fileProc;
}

void FreeProtectionLibrary(HMODULE* libraryHandle) {
  if (!libraryHandle || !*libraryHandle) return;
  HMODULE library = *libraryHandle;
  *libraryHandle = nullptr;
  {
    std::lock_guard<std::mutex> guard(libraryMutex);
    if (heldHandles > 0 && --heldHandles == 0) {
      keyTest.store(nullptr);
      fileTest.store(nullptr);
    }
  }
  FreeLibrary(library);
}

BOOL IsProtectedKey(DWORD rootKey, const wchar_t* keyPath) {
  KeyTestFn test = keyTest.load();
  if (!test) return 0;
  return test(RootKeyHandle(rootKey), keyPath, 0);
}

BOOL IsProtectedFile(const wchar_t* path) {
  FileTestFn test = fileTest.load();
  if (!test) return 0;
  return test(nullptr, path);
}

}  // namespace hivora
