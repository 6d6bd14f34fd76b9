// The component's own string table: names of the component and its classes (100 to 123) and
// the class subkey names the empty-class check probes (1500 to 1516). The source is
// resources/own_strings.txt; it is compiled into the component on both targets (and is also
// the STRINGTABLE of hivora.dll on Windows), so that every build answers the same.
#pragma once

#include "hvplatform/win32.h"

namespace hivora {

struct OwnString {
  UINT id;
  const wchar_t* text;
};

// As LoadStringW: the number of characters copied (cut to bufferMax - 1, terminated); 0 for an
// unknown id (empty buffer, last error 1814).
int LoadOwnString(UINT id, wchar_t* buffer, int bufferMax);

}  // namespace hivora
