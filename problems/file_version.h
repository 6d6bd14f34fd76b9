// The version text of a file, from its version resource, as a repair solution shows it.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// Looks `itemName` (such as "FileVersion") up in the string table of the first language and
// code page of the file's version resource. True when it was found: `out` then holds its
// text, cut to `outCount` characters with the terminator. Otherwise false, and `out` holds
// "N/A" (cut the same way). False, writing nothing, when `out` is null.
bool GetFileVersionText(const wchar_t* path, const wchar_t* itemName, wchar_t* out, DWORD outCount);

}  // namespace hivora
