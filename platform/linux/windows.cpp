// Top-level windows of the machine ([windows] of machine.ini). They have no window procedure:
// a message sent to one is recorded (hv::TakeSentWindowMessages) and answered with 0.
#include <mutex>

#include "path_resolution.h"
#include "hvplatform/machine.h"
#include "machine_state.h"

namespace hv {
namespace {

// Window handles are small even numbers from this base, one per [windows] entry.
constexpr uintptr_t kFirstWindow = 0x10010;
constexpr uintptr_t kWindowStep = 0x10;

// Index 2 gives 0x10010 + 2 * 0x10 = 0x10030. FindWindowEntry reverses this, so both must use the
// same base and step.
HWND WindowHandle(size_t index) { return reinterpret_cast<HWND>(kFirstWindow + index * kWindowStep); }

// The result points into machine.windows, so callers hold the machine while they use it.
const std::pair<std::wstring, std::wstring>* FindWindowEntry(const Machine& machine, HWND window) {
  uintptr_t value = reinterpret_cast<uintptr_t>(window);
  // The lower bound is tested first because the unsigned subtraction would wrap below it; 0x10018
  // leaves remainder 8 and is no window.
  if (value < kFirstWindow || (value - kFirstWindow) % kWindowStep != 0) return nullptr;
  size_t index = (value - kFirstWindow) / kWindowStep;
  return index < machine.windows.size() ? &machine.windows[index] : nullptr;
}

std::mutex g_sentMutex;
std::vector<SentWindowMessage> g_sent;

}  // namespace

// Hands over the messages in sending order and empties the list, so each is returned once.
std::vector<SentWindowMessage> TakeSentWindowMessages() {
  std::lock_guard<std::mutex> lock(g_sentMutex);
  return std::exchange(g_sent, {});
}

}  // namespace hv

using namespace hv;

extern "C" {

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto machine = CurrentMachine();
  for (size_t i = 0; i < machine->windows.size(); ++i) {
    if (!callback(WindowHandle(i), lParam)) return FALSE;
  }
  return TRUE;
}

int GetClassNameW(HWND window, LPWSTR className, int maxCount) {
  auto machine = CurrentMachine();
  const auto* entry = FindWindowEntry(*machine, window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!className || maxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One unit is kept for the terminator: maxCount 5 cuts a 13-character name to 4, and maxCount 1
  // stores an empty string and returns 0 without setting an error.
  size_t n = std::min<size_t>(entry->first.size(), static_cast<size_t>(maxCount) - 1);
  std::copy(entry->first.begin(), entry->first.begin() + static_cast<std::ptrdiff_t>(n), className);
  className[n] = L'\0';
  return static_cast<int>(n);
}

BOOL IsWindow(HWND window) { return FindWindowEntry(*CurrentMachine(), window) ? TRUE : FALSE; }

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto machine = CurrentMachine();
  const auto* entry = FindWindowEntry(*machine, window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_sentMutex);
  // The class name is stored instead of the handle, and lParam as a bare value: what it may point
  // to is not copied.
  g_sent.push_back({entry->first, message, wParam, lParam});
  return 0;
}

}  // extern "C"
