// Our registrar: runs a registration script (the text form of the REGISTRY resource) against
// the registry, to register the component or to remove its registration.
//
// Script grammar (whitespace-separated tokens; names may be quoted with '...', '' inside a
// quoted name stands for one quote):
//   script   := { root '{' keys '}' }
//   root     := HKCR | HKCU | HKLM | HKU | HKEY_CLASSES_ROOT | HKEY_CURRENT_USER | ...
//   keys     := { [NoRemove | ForceRemove | Delete] name [ '=' value ] [ '{' entries '}' ] }
//   entries  := { 'val' name '=' value | key }
//   value    := s 'text' | e 'text' | d number | b hexdigits | m 'text'   (m: '\0' separated)
// %MODULE% is replaced by the module path before parsing; %% stands for one percent sign.
//
// Registration creates every key, writing defaults and values; ForceRemove first deletes the
// key's existing tree. Removal deletes every key's tree unless the key is marked NoRemove, in
// which case only its children are processed; Delete marks a key removed at registration.
#pragma once

#include <string>

#include <hvplatform/win32.h>

namespace hivora {

enum class RegistrarAction { Register, Unregister };

// Runs the script. Returns S_OK, a parse failure as E_INVALIDARG (with a message in `error`
// when given), or the first registry failure as an HRESULT.
HRESULT RunRegistrationScript(const std::wstring& script, const std::wstring& modulePath, RegistrarAction action,
                              std::wstring* error = nullptr);

// Deletes a key with everything below it: opens it (0x2001f), deletes its first subkey the
// same way until there is none, closes it, deletes the key. The first failure is the result.
LONG DeleteKeyWithSubkeys(HKEY parent, const wchar_t* name);

}  // namespace hivora
