// The system DLLs the machine answers from functions of this layer. A new system function is
// one row in its module's export list; a new system DLL is one row in kModules.
#include <algorithm>

#include "host_text.h"
#include "windows_path.h"
#include "modules.h"

namespace hv {

namespace {

// ---- sfc.dll: answers from [protection] of machine.ini ----

BOOL WINAPI SfcIsFileProtected(HANDLE, LPCWSTR path) {
  // The path is normalised against the same machine whose list is searched. FALSE has two
  // meanings, told apart by the last error: ERROR_INVALID_PARAMETER for a null or unusable path,
  // ERROR_FILE_NOT_FOUND for a usable path that is not listed.
  auto machine = CurrentMachine();
  WindowsPath normal;
  if (!path || NormalizePath(*machine, path, normal) != PathFault::None) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring upper = UpcaseName(normal.Text());
  // The whole path must match exactly, so entries of protectedFiles have to be in the form
  // UpcaseName gives, and an entry for a folder does not cover the files in it.
  if (std::find(machine->protectedFiles.begin(), machine->protectedFiles.end(), upper) != machine->protectedFiles.end()) {
    return TRUE;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// The access mask is ignored, so the answer is the same whichever registry view the caller asks
// for.
BOOL WINAPI SfcIsKeyProtected(HKEY root, LPCWSTR subKey, REGSAM) {
  std::wstring rootName = RootKeyName(root);
  std::wstring full;
  // The empty root name is tested first, so no path is built without a root. A null subKey counts
  // as empty and asks about the root itself.
  if (rootName.empty() || !CanonicalKeyPath(rootName + L"\\" + (subKey ? subKey : L""), full)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto machine = CurrentMachine();
  for (const ProtectedKey& key : machine->protectedKeys) {
    // Compared without folding case here, so this relies on CanonicalKeyPath giving the same form
    // as upperPath.
    if (full == key.upperPath) return TRUE;
    // A subtree entry also covers the keys below it. With upperPath A\BC (4 characters), A\BC\D
    // matches because full[4] is a backslash, while A\BCD does not because full[4] is D. The size
    // test keeps that index inside the text.
    if (key.subtree && full.size() > key.upperPath.size() && full.compare(0, key.upperPath.size(), key.upperPath) == 0 &&
        full[key.upperPath.size()] == L'\\') {
      return TRUE;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// Windows File Protection's query functions exist from version 6 of the NT family on.
bool ProtectionLibraryPresent(const Machine& machine) { return machine.IsNt() && machine.major >= 6; }

// Both functions are local to this file, so other code reaches them through this list.
const BuiltinExport kSfcExports[] = {
    {"SfcIsFileProtected", ExportOf(&SfcIsFileProtected)},
    {"SfcIsKeyProtected", ExportOf(&SfcIsKeyProtected)},
};

const BuiltinExport kVersionExports[] = {
    {"GetFileVersionInfoSizeW", ExportOf(&GetFileVersionInfoSizeW)},
    {"GetFileVersionInfoW", ExportOf(&GetFileVersionInfoW)},
    {"VerQueryValueW", ExportOf(&VerQueryValueW)},
};

// The rows are not strictly sorted (GetVolumeInformationW stands before GetVersionExW), so a
// lookup must not rely on their order.
const BuiltinExport kKernel32Exports[] = {
    {"CloseHandle", ExportOf(&CloseHandle)},
    {"CopyFileW", ExportOf(&CopyFileW)},
    {"CreateEventW", ExportOf(&CreateEventW)},
    {"ExpandEnvironmentStringsW", ExportOf(&ExpandEnvironmentStringsW)},
    {"FindClose", ExportOf(&FindClose)},
    {"FindFirstFileW", ExportOf(&FindFirstFileW)},
    {"FindNextFileW", ExportOf(&FindNextFileW)},
    {"FreeLibrary", ExportOf(&FreeLibrary)},
    {"GetACP", ExportOf(&GetACP)},
    {"GetCurrentDirectoryW", ExportOf(&GetCurrentDirectoryW)},
    {"GetDiskFreeSpaceExW", ExportOf(&GetDiskFreeSpaceExW)},
    {"GetDiskFreeSpaceW", ExportOf(&GetDiskFreeSpaceW)},
    {"GetDriveTypeW", ExportOf(&GetDriveTypeW)},
    {"GetEnvironmentVariableW", ExportOf(&GetEnvironmentVariableW)},
    {"GetFileAttributesW", ExportOf(&GetFileAttributesW)},
    {"GetLastError", ExportOf(&GetLastError)},
    {"GetLogicalDrives", ExportOf(&GetLogicalDrives)},
    {"GetModuleFileNameW", ExportOf(&GetModuleFileNameW)},
    {"GetModuleHandleW", ExportOf(&GetModuleHandleW)},
    {"GetProcAddress", ExportOf(&GetProcAddress)},
    {"GetShortPathNameW", ExportOf(&GetShortPathNameW)},
    {"GetSystemDirectoryW", ExportOf(&GetSystemDirectoryW)},
    {"GetTickCount", ExportOf(&GetTickCount)},
    {"GetVolumeInformationW", ExportOf(&GetVolumeInformationW)},
    {"GetVersionExW", ExportOf(&GetVersionExW)},
    {"GetWindowsDirectoryW", ExportOf(&GetWindowsDirectoryW)},
    {"LoadLibraryExW", ExportOf(&LoadLibraryExW)},
    {"LoadLibraryW", ExportOf(&LoadLibraryW)},
    {"OpenEventW", ExportOf(&OpenEventW)},
    {"ResetEvent", ExportOf(&ResetEvent)},
    {"SearchPathW", ExportOf(&SearchPathW)},
    {"SetEvent", ExportOf(&SetEvent)},
    {"SetErrorMode", ExportOf(&SetErrorMode)},
    {"SetLastError", ExportOf(&SetLastError)},
    {"Sleep", ExportOf(&Sleep)},
    {"WaitForSingleObject", ExportOf(&WaitForSingleObject)},
};

// The second column is a condition on the machine, null where a module has none. For sfc.dll an NT
// machine with major version 5 gives false, one with 10 gives true.
const BuiltinModule kModules[] = {
    {L"KERNEL32.DLL", nullptr, kKernel32Exports},
    {L"sfc.dll", &ProtectionLibraryPresent, kSfcExports},
    {L"Version.dll", nullptr, kVersionExports},
};

}  // namespace

// The span views a static array, so it stays valid while the program runs and takes its length
// from the table.
std::span<const BuiltinModule> BuiltinModules() { return kModules; }

}  // namespace hv
