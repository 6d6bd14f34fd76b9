// The class object that makes engines, and what the library's entry points answer.
#pragma once

#include <hivora/hivora.h>

namespace hivora {

// DllGetClassObject: E_FAIL in safe mode (nothing handed out); E_POINTER for a null out
// pointer; the class object, made once per process under a lock, asked for `iid` for the
// engine's CLSID; CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

// DllCanUnloadNow: S_OK when no component object lives and no LockServer(TRUE) is pending.
HRESULT CanUnloadNow();

}  // namespace hivora
