#include "editor_launch.h"

namespace hivora::hvedit {

namespace {

// A registry key of the launcher's own, closed on every path.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* Put() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A process or thread handle CreateProcessW hands back, closed on every path.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace

std::wstring ReadNavigationValue() {
  Key settings;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, settings.Put()) != ERROR_SUCCESS) {
    return std::wstring();
  }
  wchar_t value[2048] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);  // room for a terminator the data may lack
  DWORD type = 0;
  if (RegQueryValueExW(settings.Get(), L"NavigateTo", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  return value;
}

std::wstring WaitForNewKey(const std::wstring& before, const IdleFunction& idle, DWORD limitMilliseconds,
                           DWORD pollMilliseconds) {
  if (pollMilliseconds == 0) pollMilliseconds = 1;
  for (DWORD waited = 0; waited < limitMilliseconds; waited += pollMilliseconds) {
    idle(pollMilliseconds);
    std::wstring now = ReadNavigationValue();
    if (!now.empty() && now != before) return now;
  }
  return std::wstring();
}

bool StartEditorAt(const std::wstring& key) {
  std::wstring lastKey = L"Computer\\" + key;
  {
    Key editor;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kEditorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, editor.Put(),
                        nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(editor.Get(), L"LastKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(lastKey.c_str()),
                     static_cast<DWORD>((lastKey.size() + 1) * sizeof(wchar_t)));
    }
  }
  wchar_t windows[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  // The program by its full name, and quoted in its command line: a Windows directory with a
  // blank must not let another program start.
  std::wstring program = std::wstring(windows, length) + L"\\regedit.exe";
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  Handle thread(process.hThread);
  Handle started(process.hProcess);
  return true;
}

int RunLauncher(const IdleFunction& idle, DWORD limitMilliseconds, DWORD pollMilliseconds) {
  const std::wstring before = ReadNavigationValue();
  std::wstring key = WaitForNewKey(before, idle, limitMilliseconds, pollMilliseconds);
  if (key.empty()) return kValueNeverChanged;  // the component never wrote a key to show
  return StartEditorAt(key) ? kEditorStarted : kEditorNotStarted;
}

}  // namespace hivora::hvedit
