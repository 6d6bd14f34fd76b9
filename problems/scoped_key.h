// An open registry key owned by the scope that opened it: closed on every path.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() { Reset(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  // Opens root\path with `access`; the Windows error code (0 on success).
  LSTATUS Open(HKEY root, const wchar_t* path, REGSAM access) {
    Reset();
    return RegOpenKeyExW(root, path, 0, access, &key_);
  }
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void Reset() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }
  HKEY* Receive() {
    Reset();
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace hivora
