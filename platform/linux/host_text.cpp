#include "host_text.h"

#include <algorithm>
#include <cstdint>

#include "reg_case_fold.h"

namespace hv {

// Host file names are UTF-8; ill-formed text on either side becomes U+FFFD.
std::string WideToHost(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text.data(), text.size(), i));
  return out;
}

std::wstring HostToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) AppendUtf8Sequence(bytes, text.size(), i, out);
  return out;
}

namespace {

// A code point beyond the BMP (possible in a 32-bit wchar_t) as its two UTF-16 units.
void AppendUnits(std::wstring& out, uint32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

}  // namespace

wchar_t UpcaseUnit(wchar_t unit) {
  uint32_t u = static_cast<uint32_t>(unit);
  if (u > 0xFFFF) return unit;
  return static_cast<wchar_t>(RegUpcase(static_cast<char16_t>(u)));
}

std::wstring UpcaseName(std::wstring_view name) {
  std::wstring out;
  UpcaseNameInto(name, out);
  return out;
}

void UpcaseNameInto(std::wstring_view name, std::wstring& out) {
  out.clear();
  out.reserve(name.size());
  for (wchar_t c : name) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u > 0xFFFF) {
      AppendUnits(out, u);
    } else {
      out += UpcaseUnit(c);
    }
  }
}

bool NamesEqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
    }
    return true;
  }
  // Upper-casing keeps the number of units, but for a code point given as one wide character,
  // which becomes two.
  auto beyondUtf16Unit = [](wchar_t c) { return static_cast<uint32_t>(c) > 0xFFFF; };
  if (std::none_of(a.begin(), a.end(), beyondUtf16Unit) && std::none_of(b.begin(), b.end(), beyondUtf16Unit)) {
    return false;
  }
  return UpcaseName(a) == UpcaseName(b);
}

DWORD CopyTextOut(std::wstring_view text, wchar_t* buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace hv
