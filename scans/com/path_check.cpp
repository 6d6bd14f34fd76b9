#include "scans/com/path_check.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "core/string_list.h"
#include "problems/process_state.h"
#include "problems/protection_check.h"

namespace hivora {
namespace {

// Where a command line may be split into file and arguments when walked from its end.
bool IsCutCharacter(wchar_t c) {
  switch (c) {
    case L'/': case L'"': case L'%': case L'[': case L'-': case L',': case L' ': case L';':
      return true;
    default:
      return false;
  }
}

size_t TextLength(const wchar_t* text) {
  return text == nullptr ? 0 : std::wcslen(text);
}

// One backward pass: walks `copy` from its last character to its first, ending it at each cut
// character and testing what is left. On success the file part is the shortened copy and the
// arguments are the original text less as many leading characters.
bool CutFromEnd(wchar_t* copy, bool (*test)(const wchar_t*), const wchar_t* text, wchar_t* filePart,
                wchar_t* arguments) {
  for (size_t i = std::wcslen(copy); i-- > 0;) {
    if (!IsCutCharacter(copy[i])) continue;
    copy[i] = 0;
    if (test(copy)) {
      CopyText(filePart, kPathChars, copy);
      size_t skip = i;  // the file part's length
      size_t textLength = TextLength(text);
      CopyText(arguments, kPathChars, text + (skip < textLength ? skip : textLength));
      return true;
    }
  }
  return false;
}

// ---- Fixed-drive list: built on the first drive test, read without a lock afterwards ----

StringList& FixedDrives() { return FixedDriveList(); }
std::mutex fixedDrivesBuild;
std::atomic<bool> fixedDrivesReady{false};

void AddFixedDrives(StringList& list) {
  DWORD mask = GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (DWORD(1) << bit)) == 0) continue;
    wchar_t designator[3] = {wchar_t(L'A' + bit), L':', 0};
    wchar_t root[4] = {designator[0], L':', L'\\', 0};
    if (GetDriveTypeW(root) == DRIVE_FIXED) list.Add(designator);
  }
}

// Scans may run on several threads at once: the first drive test builds the list under a lock,
// and once it is published every later test reads it without one.
bool IsFixedDrive(const wchar_t* designator) {
  if (!fixedDrivesReady.load(std::memory_order_acquire) || FixedDrives().IsEmpty()) {
    std::lock_guard<std::mutex> hold(fixedDrivesBuild);
    if (FixedDrives().IsEmpty()) AddFixedDrives(FixedDrives());
    // A machine without fixed disks builds the list again at the next test.
    if (FixedDrives().IsEmpty()) return false;
    fixedDrivesReady.store(true, std::memory_order_release);
  }
  return FixedDrives().Contains(designator);
}

// The types whose data the registry hands out as wide text on every target.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ;
}

}  // namespace

PathCheckResult CheckPath(const wchar_t* text, wchar_t* filePart, wchar_t* arguments) {
  filePart[0] = 0;
  arguments[0] = 0;
  if (text == nullptr || text[0] == 0) return kPathPresent;

  wchar_t copy[kPathChars];
  CopyText(copy, kPathChars, text);
  if (copy[0] == L'"') Unquote(copy);

  if (IsAbsoluteFilePresent(copy) || FindOnSearchPath(copy)) {
    CopyText(filePart, kPathChars, copy);
    return kPathPresent;
  }
  if (CutFromEnd(copy, &IsAbsoluteFilePresent, text, filePart, arguments)) return kPathPresent;

  CopyText(copy, kPathChars, text);
  if (CutFromEnd(copy, &FindOnSearchPath, text, filePart, arguments)) return kPathPresent;
  return kPathMissing;
}

PathCheckResult CheckIconFile(const wchar_t* text) {
  if (text == nullptr || text[0] == 0) return kPathPresent;
  wchar_t copy[kPathChars];
  size_t length = CopyText(copy, kPathChars, text);
  for (size_t i = 1; i < length; ++i) {
    if (copy[i] == L',') {
      copy[i] = 0;
      length = i;
      break;
    }
  }
  if (copy[0] == L'"') {
    // Drop the opening quote and the last character, normally the closing one.
    size_t kept = length >= 2 ? length - 2 : 0;
    std::memmove(copy, copy + 1, kept * sizeof(wchar_t));
    copy[kept] = 0;
  }
  wchar_t found[kSearchResultChars];
  DWORD result = SearchPathW(nullptr, copy, L".exe", kSearchResultChars, found, nullptr);
  return result != 0 && result < kSearchResultChars ? kPathPresent : kIconFileMissing;
}

bool IsExcludedPath(const wchar_t* text) {
  return text != nullptr && UserExclusionList().Contains(text);
}

bool IsSkippedDrive(const wchar_t* text) {
  if (ScanAllDrives() == 1) return false;
  if (text == nullptr || text[0] == 0) return false;
  if (text[0] == L'\\' && text[1] == L'\\') return true;
  if (text[1] != L':') return false;
  wchar_t designator[3] = {text[0], L':', 0};
  return !IsFixedDrive(designator);
}

void BuildFixedDriveList() {
  std::lock_guard<std::mutex> hold(fixedDrivesBuild);
  AddFixedDrives(FixedDrives());
  if (!FixedDrives().IsEmpty()) fixedDrivesReady.store(true, std::memory_order_release);
}

bool IsAbsoluteFilePresent(const wchar_t* path) {
  if (path == nullptr) return false;
  bool driveRooted = path[0] != 0 && path[1] == L':' && path[2] == L'\\';
  bool network = path[0] == L'\\' && path[1] == L'\\';
  if (!driveRooted && !network) return false;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsProtectedFile(path) != 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FindOnSearchPath(const wchar_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  wchar_t found[kSearchResultChars];
  DWORD result = SearchPathW(nullptr, name, L".exe", kSearchResultChars, found, nullptr);
  if (result == 0 || result >= kSearchResultChars) return false;
  DWORD attributes = GetFileAttributesW(found);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const wchar_t* path) {
  if (path == nullptr || path[0] == 0) return false;
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- The standard check ----

bool ReadCheckedValue(HKEY key, const wchar_t* valueName, wchar_t* data) {
  DWORD type = REG_NONE;
  if (!ReadValueText(key, valueName, data, &type)) return false;
  ExpandCheckedText(type, data);
  return true;
}

bool ReadValueText(HKEY key, const wchar_t* valueName, wchar_t* data, DWORD* valueType) {
  wchar_t buffer[kPathChars];
  DWORD type = REG_NONE;
  DWORD size = sizeof(buffer);
  if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS) {
    return false;
  }
  size_t characters;
  if (IsStringType(type) || sizeof(wchar_t) == 2) {
    if (sizeof(wchar_t) == 2 && (size & 1) != 0 && size < sizeof(buffer)) {
      reinterpret_cast<BYTE*>(buffer)[size] = 0;  // an odd trailing byte reads as a unit padded with zero
    }
    characters = (size + sizeof(wchar_t) - 1) / sizeof(wchar_t);
  } else {
    // Other data comes as raw bytes: take them as 16-bit units, as Windows does, and hold the
    // capacity to what Windows gives (two bytes per character).
    if (size > kPathChars * 2) return false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(buffer);
    characters = (size + 1) / 2;
    for (size_t i = characters; i-- > 0;) {
      // Widening runs from the end, so no unit is overwritten before it is read.
      unsigned low = bytes[2 * i];
      unsigned high = 2 * i + 1 < size ? bytes[2 * i + 1] : 0;
      buffer[i] = wchar_t(low | (high << 8));
    }
  }
  if (characters < kPathChars) {
    buffer[characters] = 0;
  } else if (std::wmemchr(buffer, 0, kPathChars) == nullptr) {
    return false;  // does not fit with its terminator
  }
  if (buffer[0] == 0) return false;
  if (valueType != nullptr) *valueType = type;
  CopyText(data, kPathChars, buffer);
  return true;
}

void ExpandCheckedText(DWORD type, wchar_t* data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return;
  wchar_t expanded[kPathChars];
  DWORD needed = ExpandEnvironmentStringsW(data, expanded, kPathChars);
  if (needed != 0 && needed <= kPathChars) CopyText(data, kPathChars, expanded);
}

PathCheckResult CheckPathText(const wchar_t* text, wchar_t* filePart, wchar_t* arguments) {
  filePart[0] = 0;
  arguments[0] = 0;
  if (IsExcludedPath(text) || IsSkippedDrive(text)) return kPathNotChecked;
  return CheckPath(text, filePart, arguments);
}

PathCheckResult RunStandardCheck(HKEY key, const wchar_t* valueName, wchar_t* data, wchar_t* filePart,
                                 wchar_t* arguments) {
  filePart[0] = 0;
  arguments[0] = 0;
  if (!ReadCheckedValue(key, valueName, data)) {
    data[0] = 0;
    return kPathPresent;
  }
  return CheckPathText(data, filePart, arguments);
}

}  // namespace hivora
