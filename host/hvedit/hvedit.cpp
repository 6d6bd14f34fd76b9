// HVEDIT.EXE: the registry-editor launcher the component starts, from beside the host, when a
// solution of the navigation kind is applied. The component starts it before it writes the
// navigation value, so the launcher notes the value as it finds it and waits, for a bounded
// time, for it to change; then it points the registry editor at that key (the editor opens at
// its remembered "LastKey") and starts it. A value that never changes ends the launcher with
// nothing opened.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit";
constexpr wchar_t kEditorKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";
constexpr DWORD kWaitMilliseconds = 10000;
constexpr DWORD kPollMilliseconds = 50;

std::wstring ReadNavigationValue() {
  wchar_t value[2048] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"NavigateTo", RRF_RT_REG_SZ, &type, value, &size) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return value;
}

// Waits while answering the message queue, so that the component's WaitForInputIdle returns.
void IdleFor(DWORD milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

bool StartEditorAt(const std::wstring& key) {
  std::wstring lastKey = L"Computer\\" + key;
  HKEY editor = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kEditorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &editor, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExW(editor, L"LastKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(lastKey.c_str()),
                   static_cast<DWORD>((lastKey.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(editor);
  }
  wchar_t windows[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  // The program by its full name, and quoted in its command line.
  std::wstring program = std::wstring(windows) + L"\\regedit.exe";
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring before = ReadNavigationValue();
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
    IdleFor(kPollMilliseconds);
    std::wstring now = ReadNavigationValue();
    if (!now.empty() && now != before) return StartEditorAt(now) ? 0 : 1;
  }
  return 2;  // the component never wrote a key to show
}
