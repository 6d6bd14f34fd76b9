// The scan of category 1: what the subkeys and values of every class under
// HKEY_CLASSES_ROOT\CLSID refer to: its application ID, the classes its conversion and
// emulation subkeys name, and the files of its icon and toolbox-bitmap subkeys. Problems go to
// the main problem list. Its class references are judged by the valid-class list, which only a
// category-0 scan earlier in the same set of roots fills.
#pragma once

#include "core/scan_context.h"

namespace hivora {

void RunClassSubkeysScan(ScanContext& context);

// The icon check's file test, after CheckPath found `filePart`: 0 when it names an existing
// file as a whole (a name may hold a comma), else CheckIconFile of it, which cuts an index such
// as ",-101" off first.
DWORD CheckIconFilePart(const wchar_t* filePart);

}  // namespace hivora
