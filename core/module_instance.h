// The component's own module handle: the client library's directory lookup asks for the
// folder of this module's file, which is where the resource files are installed.
#pragma once

#include "hvplatform/win32.h"

namespace hivora {

// The handle given to SetModuleInstance (DllMain gives the DLL's). Until then, Windows: the
// module that holds this code (hivora.dll, or the executable the core is linked into, as in
// the tests); Linux: the component's handle when a host has loaded it, else null, for which
// GetModuleFileNameW answers the process's executable. The component, the host and the tests
// are installed side by side (C:\Program Files\Hivora inside the machine), so all of these
// name the same folder.
HINSTANCE ModuleInstance();
void SetModuleInstance(HINSTANCE instance);

}  // namespace hivora
