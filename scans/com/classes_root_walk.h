// What the four HKEY_CLASSES_ROOT scans share beyond the system scans' helpers: counting
// subkeys, default-value reads, key-path joins, and the problem whose description is a
// printf-style format. Their problems are made without being listed (MakeProblem): the caller
// decides which list or which problem's dependents each joins.
#pragma once

#include <initializer_list>
#include <string>

#include <hvplatform/win32.h>

#include "core/owned_handles.h"
#include "core/scan_context.h"
#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {

class EventSource;
class RegistryProblem;

inline const HKEY kClassesRoot = HKEY_CLASSES_ROOT;

// Extension keys are the keys whose name begins with a full stop.
inline bool IsExtensionKeyName(const wchar_t* name) { return name[0] == L'.'; }

// Counts the subkeys (only the extension keys when asked) from index 0 until the enumeration
// fails or the abort flag is set.
DWORD CountSubkeys(HKEY key, const ScanContext& context, bool extensionKeysOnly = false);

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

// MakeProblem (scans/system/system_scan.h) with a description that uses its resource text as a
// printf-style format with one string argument. A text that would read anything else gives no
// description.
RegistryProblem* MakeProblemWithFormat(const ProblemKind& kind, const ProblemTexts& texts, const wchar_t* argument);

}  // namespace hivora
