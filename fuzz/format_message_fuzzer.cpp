// FormatMessageW over arbitrary message texts: malformed inserts, escapes, printf formats
// and line widths must give a result or a clean failure, never a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hvplatform/win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const DWORD widths[] = {0, 0, 1, 10, FORMAT_MESSAGE_MAX_WIDTH_MASK};
  DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | widths[data[0] % 5];
  if (data[0] & 0x10) flags |= FORMAT_MESSAGE_IGNORE_INSERTS;
  if (data[0] & 0x20) flags |= FORMAT_MESSAGE_ALLOCATE_BUFFER;
  std::wstring text = hv::FromUtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  // Every insert is a string, so a '*' width would take a pointer as a count: not a text
  // anyone writes, and only a question of memory.
  if (text.find(L'*') != std::wstring::npos) return 0;
  static const wchar_t* const strings[] = {L"HKEY_LOCAL_MACHINE\\Software", L"", L"C:\\x.dll", L"%1%2"};
  DWORD_PTR args[99];
  for (int i = 0; i < 99; ++i) args[i] = reinterpret_cast<DWORD_PTR>(strings[i % 4]);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    wchar_t* result = nullptr;
    DWORD length = FormatMessageW(flags, text.c_str(), 0, 0, reinterpret_cast<wchar_t*>(&result), 0, args);
    if ((length == 0) != (result == nullptr)) __builtin_trap();
    if (result != nullptr && result[length] != L'\0') __builtin_trap();
    LocalFree(result);
  } else {
    wchar_t buffer[256];
    DWORD length = FormatMessageW(flags, text.c_str(), 0, 0, buffer, 256, args);
    if (length >= 256 || (length > 0 && buffer[length] != L'\0')) __builtin_trap();
  }
  return 0;
}
