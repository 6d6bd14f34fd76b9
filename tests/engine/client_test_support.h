// Helpers of the resource-module and client-library tests: capturing log lines, and (on
// Windows) pointing the client-library search at the folder of the test executables.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/client_library.h"
#include "core/diagnostics_log.h"
#include "hvplatform/win32.h"

namespace hv::test {

// Records the lines the client library writes, as "E <source> <text>" or "N <source> <text>".
class LogCapture {
 public:
  LogCapture() { installed_ = hivora::SetLogLineCallback(&LogCapture::Line, this); }
  ~LogCapture() { hivora::SetLogLineCallback(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Installed() const { return installed_; }
  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  static void Line(void* context, int level, const wchar_t* source, const wchar_t* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(std::wstring(level == hivora::kLogError ? L"E " : L"N ") + source + L" " + text);
  }
  bool installed_ = false;
  std::mutex mutex_;
  std::vector<std::wstring> lines_;
};

#ifdef _WIN32
// The test prefix has no installed client library: the build's copy beside the executables
// stands in for it ("Kbase Runtime" under HKLM\Software\Corvane\InstalledApps).
inline void UseBuiltClientLibrary() {
  char path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  while (length > 0 && path[length - 1] != '\\') --length;
  if (length > 0) path[length - 1] = 0;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\InstalledApps", 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "Kbase Runtime", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   static_cast<DWORD>(std::char_traits<char>::length(path) + 1));
    RegCloseKey(key);
  }
}
#endif

}  // namespace hv::test
