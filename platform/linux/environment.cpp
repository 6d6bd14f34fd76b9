// The machine's environment block: [environment] of machine.ini over the defaults.
#include <algorithm>

#include "host_text.h"
#include "machine_state.h"

using namespace hv;

extern "C" {

// %NAME% is replaced by the variable's value (names ignore case); a reference to an unknown
// variable, and a '%' without a closing one, stay as they are.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto machine = CurrentMachine();
  thread_local std::wstring out __attribute__((tls_model("initial-exec")));  // keeps its capacity: no allocation per call
  out.clear();
  std::wstring_view text(source);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != L'%') {
      size_t next = text.find(L'%', i);
      if (next == std::wstring_view::npos) next = text.size();
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    size_t close = text.find(L'%', i + 1);
    if (close == std::wstring_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::wstring_view name = text.substr(i + 1, close - i - 1);
    const std::wstring* value = name.empty() ? nullptr : machine->Environment(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // An unknown reference stays whole, its closing '%' included: "%unknown%PATH%" is kept
      // as it is.
      out.append(text.substr(i, close - i + 1));
      i = close + 1;
    }
  }
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  // Too small a buffer: the size needed, and ERROR_INSUFFICIENT_BUFFER as the reason.
  if (size < needed) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  if (destination && size > 0) {
    size_t n = std::min<size_t>(out.size(), size - 1);
    std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), destination);
    destination[n] = L'\0';
  }
  return needed;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring* value = CurrentMachine()->Environment(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyTextOut(*value, buffer, size);
}

}  // extern "C"
