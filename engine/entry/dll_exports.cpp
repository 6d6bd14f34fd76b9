// The library's four entry points, and on Windows its entry point.
#include <hivora/hivora.h>

#include "engine/class_object.h"
#include "engine/module_instance.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) { return hivora::GetClassObject(clsid, iid, out); }

STDAPI DllCanUnloadNow() { return hivora::CanUnloadNow(); }

// Self-registration is not built yet: both answer E_NOTIMPL and change nothing.
STDAPI DllRegisterServer() { return E_NOTIMPL; }

STDAPI DllUnregisterServer() { return E_NOTIMPL; }

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The client library's directory lookup asks for this module's file.
    hivora::SetModuleInstance(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
#endif
