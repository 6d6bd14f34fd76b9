// What the four HKEY_CLASSES_ROOT scans share: an owned key, the subkey walks with their
// 640-character name buffer, the status line that carries a key name, value reads, and making
// a problem without listing it yet (the caller decides which list or which problem's dependents
// it joins).
#pragma once

#include <initializer_list>
#include <string>

#include <hvplatform/win32.h>

#include "core/scan_context.h"
#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {

class EventSource;
class RegistryProblem;

// A registry key closed when the holder goes.
class OwnedKey {
 public:
  OwnedKey() = default;
  ~OwnedKey() { Close(); }
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;

  // RegOpenKeyExW of `path` under `parent` with KEY_READ; false when it does not open.
  bool OpenForRead(HKEY parent, const wchar_t* path);
  void Close();
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

inline const HKEY kClassesRoot = HKEY_CLASSES_ROOT;

// RegEnumKeyExW of the subkey at `index` into kPathChars characters.
bool EnumerateSubkeyName(HKEY key, DWORD index, wchar_t* name);

// Extension keys are the keys whose name begins with a full stop.
inline bool IsExtensionKeyName(const wchar_t* name) { return name[0] == L'.'; }

// Counts the subkeys (only the extension keys when asked) from index 0 until the enumeration
// fails or the abort flag is set.
DWORD CountSubkeys(HKEY key, const ScanContext& context, bool extensionKeysOnly = false);

// The resource text `id` (640 characters) followed directly by `name`, as a status line.
void SendStatusWithName(EventSource& events, UINT id, const wchar_t* name);

// The default value of `subkey` under `parent`, as stored (kPathChars characters): false when
// the key does not open, the value cannot be read or is empty. `keyOpened` tells the first
// case from the others.
bool ReadDefaultOfSubkey(HKEY parent, const wchar_t* subkey, wchar_t* value, bool* keyOpened = nullptr);

// True when the first percent sign of the text is followed by a digit ("%1"): a placeholder the
// shell fills in, so there is no file to check.
bool HasPlaceholderFirst(const wchar_t* text);

// Joins texts with backslashes into kPathChars characters; false (and an empty path) when the
// result does not fit.
bool JoinKeyPath(wchar_t* path, std::initializer_list<const wchar_t*> parts);

// A new problem of `kind` with its seven texts, listed nowhere yet (one reference, which the
// list it is pushed onto takes over); null when it cannot be created. The description is the
// resource text kind.descriptionId with FormatMessage inserts.
RegistryProblem* MakeProblem(const ProblemKind& kind, const ProblemTexts& texts,
                             std::initializer_list<const wchar_t*> inserts);
// The same with a description that uses its resource text as a printf-style format with one
// string argument. A text that would read anything else gives no description.
RegistryProblem* MakeProblemWithFormat(const ProblemKind& kind, const ProblemTexts& texts, const wchar_t* argument);

}  // namespace hivora
