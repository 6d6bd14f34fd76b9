/*
 * Helpers that read registry keys into fixed buffers of kPathChars characters, and join or test
 * such texts. They keep no state between calls. Those that fill a caller's text leave it empty on
 * failure, so it is terminated either way.
 */
#include "scans/com/classes_root_walk.h"

#include <cwchar>
#include <string>

#include <hvplatform/text.h>

#include "core/resource_module.h"
#include "problems/registry_problem.h"

namespace hivora {
namespace {
constexpr int kResourceTextChars = 640;
}  // namespace

DWORD CountSubkeys(HKEY key, const ScanContext& context, bool extensionKeysOnly) {
  wchar_t name[kPathChars];
  DWORD counted = 0;
  for (DWORD index = 0; EnumerateSubkeyName(key, index, name); ++index) {
    if (context.Aborted()) break;
    if (!extensionKeysOnly || IsExtensionKeyName(name)) ++counted;
  }
  return counted;
}

bool ReadDefaultOfSubkey(HKEY parent, const wchar_t* subkey, wchar_t* value, bool* keyOpened) {
  value[0] = 0;
  OwnedKey key;
  bool opened = OpenKeyForRead(key, parent, subkey);
  if (keyOpened != nullptr) *keyOpened = opened;
  if (!opened) return false;
  if (ReadValueText(key.Get(), L"", value)) return true;
  value[0] = 0;
  return false;
}

// Only the first percent sign decides: "%1 %TEMP%" gives true, while "%SystemRoot%\a.exe %1" gives
// false because an S follows the first one. A percent sign at the very end is followed by the
// terminator and gives false.
bool HasPlaceholderFirst(const wchar_t* text) {
  const wchar_t* percent = std::wcschr(text, L'%');
  return percent != nullptr && percent[1] >= L'0' && percent[1] <= L'9';
}

bool JoinKeyPath(wchar_t* path, std::initializer_list<const wchar_t*> parts) {
  size_t at = 0;
  bool first = true;
  for (const wchar_t* part : parts) {
    size_t length = std::wcslen(part);
    // The count leaves out the terminator, so a length equal to kPathChars is already too long.
    // Joining ".txt" and "ShellEx" needs 4, then 4 + 1 + 7 = 12 characters.
    size_t needed = at + (first ? 0 : 1) + length;
    if (needed >= kPathChars) {
      path[0] = 0;
      return false;
    }
    if (!first) path[at++] = L'\\';
    std::wmemcpy(path + at, part, length);
    at += length;
    first = false;
  }
  path[at] = 0;
  return true;
}

RegistryProblem* MakeProblemWithFormat(const ProblemKind& kind, const ProblemTexts& texts, const wchar_t* argument) {
  wchar_t format[kResourceTextChars] = {};
  std::wstring description;
  bool formatted = false;
  // The format comes from the installed resource file: one that would read more than the one
  // string argument is not used.
  if (LoadResourceText(kind.descriptionId, format, kResourceTextChars) > 0 && hv::TakesOneStringAtMost(format)) {
    // Building the string may throw, for example when memory runs out. The problem is then still
    // made, with a null description.
    try {
      description = hv::FormatToString(format, argument);
      formatted = true;
    } catch (...) {
      formatted = false;
    }
  }
  return MakeProblemWithDescription(kind, texts, formatted ? description.c_str() : nullptr);
}

}  // namespace hivora
