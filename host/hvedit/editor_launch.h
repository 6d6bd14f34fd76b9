// What HVEDIT.EXE does, apart from its entry point: it notes the navigation value as it finds
// it, waits a bounded time for the component to write a new one, then points the registry
// editor at that key and starts the editor. Built on both targets, so that the tests reach it
// on Linux through the platform layer.
#pragma once

#include <functional>
#include <string>

#include <hvplatform/win32.h>

namespace hivora::hvedit {

inline constexpr wchar_t kSettingsKey[] = L"Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit";
inline constexpr wchar_t kEditorKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";
inline constexpr DWORD kWaitMilliseconds = 10000;
inline constexpr DWORD kPollMilliseconds = 50;

// The exit codes of the launcher.
inline constexpr int kEditorStarted = 0;
inline constexpr int kEditorNotStarted = 1;
inline constexpr int kValueNeverChanged = 2;

// Waits for `milliseconds`, answering the message queue on Windows.
using IdleFunction = std::function<void(DWORD milliseconds)>;

// The "NavigateTo" value of the current user's settings key; empty when it is missing or not
// text.
std::wstring ReadNavigationValue();

// Polls the navigation value every `pollMilliseconds` (spent in `idle`) until it is neither
// empty nor `before`, for at most `limitMilliseconds`. The new value, or empty when it never
// changed.
std::wstring WaitForNewKey(const std::wstring& before, const IdleFunction& idle, DWORD limitMilliseconds,
                           DWORD pollMilliseconds);

// The editor's remembered key ("LastKey") set to "Computer\<key>", then the editor
// (<Windows directory>\regedit.exe) started by its full name and quoted in its command line.
// False when it could not be started.
bool StartEditorAt(const std::wstring& key);

// The whole launcher; returns one of the exit codes above.
int RunLauncher(const IdleFunction& idle, DWORD limitMilliseconds = kWaitMilliseconds,
                DWORD pollMilliseconds = kPollMilliseconds);

}  // namespace hivora::hvedit
