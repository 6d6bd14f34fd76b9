// The library's four entry points, and on Windows its entry point.
#include <hivora/hivora.h>

#include "core/module_instance.h"
#include "engine/class_object.h"
#include "engine/registration.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) { return hivora::GetClassObject(clsid, iid, out); }

STDAPI DllCanUnloadNow() { return hivora::CanUnloadNow(); }

STDAPI DllRegisterServer() { return hivora::RegisterServer(); }

// Removes the registration, then the component's settings; always S_OK.
STDAPI DllUnregisterServer() { return hivora::UnregisterServer(); }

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
