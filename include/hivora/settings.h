// The component's settings for the current user, as hosts may maintain them: the settings key
// under HKEY_CURRENT_USER and its three exclusion lists. One registry value per entry, the
// value's name being the entry (REG_SZ with one zero byte of data; type and data are never
// read). A list key is created with its defaults the first time it is needed; from then on
// the component only reads it.
#pragma once

namespace hivora {

inline constexpr const wchar_t* kSettingsKeyPath = L"Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit";
// Whole path texts, as a checked value reads after expansion, that no scan checks.
inline constexpr const wchar_t* kUserExclusionKey = L"ExcludeList";
// Class keys the COM server registration scan skips.
inline constexpr const wchar_t* kClassExclusionKey = L"CLSID_EXCLUDES";
// Extension keys the file-extension scan skips.
inline constexpr const wchar_t* kExtensionExclusionKey = L"EXTENSION_EXCLUDES";

// Defaults written when a list key is created, in the order they are written.
inline constexpr const wchar_t* kUserExclusionDefaults[] = {L"%1"};
inline constexpr const wchar_t* kClassExclusionDefaults[] = {
    L"{000C0A0A-0000-0000-C000-000000000046}", L"{000C0A18-0000-0000-C000-000000000046}",
    L"{000C0A19-0000-0000-C000-000000000046}", L"{481ED670-9D30-11ce-8F9B-0800091AC64E}",
    L"{E9F98025-A7B7-44F4-8015-F6079B5CCE0D}", L"{3E867EE6-00C0-40FA-95C0-C9CCB3BA7692}",
};
inline constexpr const wchar_t* kExtensionExclusionDefaults[] = {
    L".frg", L".Sonic", L".CM10RCMResourceLoader", L".CM10RCMLayoutEvent.1", L".CM10RCMLayoutEvent",
};

}  // namespace hivora
