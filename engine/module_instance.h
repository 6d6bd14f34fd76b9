// The component's own module handle: the client library's directory lookup asks for the
// folder of this module's file, which is where the resource files are installed.
#pragma once

#include "hvplatform/win32.h"

namespace hivora {

// Windows: the handle DllMain received (the component's DLL); when nothing set it (the core
// linked into an executable, as in the tests) the executable's handle. Linux: the handle
// given, else null, for which GetModuleFileNameW answers the process's executable: the
// component, host and tests are installed side by side in the install folder
// (C:\Program Files\Hivora in the machine), so the directory is the same.
HINSTANCE ModuleInstance();
void SetModuleInstance(HINSTANCE instance);

}  // namespace hivora
