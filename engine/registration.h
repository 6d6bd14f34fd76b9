// Self-registration of the component: the registration script (resource REGISTRY 102) run by
// our registrar, and the removal of the component's settings on unregistration.
#pragma once

#include <string>

#include <hvplatform/win32.h>

namespace hivora {

// The text of the registration script: resource REGISTRY 102 of the component on Windows,
// compiled into the component elsewhere. Empty when it cannot be read.
std::wstring LoadRegistrationScript();

// The full path of the component's own file, which the script's %MODULE% stands for.
std::wstring ComponentModulePath();

HRESULT RegisterServer();
// Runs the script's removal (its result is not looked at), then removes the settings.
HRESULT UnregisterServer();

// Removes Software\Corvane\Halcyon\Upkeep\KeyAudit under HKEY_CURRENT_USER, then Upkeep and
// Halcyon when no other subkey keeps them; Software\Corvane itself always stays.
void RemoveComponentSettings();

}  // namespace hivora
