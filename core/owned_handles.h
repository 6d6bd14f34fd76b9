// Owners of what the component opens: registry keys, kernel handles (events, processes,
// tokens, snapshots), file-search handles, loaded modules, texts the system allocated with
// LocalAlloc, the thread's error mode, BSTRs and COM references (the last two from
// include/hivora/com_holders.h, which the host shares). Each closes what it holds when it goes,
// so a handle is closed on every way out of a function, early returns included.
//
//   OwnedKey key;
//   if (!OpenKeyForRead(key, parent, name)) return;
//   RegQueryValueExW(key.Get(), ...);
#pragma once

#include <utility>

#include <hivora/com_holders.h>
#include <hvplatform/win32.h>

namespace hivora {

// A handle of type Handle, closed by Traits::Close unless it is Traits::Invalid().
template <class Traits>
class OwnedHandleOf {
 public:
  using Handle = typename Traits::Handle;

  OwnedHandleOf() = default;
  // Adopts a handle the caller opened.
  explicit OwnedHandleOf(Handle adopted) : h_(adopted) {}
  OwnedHandleOf(const OwnedHandleOf&) = delete;
  OwnedHandleOf& operator=(const OwnedHandleOf&) = delete;
  OwnedHandleOf(OwnedHandleOf&& other) noexcept : h_(other.Release()) {}
  OwnedHandleOf& operator=(OwnedHandleOf&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~OwnedHandleOf() { Reset(); }

  Handle Get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::Invalid(); }
  // For out parameters: whatever was held is closed first.
  Handle* Put() {
    Reset();
    return &h_;
  }
  // Closes what is held and takes `adopted` in its place.
  void Reset(Handle adopted = Traits::Invalid()) {
    Handle old = std::exchange(h_, adopted);
    if (old != Traits::Invalid()) Traits::Close(old);
  }
  // Gives the handle up without closing it.
  Handle Release() { return std::exchange(h_, Traits::Invalid()); }

 private:
  Handle h_ = Traits::Invalid();
};

struct KeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle key) { RegCloseKey(key); }
};

// Kernel handles whose "none" is null (events, processes, tokens, threads).
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { CloseHandle(handle); }
};

// Kernel handles whose "none" is INVALID_HANDLE_VALUE (CreateToolhelp32Snapshot's).
struct SnapshotHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { CloseHandle(handle); }
};

// FindFirstFileW's handles, whose "none" is INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { FindClose(handle); }
};

// Loaded modules (LoadLibraryExW).
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle module) { FreeLibrary(module); }
};

// Texts the system allocated for the caller (FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER,
// and FormatDescription, which uses it).
struct LocalTextTraits {
  using Handle = wchar_t*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle text) { LocalFree(text); }
};

using OwnedKey = OwnedHandleOf<KeyTraits>;
using OwnedHandle = OwnedHandleOf<KernelHandleTraits>;
using OwnedSnapshot = OwnedHandleOf<SnapshotHandleTraits>;
using OwnedFindHandle = OwnedHandleOf<FindHandleTraits>;
using OwnedModule = OwnedHandleOf<ModuleTraits>;
using OwnedLocalText = OwnedHandleOf<LocalTextTraits>;

// RegOpenKeyExW of `path` under `parent` with `access` into `key`, which is closed first and
// stays empty when the key does not open: the platform's status.
inline LSTATUS OpenKey(OwnedKey& key, HKEY parent, const wchar_t* path, REGSAM access) {
  HKEY opened = nullptr;
  key.Reset();
  LSTATUS status = RegOpenKeyExW(parent, path, 0, access, &opened);
  if (status == ERROR_SUCCESS) key.Reset(opened);
  return status;
}

// OpenKey with KEY_READ; true when the key opened.
inline bool OpenKeyForRead(OwnedKey& key, HKEY parent, const wchar_t* path) {
  return OpenKey(key, parent, path, KEY_READ) == ERROR_SUCCESS;
}

// The thread's error mode set to `mode` for the holder's lifetime (SEM_FAILCRITICALERRORS, so
// that a drive without media answers with an error instead of asking the user); the mode
// before it comes back when the holder goes.
class ErrorModeScope {
 public:
  explicit ErrorModeScope(UINT mode) : previous_(SetErrorMode(mode)) {}
  ~ErrorModeScope() { SetErrorMode(previous_); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT previous_;
};

}  // namespace hivora
