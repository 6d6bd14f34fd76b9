/*
 * Reads the component's registration script and runs it through the registrar to register or
 * unregister, and clears the per-user settings afterwards. Both directions load the script afresh
 * and share no state. Registration stops before touching the registry when the script or module
 * path is empty, while unregistration does what it can and reports success.
 */
#include "engine/registration.h"

#include "core/failed_call.h"
#include "core/module_instance.h"
#include "core/owned_handles.h"
#include "engine/registrar.h"

#ifndef _WIN32
extern const wchar_t kHivoraRegistrationScript[];
#endif

namespace hivora {
namespace {

constexpr REGSAM kSettingsAccess = 0x2001f;
constexpr UINT kRegistrationScriptId = 102;

// Opens `parentPath`, deletes `child` with everything below it, and tells whether the parent
// is left without subkeys (false also when that cannot be told).
bool DeleteChildAndCheckEmpty(const wchar_t* parentPath, const wchar_t* child) {
  OwnedKey parent;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, parentPath, 0, kSettingsAccess, parent.Put());
  if (rc != ERROR_SUCCESS) {
    if (!IsAbsence(rc)) FailedCall(L"RemoveComponentSettings", __LINE__, L"RegOpenKeyExW", rc, parentPath);
    return false;
  }
  // A failed or needless delete does not end the function: the count below decides, and a child
  // that could not be deleted still counts there.
  rc = DeleteKeyWithSubkeys(parent.Get(), child);
  if (rc != ERROR_SUCCESS && !IsAbsence(rc)) {
    FailedCall(L"RemoveComponentSettings", __LINE__, L"DeleteKeyWithSubkeys", rc, child);
  }
  DWORD subkeys = 0;
  // Only subkeys are counted, so values stored directly in the parent do not keep it from being
  // removed by the next step.
  rc = RegQueryInfoKeyW(parent.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) FailedCall(L"RemoveComponentSettings", __LINE__, L"RegQueryInfoKeyW", rc, parentPath);
  return rc == ERROR_SUCCESS && subkeys == 0;
}

}  // namespace

std::wstring LoadRegistrationScript() {
#ifdef _WIN32
  HMODULE module = ModuleInstance();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kRegistrationScriptId), L"REGISTRY");
  if (!info) return {};
  HGLOBAL loaded = LoadResource(module, info);
  // The conversion is bounded by this byte count, so the text needs no terminating null.
  DWORD size = SizeofResource(module, info);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes || size == 0) return {};
  // The script is stored as UTF-8 text.
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
  // A failed conversion gives length 0 and so an empty script, which callers treat as unreadable.
  std::wstring script(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), script.data(), length);
  return script;
#else
  (void)kRegistrationScriptId;
  return kHivoraRegistrationScript;
#endif
}

std::wstring ComponentModulePath() {
  WCHAR path[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(ModuleInstance(), path, sizeof(path) / sizeof(path[0]));
  // A truncated path is returned with length equal to the buffer size, here 520 characters, so 519
  // is the longest path accepted.
  if (length == 0 || length >= sizeof(path) / sizeof(path[0])) return {};
  return std::wstring(path, path + length);
}

HRESULT RegisterServer() {
  std::wstring script = LoadRegistrationScript();
  std::wstring module = ComponentModulePath();
  if (script.empty() || module.empty()) return E_UNEXPECTED;
  return RunRegistrationScript(script, module, RegistrarAction::Register);
}

HRESULT UnregisterServer() {
  std::wstring script = LoadRegistrationScript();
  // An empty module path does not stop the removal, unlike in RegisterServer.
  if (!script.empty()) RunRegistrationScript(script, ComponentModulePath(), RegistrarAction::Unregister);
  RemoveComponentSettings();
  return S_OK;
}

void RemoveComponentSettings() {
  // Works from the innermost key outwards. If Upkeep holds another subkey beside KeyAudit, the
  // count is 1 and both Upkeep and Halcyon stay.
  if (!DeleteChildAndCheckEmpty(L"Software\\Corvane\\Halcyon\\Upkeep", L"KeyAudit")) return;
  if (!DeleteChildAndCheckEmpty(L"Software\\Corvane\\Halcyon", L"Upkeep")) return;
  OwnedKey corvane;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Corvane", 0, kSettingsAccess, corvane.Put());
  if (rc != ERROR_SUCCESS) {
    if (!IsAbsence(rc)) FailedCall(L"RemoveComponentSettings", __LINE__, L"RegOpenKeyExW", rc, L"Software\\Corvane");
    return;
  }
  rc = DeleteKeyWithSubkeys(corvane.Get(), L"Halcyon");
  if (rc != ERROR_SUCCESS && !IsAbsence(rc)) {
    FailedCall(L"RemoveComponentSettings", __LINE__, L"DeleteKeyWithSubkeys", rc, L"Halcyon");
  }
}

}  // namespace hivora
