// Our printf-style formatter for wide text, the A-Z-only case folding and the UTF-8
// conversions. The same code runs on both targets, so a format gives the same text whether
// wchar_t is 16 or 32 bits wide.
#include "hvplatform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace hv {
namespace {

// Collects output into a fixed buffer, counting every character the full result would have.
class WideSink {
 public:
  WideSink(wchar_t* buffer, size_t count) : buffer_(buffer), count_(count) {}

  void Put(wchar_t c) {
    if (buffer_ != nullptr && length_ + 1 < count_) buffer_[length_] = c;
    ++length_;
  }
  void Repeat(wchar_t c, int times) {
    for (int i = 0; i < times; ++i) Put(c);
  }
  void Terminate() {
    if (buffer_ == nullptr || count_ == 0) return;
    buffer_[length_ < count_ ? length_ : count_ - 1] = L'\0';
  }
  size_t Length() const { return length_; }

 private:
  wchar_t* buffer_;
  size_t count_;
  size_t length_ = 0;
};

struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
};

void PutPadded(WideSink& out, const Spec& spec, const wchar_t* text, size_t length, wchar_t pad) {
  int fill = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
  if (!spec.left) out.Repeat(pad, fill);
  for (size_t i = 0; i < length; ++i) out.Put(text[i]);
  if (spec.left) out.Repeat(L' ', fill);
}

void PutString(WideSink& out, const Spec& spec, const wchar_t* text) {
  if (text == nullptr) text = L"(null)";
  size_t length = 0;
  while (text[length] != L'\0' && (spec.precision < 0 || length < static_cast<size_t>(spec.precision))) {
    ++length;
  }
  PutPadded(out, spec, text, length, L' ');
}

// An integer: sign, then at least `precision` digits, then padding with blanks or (flag '0',
// no precision, not left-aligned) zeros between the sign and the digits.
void PutInteger(WideSink& out, const Spec& spec, uint32_t magnitude, bool negative, unsigned base,
                bool upper) {
  const wchar_t* digitSet = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  wchar_t digits[16];
  int count = 0;
  while (magnitude != 0) {
    digits[count++] = digitSet[magnitude % base];
    magnitude /= base;
  }
  int minimumDigits = spec.precision < 0 ? 1 : spec.precision;
  int zeros = minimumDigits > count ? minimumDigits - count : 0;
  int length = (negative ? 1 : 0) + zeros + count;
  int fill = spec.width > length ? spec.width - length : 0;
  bool zeroFill = spec.zero && !spec.left && spec.precision < 0;
  if (!spec.left && !zeroFill) out.Repeat(L' ', fill);
  if (negative) out.Put(L'-');
  if (zeroFill) out.Repeat(L'0', fill);
  out.Repeat(L'0', zeros);
  while (count > 0) out.Put(digits[--count]);
  if (spec.left) out.Repeat(L' ', fill);
}

// Reads a number or '*' (taken from the arguments) at `format`; advances past it.
int ReadCount(const wchar_t*& format, va_list& args, bool& fromArgument) {
  fromArgument = false;
  if (*format == L'*') {
    ++format;
    fromArgument = true;
    return va_arg(args, int);
  }
  int value = 0;
  while (*format >= L'0' && *format <= L'9') {
    if (value < 100000) value = value * 10 + (*format - L'0');
    ++format;
  }
  return value;
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

int VFormatW(wchar_t* buffer, size_t count, const wchar_t* format, va_list argsIn) {
  WideSink out(buffer, count);
  va_list args;
  va_copy(args, argsIn);
  if (format == nullptr) format = L"";
  while (*format != L'\0') {
    if (*format != L'%') {
      out.Put(*format++);
      continue;
    }
    const wchar_t* start = format++;
    Spec spec;
    for (;; ++format) {
      if (*format == L'-') {
        spec.left = true;
      } else if (*format == L'0') {
        spec.zero = true;
      } else if (*format == L'+' || *format == L' ' || *format == L'#') {
        // accepted and ignored: the component never asks for them
      } else {
        break;
      }
    }
    bool fromArgument = false;
    spec.width = ReadCount(format, args, fromArgument);
    if (fromArgument && spec.width < 0) {
      spec.left = true;
      spec.width = -spec.width;
    }
    if (*format == L'.') {
      ++format;
      spec.precision = ReadCount(format, args, fromArgument);
      if (spec.precision < 0) spec.precision = -1;  // a negative '*' precision means none
    }
    while (*format == L'l' || *format == L'h') ++format;
    wchar_t conversion = *format;
    if (conversion != L'\0') ++format;
    switch (conversion) {
      case L's':
        PutString(out, spec, va_arg(args, const wchar_t*));
        break;
      case L'd':
      case L'i': {
        int32_t value = va_arg(args, int32_t);
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        PutInteger(out, spec, magnitude, value < 0, 10, false);
        break;
      }
      case L'u':
        PutInteger(out, spec, va_arg(args, uint32_t), false, 10, false);
        break;
      case L'x':
        PutInteger(out, spec, va_arg(args, uint32_t), false, 16, false);
        break;
      case L'X':
        PutInteger(out, spec, va_arg(args, uint32_t), false, 16, true);
        break;
      case L'c': {
        wchar_t c = static_cast<wchar_t>(va_arg(args, int));
        PutPadded(out, spec, &c, 1, L' ');
        break;
      }
      case L'%':
        out.Put(L'%');
        break;
      default:
        // Unknown or cut-off conversion: shown as written, so a wrong format is visible.
        for (const wchar_t* p = start; p < format; ++p) out.Put(*p);
        break;
    }
  }
  va_end(args);
  out.Terminate();
  return static_cast<int>(out.Length());
}

int FormatW(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int length = VFormatW(buffer, count, format, args);
  va_end(args);
  return length;
}

bool TakesOneStringAtMost(const wchar_t* format) {
  if (format == nullptr) return true;
  int strings = 0;
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    if (*p != L'%') continue;
    if (*++p == L'%') continue;
    while (*p == L'-' || *p == L'0' || *p == L'+' || *p == L' ' || *p == L'#') ++p;
    while (*p >= L'0' && *p <= L'9') ++p;
    if (*p == L'.') {
      ++p;
      while (*p >= L'0' && *p <= L'9') ++p;
    }
    while (*p == L'l' || *p == L'h') ++p;
    if (*p != L's' || ++strings > 1) return false;
  }
  return true;
}

std::wstring FormatToString(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = VFormatW(nullptr, 0, format, args);
  va_end(args);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  VFormatW(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Folds to lower case, as the C library's case-insensitive compare does in the "C" locale;
// this decides where '_', '[' and the like sort relative to letters.
wchar_t FoldAZ(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

int CompareNoCaseAZ(const wchar_t* a, const wchar_t* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (;; ++a, ++b) {
    uint32_t x = static_cast<uint32_t>(FoldAZ(*a));
    uint32_t y = static_cast<uint32_t>(FoldAZ(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

bool EqualsNoCaseAZ(const wchar_t* a, const wchar_t* b) { return CompareNoCaseAZ(a, b) == 0; }

bool EqualsNoCaseAZ(const wchar_t* a, const wchar_t* b, size_t count) {
  if (a == nullptr || b == nullptr) return a == b;
  for (size_t i = 0; i < count; ++i) {
    if (FoldAZ(a[i]) != FoldAZ(b[i])) return false;
    if (a[i] == L'\0') return true;
  }
  return true;
}

uint32_t NextCodePoint(const wchar_t* text, size_t n, size_t& i, bool* replaced) {
  auto unit = [](wchar_t c) {
    uint32_t value = static_cast<uint32_t>(c);
    return sizeof(wchar_t) == 2 ? (value & 0xFFFF) : value;
  };
  uint32_t c = unit(text[i++]);
  if (IsHighSurrogate(c) && i < n && IsLowSurrogate(unit(text[i]))) {
    return 0x10000 + ((c - 0xD800) << 10) + (unit(text[i++]) - 0xDC00);
  }
  if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
    if (replaced) *replaced = true;
    return kReplacement;
  }
  return c;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Well-formed sequences (Unicode table 3-7): the lead fixes the length and the range of the
// second byte, which rules out overlong forms, surrogates and values past U+10FFFF.
void AppendUtf8Sequence(const unsigned char* p, size_t n, size_t& i, std::wstring& out, bool* invalid) {
  unsigned char lead = p[i];
  if (lead < 0x80) {
    out += static_cast<wchar_t>(lead);
    ++i;
    return;
  }
  int extra = 0;
  uint32_t c = 0;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    out += static_cast<wchar_t>(kReplacement);
    if (invalid) *invalid = true;
    ++i;
    return;
  }
  size_t j = i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    unsigned char low = k == 0 ? secondLow : 0x80, high = k == 0 ? secondHigh : 0xBF;
    if (j >= n || p[j] < low || p[j] > high) {
      // One U+FFFD for the maximal ill-formed prefix; decoding resumes at the offending byte.
      out += static_cast<wchar_t>(kReplacement);
      if (invalid) *invalid = true;
      i = j;
      return;
    }
    c = (c << 6) | (p[j] & 0x3F);
  }
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<wchar_t>(c);
  }
  i = j;
}

// A surrogate pair becomes one code point; a lone surrogate (or, with 32-bit wchar_t, a value
// beyond U+10FFFF) becomes U+FFFD, as the system's own conversion does.
std::string ToUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  size_t n = 0;
  while (text[n] != L'\0') ++n;
  for (size_t i = 0; i < n;) AppendUtf8(out, NextCodePoint(text, n, i));
  return out;
}

std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.c_str()); }

// Decodes into UTF-16 units on both targets (a pair for code points beyond U+FFFF), so a text
// has the same length in characters everywhere. Each ill-formed sequence becomes one U+FFFD.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) AppendUtf8Sequence(p, text.size(), i, out);
  return out;
}

namespace {

bool IsBidiControl(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendEscape(std::string& out, const char* form, uint32_t value) {
  char buffer[12];
  std::snprintf(buffer, sizeof(buffer), form, static_cast<unsigned>(value));
  out += buffer;
}

}  // namespace

std::string EscapeForMessage(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      if (p[i] < 0x20 || p[i] == 0x7F)
        AppendEscape(out, "\\x%02X", p[i]);
      else
        out += static_cast<char>(p[i]);
      ++i;
      continue;
    }
    std::wstring units;
    bool invalid = false;
    const size_t start = i;
    AppendUtf8Sequence(p, n, i, units, &invalid);
    if (invalid) {
      for (size_t k = start; k < i; ++k) AppendEscape(out, "\\x%02X", p[k]);
      continue;
    }
    uint32_t c = static_cast<uint32_t>(units[0]) & 0xFFFF;
    if (units.size() == 2) c = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<uint32_t>(units[1]) & 0xFFFF) - 0xDC00);
    if ((c >= 0x80 && c <= 0x9F) || IsBidiControl(c))
      AppendEscape(out, "\\u%04X", c);
    else
      out.append(utf8, start, i - start);
  }
  return out;
}

}  // namespace hv
