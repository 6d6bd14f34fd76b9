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

// A counted hold on the loaded ResourceModule, for texts that are formatted when they are
// first read rather than when they are made. Free_MUI_Resource empties the handle at once as
// before; the module itself is freed with the last hold.
class ResourceModuleHold;
// A new hold on the loaded module; null when none is loaded or memory runs out.
ResourceModuleHold* HoldResourceModule();
// The module a hold keeps loaded; null for no hold.
HMODULE HeldResourceModule(const ResourceModuleHold* hold);
// Gives the hold back (null is allowed).
void ReleaseResourceModule(ResourceModuleHold* hold);

}  // namespace hivora
