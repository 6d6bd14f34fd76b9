// The three exclusion lists kept for the current user under the component's settings key:
// ExcludeList (whole path texts no scan checks), CLSID_EXCLUDES (class keys the COM server
// registration scan skips) and EXTENSION_EXCLUDES (extension keys the file-extension scan
// skips). One registry value per entry, the value's name being the entry; values the
// component writes are REG_SZ with a single zero byte of data, and no type or data is read.
// A list key is created with its defaults on first use; afterwards it is only read, so an
// entry the user deletes stays deleted.
#pragma once

#include <atomic>
#include <span>

#include <hivora/settings.h>
#include <hvplatform/win32.h>

#include "core/string_list.h"

namespace hivora {

// Defaults written when a list key is created, in the order they are written.
std::span<const wchar_t* const> UserExclusionDefaults();
std::span<const wchar_t* const> ClassExclusionDefaults();
std::span<const wchar_t* const> ExtensionExclusionDefaults();
// The defaults of the list named by its key; none for another name.
std::span<const wchar_t* const> DefaultsOf(const wchar_t* listKey);

// The loading pattern behind all three lists: creates or opens the list's key under the
// settings key (KEY_ALL_ACCESS). An existing key gives its value names, read until the
// enumeration fails or `abort` is set; a key just created receives the defaults, in order.
// Each name is added to `list` and, when given, to `alsoInto`. False when the key cannot be
// created or opened; the lists then stay as they were. A name that no memory is left for is
// left out and loading goes on.
bool LoadExclusionList(const wchar_t* listKey, std::span<const wchar_t* const> defaults, StringList& list,
                       StringList* alsoInto, const std::atomic<bool>* abort);

// ExcludeList into the process-wide user exclusion list.
bool LoadUserExclusionList(StringList& list, const std::atomic<bool>* abort);
// CLSID_EXCLUDES into the scan's own list and the valid-class list.
bool LoadClassExclusionList(StringList& scanList, StringList& validClasses, const std::atomic<bool>* abort);
// EXTENSION_EXCLUDES into the scan's own list.
bool LoadExtensionExclusionList(StringList& scanList, const std::atomic<bool>* abort);

// Writes one entry into a list in the stored form. A list key created here receives the
// list's defaults first, as its first loading would have written them. False when the key cannot be created or the value cannot be written.
bool StoreExclusionEntry(const wchar_t* listKey, const wchar_t* entry);

}  // namespace hivora
