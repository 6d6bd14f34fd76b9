// Errors, versions, metrics, code pages, languages and shell folders of the machine.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "path_resolution.h"
#include "machine_state.h"

using namespace hv;

namespace {

// Answers Windows system queries from the Machine object that CurrentMachine returns, fetched anew
// in each call that needs it. Failures of the Win32-style calls go through this per-thread error
// code, while the shell folder calls report by return value alone. SHGetSpecialFolderLocation and
// SHGetPathFromIDListW form a pair: the first builds a tagged ITEMIDLIST, the second accepts a
// list with that tag and copies its path out.
thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = 0;

// The lead bytes of the double-byte code pages Windows ships.
bool IsLeadByteOf(UINT codePage, BYTE c) {
  switch (codePage) {
    case 932:  // Japanese Shift-JIS
      // Two ranges, because the bytes between them, such as 0xB1, are single-byte half-width
      // katakana in this code page.
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:  // Simplified Chinese GBK
    case 949:  // Korean
    case 950:  // Traditional Chinese Big5
      return c >= 0x81 && c <= 0xFE;
    default:
      return false;
  }
}

// What SHGetSpecialFolderLocation hands out: the folder's path, freed with CoTaskMemFree.
constexpr uint32_t kIdListMagic = 0x4C444948;  // "HIDL"

}  // namespace

struct ITEMIDLIST {
  uint32_t magic;
  WCHAR path[MAX_PATH];
};

extern "C" {

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// Accepts the basic and the extended record. On the 9x family the build number carries the
// major and minor version in its high word, as those systems report it.
BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto m = CurrentMachine();
  info->dwMajorVersion = m->major;
  info->dwMinorVersion = m->minor;
  info->dwPlatformId = m->platformId;
  // For example, version 4.10 build 2222 on 9x gives 0x040A08AE; the masks keep each part inside
  // its own bits.
  info->dwBuildNumber = m->IsNt() ? m->build : ((m->major & 0xFF) << 24) | ((m->minor & 0xFF) << 16) | (m->build & 0xFFFF);
  std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), L'\0');
  // The size the caller stored is the sole proof that the extended fields exist, so they are
  // written just in this case.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
    ex->wProductType = 1;    // VER_NT_WORKSTATION
    ex->wReserved = 0;
  }
  return TRUE;
}

int GetSystemMetrics(int index) {
  if (index == SM_CLEANBOOT) return CurrentMachine()->cleanBoot;
  return 0;
}

UINT GetACP() { return CurrentMachine()->acp; }

LCID GetThreadLocale() { return CurrentMachine()->uiLanguage; }

int GetLocaleInfoA(LCID, DWORD type, LPSTR data, int size) {
  // The mask ignores option flags in the high word. The locale argument plays no part in the
  // answer.
  if ((type & 0xFFFF) != LOCALE_IDEFAULTANSICODEPAGE || size < 0 || (size > 0 && data == nullptr)) {
    SetLastError(size < 0 || (size > 0 && data == nullptr) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_FLAGS);
    return 0;
  }
  char digits[16];
  // The count includes the terminator, so code page 1252 gives 5. That is also the size reported
  // when the caller passes 0.
  int length = std::snprintf(digits, sizeof(digits), "%u", CurrentMachine()->acp) + 1;
  if (size == 0) return length;
  if (size < length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, digits, static_cast<size_t>(length));
  return length;
}

BOOL IsDBCSLeadByte(BYTE c) { return IsLeadByteOf(CurrentMachine()->acp, c) ? TRUE : FALSE; }

LANGID GetUserDefaultUILanguage() { return CurrentMachine()->uiLanguage; }

HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  // The mask drops flag bits such as CSIDL_FLAG_CREATE: 0x801A looks up folder 0x1A, and nothing
  // is created.
  const ShellFolder* f = CurrentMachine()->Folder(folder & 0xFF);
  if (!f || f->path.size() >= MAX_PATH) return E_INVALIDARG;
  auto* id = static_cast<ITEMIDLIST*>(CoTaskMemAlloc(sizeof(ITEMIDLIST)));
  if (!id) return E_OUTOFMEMORY;
  // Zeroing also supplies the path's terminator, which the copy below does not write; the length
  // check above leaves room for it.
  std::memset(id, 0, sizeof(ITEMIDLIST));
  id->magic = kIdListMagic;
  std::copy(f->path.begin(), f->path.end(), id->path);
  *list = id;
  return S_OK;
}

// The caller's buffer must hold MAX_PATH characters, as its size is not passed. The scan stops one
// short of that so the terminator fits.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
  if (!list || !path || list->magic != kIdListMagic) return FALSE;
  size_t n = 0;
  while (n < MAX_PATH - 1 && list->path[n]) ++n;
  std::copy(list->path, list->path + n, path);
  path[n] = L'\0';
  return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  const ShellFolder* f = CurrentMachine()->Folder(folder & 0xFF);
  if (!f || f->path.size() >= MAX_PATH) {
    // Callers that ignore the result still find an empty string.
    path[0] = L'\0';
    return E_FAIL;
  }
  std::copy(f->path.begin(), f->path.end(), path);
  path[f->path.size()] = L'\0';
  return S_OK;
}

}  // extern "C"
