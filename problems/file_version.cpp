/*
 * Reads one string from a file's version resource through functions looked up at run time in the
 * system's version library. GetFileVersionText loads the library and hands it to
 * LookUpVersionText, which sizes and reads the resource block, takes a language pair from it and
 * addresses the string with that pair. Each step needs the one before, and a failure ends the
 * lookup with false. The lookup writes the output only on success, so the fallback text is written
 * in one place.
 */
#include "problems/file_version.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/module_function.h"
#include "core/owned_handles.h"

namespace hivora {

namespace {

typedef DWORD(WINAPI* VersionInfoSizeFn)(LPCWSTR fileName, LPDWORD handle);
typedef BOOL(WINAPI* VersionInfoFn)(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
typedef BOOL(WINAPI* QueryValueFn)(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

constexpr UINT kSystemDirectoryCount = 1280;
constexpr size_t kSubBlockCount = 640;

// Copies `text` (at most `length` characters, stopping at a terminator) into `out`, cut to
// `outCount` characters with the terminator.
void CopyCut(const wchar_t* text, size_t length, wchar_t* out, DWORD outCount) {
  // With no room even for the terminator, the write after the loop would fall outside `out`.
  if (outCount == 0) return;
  size_t copied = 0;
  // The length is tested before the unit is read, since `text` need not be terminated; "10.0" with
  // outCount 3 becomes "10".
  while (copied < length && copied + 1 < outCount && text[copied]) {
    out[copied] = text[copied];
    ++copied;
  }
  out[copied] = L'\0';
}

void WriteUnavailable(wchar_t* out, DWORD outCount) { CopyCut(L"N/A", 3, out, outCount); }

// The version library of the system directory, never one found on the search path.
HMODULE LoadVersionLibrary() {
  wchar_t directory[kSystemDirectoryCount];
  UINT length = GetSystemDirectoryW(directory, kSystemDirectoryCount);
  // A result of the buffer's size or more means the directory did not fit.
  if (length == 0 || length >= kSystemDirectoryCount) return nullptr;
  wchar_t path[kSystemDirectoryCount + 16];
  int written = hv::FormatW(path, sizeof(path) / sizeof(path[0]), L"%s\\%s", directory, L"Version.dll");
  if (written <= 0 || static_cast<size_t>(written) >= sizeof(path) / sizeof(path[0])) return nullptr;
  return LoadLibraryW(path);
}

bool LookUpVersionText(HMODULE library, const wchar_t* path, const wchar_t* itemName, wchar_t* out,
                       DWORD outCount) {
  auto versionInfoSize = FindModuleFunction<VersionInfoSizeFn>(library, "GetFileVersionInfoSizeW");
  auto versionInfo = FindModuleFunction<VersionInfoFn>(library, "GetFileVersionInfoW");
  auto queryValue = FindModuleFunction<QueryValueFn>(library, "VerQueryValueW");
  if (!versionInfoSize || !versionInfo || !queryValue) return false;

  DWORD handle = 0;
  DWORD size = versionInfoSize(path, &handle);
  if (size == 0) return false;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block) return false;
  if (!versionInfo(path, 0, size, block.get())) return false;

  // Only the first language and code page pair is consulted; a table holding more pairs
  // still gives its first.
  void* translation = nullptr;
  UINT translationLength = 0;
  if (!queryValue(block.get(), L"\\VarFileInfo\\Translation", &translation, &translationLength)) return false;
  // The pair is two 16-bit words, hence at least 4 bytes.
  if (!translation || translationLength < 4) return false;
  WORD pair[2];
  std::memcpy(pair, translation, sizeof(pair));

  wchar_t subBlock[kSubBlockCount];
  // The pair 0x0409, 0x04B0 with "FileVersion" gives \StringFileInfo\040904b0\FileVersion; the
  // padding keeps the leading zeros.
  int written = hv::FormatW(subBlock, kSubBlockCount, L"\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], itemName);
  if (written <= 0 || static_cast<size_t>(written) >= kSubBlockCount) return false;
  void* value = nullptr;
  UINT valueLength = 0;
  if (!queryValue(block.get(), subBlock, &value, &valueLength) || !value) return false;
  // `value` points into `block`, so the text is copied out before the block is freed on return.
  CopyCut(static_cast<const wchar_t*>(value), valueLength, out, outCount);
  return true;
}

}  // namespace

bool GetFileVersionText(const wchar_t* path, const wchar_t* itemName, wchar_t* out, DWORD outCount) {
  if (!out) return false;
  bool found = false;
  if (path && itemName) {
    OwnedModule library(LoadVersionLibrary());
    if (library) found = LookUpVersionText(library.Get(), path, itemName, out, outCount);
  }
  if (!found) WriteUnavailable(out, outCount);
  return found;
}

}  // namespace hivora
