// The ResourceModule "KvIntRes.loc": every user-visible text, by id, in the user's interface
// language. Loaded as a data file from the folder of the component's own file, through the
// client library's directory and resource-path lookups.
#pragma once

#include "hvplatform/win32.h"

namespace hivora {

// True when the ResourceModule is loaded (at once when it already is). Logs the step that
// failed otherwise.
bool Load_MUI_Resource();
// Frees the ResourceModule and empties the handle.
void Free_MUI_Resource();
// The loaded ResourceModule, or null.
HMODULE ResourceModuleHandle();
// LoadStringW on the ResourceModule: the number of characters copied (the text cut to
// bufferMax - 1 and terminated), 0 when the module is not loaded or has no such text (the
// buffer then holds an empty text and the last error is set: 1814 when the platform gave none).
int LoadResourceText(UINT id, wchar_t* buffer, int bufferMax);

}  // namespace hivora
