// Module directory and the choice of the localized resource file.
//
// Resource files are laid out as <directory>\<file> (English, the fallback) and
// <directory>\<LANGID in decimal>\<file> for every other language shipped, e.g.
// C:\Program Files\Hivora\1031\KvIntRes.loc for German.
#include <cstring>
#include <string>

#include "kbase_exports.h"

namespace {

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Decimal(unsigned value) {
  std::wstring text;
  do {
    text.insert(text.begin(), static_cast<wchar_t>(L'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

std::wstring JoinPath(std::wstring directory, const std::wstring& name) {
  if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/') directory += L'\\';
  return directory + name;
}

// The candidates in the order they are tried: the user's interface language, then the
// primary language with its default sub-language (German (Switzerland) finds German), then
// the file of the directory itself.
std::wstring FindResourceFile(const std::wstring& directory, const std::wstring& fileName) {
  LANGID language = GetUserDefaultUILanguage();
  LANGID primaryDefault = static_cast<LANGID>((language & 0x3FF) | (0x01 << 10));
  const LANGID tries[] = {language, primaryDefault};
  for (LANGID candidate : tries) {
    if (candidate == 0) continue;
    std::wstring path = JoinPath(JoinPath(directory, Decimal(candidate)), fileName);
    if (FileExists(path)) return path;
  }
  std::wstring path = JoinPath(directory, fileName);
  return FileExists(path) ? path : std::wstring();
}

}  // namespace

extern "C" BOOL KbaseModuleDirectory(HMODULE module, wchar_t* directory, DWORD chars) {
  if (!directory || chars == 0) return FALSE;
  directory[0] = 0;
  wchar_t file[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(module, file, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return FALSE;  // none, or cut
  file[length] = 0;
  DWORD end = length;
  while (end > 0 && file[end - 1] != L'\\' && file[end - 1] != L'/') --end;
  if (end == 0) return FALSE;  // a bare name has no directory
  DWORD dirLength = end - 1;
  if (dirLength == 2 && file[1] == L':') dirLength = 3;  // keep "C:\" a root
  if (dirLength + 1 > chars) return FALSE;
  std::memcpy(directory, file, dirLength * sizeof(wchar_t));
  directory[dirLength] = 0;
  return TRUE;
}

extern "C" void KbaseResourceModulePath(const wchar_t* directory, const wchar_t* fileName,
                                        wchar_t* path, DWORD chars, DWORD* result) {
  DWORD outcome = KBASE_PATH_NOT_FOUND;
  if (path && chars > 0) path[0] = 0;
  if (directory && fileName && *fileName) {
    std::wstring found = FindResourceFile(directory, fileName);
    if (!found.empty()) {
      if (path && found.size() < chars) {
        std::memcpy(path, found.c_str(), (found.size() + 1) * sizeof(wchar_t));
        outcome = KBASE_PATH_FOUND;
      } else {
        outcome = KBASE_PATH_TOO_LONG;
      }
    }
  }
  if (result) *result = outcome;
}

KBASE_ORDINAL(5, KbaseModuleDirectory)
KBASE_ORDINAL(6, KbaseResourceModulePath)
