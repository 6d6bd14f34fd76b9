// UTF-8 decoding: our own conversion and MultiByteToWideChar agree on every input, and valid
// UTF-8 survives the round trip through wide text unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hvplatform/win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::wstring wide = hv::FromUtf8(bytes);
  if (size > 0) {
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(size), nullptr, 0);
    std::wstring viaApi(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(size), viaApi.data(), length);
    if (viaApi != wide) __builtin_trap();
  }
  bool valid = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(size), nullptr, 0) != 0;
  if (valid && bytes.find('\0') == std::string::npos && hv::ToUtf8(wide) != bytes) __builtin_trap();
  // Windows-1252 to wide and back is lossless for every byte.
  if (size > 0) {
    std::wstring latin(size, L'\0');
    MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(size), latin.data(), static_cast<int>(size));
    std::string back(size, '\0');
    WideCharToMultiByte(1252, 0, latin.data(), static_cast<int>(size), back.data(), static_cast<int>(size), nullptr,
                        nullptr);
    if (back != bytes) __builtin_trap();
  }
  return 0;
}
