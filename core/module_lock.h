// The module lock count: how many component objects are alive, plus the locks a host takes
// through IClassFactory::LockServer. The library may be unloaded only while it is 0.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// Every component object's constructor calls ModuleLockAdd and its destructor
// ModuleLockRelease; so do LockServer(TRUE) and LockServer(FALSE).
void ModuleLockAdd();
void ModuleLockRelease();
LONG ModuleLockCount();

}  // namespace hivora
