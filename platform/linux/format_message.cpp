// FormatMessageW from a string, the local heap it allocates from, and the code-page
// conversions (UTF-8, Windows-1252 and the machine's ANSI code page).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hvplatform/win32.h"

// ---- Local heap ----
extern "C" {

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
  if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

}  // extern "C"

// ---- Code pages ----
namespace {

constexpr UINT kWindows1252 = 1252;
constexpr UINT kLatin1 = 28591;
constexpr UINT kUsAscii = 20127;
constexpr UINT kOem437 = 437;

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the C1
// control of the same value, as the system's table does.
constexpr uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The OEM code page 437 (United States), bytes 0x80..0xFF.
constexpr uint16_t k437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Best-fit letters for Latin-1 (U+00A0..U+00FF) where a code page lacks the accented letter.
constexpr char kLatin1BestFit[] =
    "????????????????????????????????AAAAAA?CEEEEIIII?NOOOOO??UUUUY??aaaaaa?ceeeeiiii?nooooo??uuuuy?y";
static_assert(sizeof(kLatin1BestFit) == 0x60 + 1, "one letter per character of the block");

// Best-fit letters for Latin Extended-A (U+0100..U+017F) when converting to Windows-1252:
// the base letter, '?' where there is none. Characters with a byte of their own come first.
constexpr char kLatinExtendedABestFit[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUu"
    "UuUuUuUuUuWwYyYZzZzZz?";
static_assert(sizeof(kLatinExtendedABestFit) == 0x80 + 1, "one letter per character of the block");

UINT EffectiveCodePage(UINT codePage) {
  if (codePage == CP_ACP) return GetACP();
  if (codePage == CP_OEMCP) return GetOEMCP();
  return codePage;
}

bool IsSingleByteCodePage(UINT codePage) {
  return codePage == kWindows1252 || codePage == kLatin1 || codePage == kUsAscii || codePage == kOem437;
}

bool IsSupportedCodePage(UINT codePage) { return codePage == CP_UTF8 || IsSingleByteCodePage(codePage); }

wchar_t SingleByteToWide(UINT codePage, unsigned char byte) {
  if (byte < 0x80) return byte;
  if (codePage == kUsAscii) return byte & 0x7F;
  if (codePage == kOem437) return static_cast<wchar_t>(k437High[byte - 0x80]);
  if (codePage == kWindows1252 && byte < 0xA0) return static_cast<wchar_t>(k1252High[byte - 0x80]);
  return byte;
}

// Returns -1 when the character has no byte in the code page.
int WideToSingleByte(UINT codePage, uint32_t c, bool bestFit) {
  if (c < 0x80) return static_cast<int>(c);
  if (codePage == kUsAscii) return -1;
  if (codePage == kLatin1) return c <= 0xFF ? static_cast<int>(c) : -1;
  if (codePage == kOem437) {
    for (int i = 0; i < 128; ++i) {
      if (k437High[i] == c) return 0x80 + i;
    }
    if (bestFit && c >= 0xA0 && c < 0x100 && kLatin1BestFit[c - 0xA0] != '?') {
      return static_cast<unsigned char>(kLatin1BestFit[c - 0xA0]);
    }
  } else {
    if (c >= 0xA0 && c <= 0xFF) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i) {
      if (k1252High[i] == c) return 0x80 + i;
    }
  }
  if (bestFit && c >= 0x100 && c < 0x180 && kLatinExtendedABestFit[c - 0x100] != '?') {
    return static_cast<unsigned char>(kLatinExtendedABestFit[c - 0x100]);
  }
  return -1;
}


// The text a wide character count (or -1: through the terminator) covers.
size_t WideLength(const wchar_t* text, int length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n + 1;
}

// Copies a converted result to the caller: outSize 0 asks for the size.
template <typename Char, typename Text>
int Deliver(const Text& converted, Char* out, int outSize) {
  size_t length = converted.size();
  if (length > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (outSize == 0) return static_cast<int>(length);
  if (length > static_cast<size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), length * sizeof(Char));
  return static_cast<int>(length);
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize) {
  codePage = EffectiveCodePage(codePage);
  if (text == nullptr || length == 0 || length < -1 || outSize < 0 || (outSize > 0 && out == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsSupportedCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = length >= 0 ? static_cast<size_t>(length) : std::strlen(text) + 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::wstring converted;
  converted.reserve(n);
  if (codePage == CP_UTF8) {
    bool invalid = false;
    for (size_t i = 0; i < n;) hv::AppendUtf8Sequence(bytes, n, i, converted, &invalid);
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    for (size_t i = 0; i < n; ++i) converted += SingleByteToWide(codePage, bytes[i]);
  }
  return Deliver(converted, out, outSize);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  codePage = EffectiveCodePage(codePage);
  if (text == nullptr || length == 0 || length < -1 || outSize < 0 || (outSize > 0 && out == nullptr) ||
      !IsSupportedCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 can encode everything: a default character makes no sense there.
  if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefault != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = WideLength(text, length);
  std::string converted;
  converted.reserve(n);
  bool defaulted = false;
  bool invalid = false;
  for (size_t i = 0; i < n;) {
    uint32_t c = hv::NextCodePoint(text, n, i, &invalid);
    if (codePage == CP_UTF8) {
      hv::AppendUtf8(converted, c);
      continue;
    }
    int byte = WideToSingleByte(codePage, c, (flags & WC_NO_BEST_FIT_CHARS) == 0);
    if (byte < 0) {
      defaulted = true;
      converted += defaultChar != nullptr ? *defaultChar : '?';
    } else {
      converted += static_cast<char>(byte);
    }
  }
  if (invalid && codePage == CP_UTF8 && (flags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = defaulted ? TRUE : FALSE;
  return Deliver(converted, out, outSize);
}

// The OEM code page follows the machine's ANSI one: 437 beside Windows-1252 (and beside any
// other ANSI code page this layer knows, which are all Western ones).
UINT GetOEMCP() { return kOem437; }

BOOL OemToCharW(LPCSTR source, LPWSTR destination) {
  if (source == nullptr || destination == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MultiByteToWideChar(CP_OEMCP, 0, source, -1, destination, 0x7FFFFFFF) != 0;
}

BOOL CharToOemW(LPCWSTR source, LPSTR destination) {
  if (source == nullptr || destination == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WideCharToMultiByte(CP_OEMCP, 0, source, -1, destination, 0x7FFFFFFF, nullptr, nullptr) != 0;
}

}  // extern "C"

// ---- FormatMessageW ----
namespace {

// Where the inserts come from: an array of DWORD_PTR, or the caller's va_list read in order.
class InsertSource {
 public:
  InsertSource(void* arguments, bool isArray) : arguments_(arguments), isArray_(isArray) {}
  ~InsertSource() {
    if (copied_) va_end(list_);
  }

  bool Available() const { return arguments_ != nullptr; }

  // Insert `number` (1-based).
  DWORD_PTR Get(int number) {
    if (isArray_) return static_cast<const DWORD_PTR*>(arguments_)[number - 1];
    if (!copied_) {
      va_copy(list_, *static_cast<va_list*>(arguments_));
      copied_ = true;
    }
    while (static_cast<int>(read_.size()) < number) read_.push_back(va_arg(list_, DWORD_PTR));
    return read_[static_cast<size_t>(number) - 1];
  }

 private:
  void* arguments_;
  bool isArray_;
  bool copied_ = false;
  va_list list_;
  std::vector<DWORD_PTR> read_;
};

std::wstring NarrowToWide(const char* text) {
  if (text == nullptr) return L"(null)";
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

// Formats one insert with its printf format (without the '%'), e.g. "d", "04x", "-10s",
// "*s" (the width is this insert, the value the next one). Returns false for a format this
// formatter does not know.
// The printf format of an insert: flags, width, precision, size prefixes and the conversion
// letter, then text that is copied as it is ("%1!si!" is the string, then "i"). Returns the
// length of the conversion part, 0 when there is none or the rest holds another '%' (which
// would read an argument the insert does not have).
size_t ConversionLength(const std::wstring& format) {
  size_t i = 0;
  while (i < format.size() && std::wstring(L"-0+ #").find(format[i]) != std::wstring::npos) ++i;
  auto count = [&] {
    if (i < format.size() && format[i] == L'*') {
      ++i;
      return;
    }
    while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') ++i;
  };
  count();
  if (i < format.size() && format[i] == L'.') {
    ++i;
    count();
  }
  while (i < format.size() && (format[i] == L'l' || format[i] == L'h')) ++i;
  if (i >= format.size() || format.find(L'%', i + 1) != std::wstring::npos) return 0;
  return i + 1;
}

bool FormatInsert(const std::wstring& insertFormat, int& number, InsertSource& inserts, std::wstring& out) {
  size_t conversionLength = ConversionLength(insertFormat);
  if (conversionLength == 0) return false;
  const std::wstring printfFormat = insertFormat.substr(0, conversionLength);
  const std::wstring trailing = insertFormat.substr(conversionLength);
  wchar_t conversion = printfFormat.back();
  std::wstring spec = L"%" + printfFormat;
  bool narrow = false;
  if (conversion == L'S' || (conversion == L's' && printfFormat.find(L'h') != std::wstring::npos)) {
    narrow = true;
    spec.back() = L's';
  } else if (std::wstring(L"sdiuxXc").find(conversion) == std::wstring::npos) {
    return false;
  }
  int stars = 0;
  for (wchar_t c : printfFormat) stars += c == L'*' ? 1 : 0;
  if (stars > 2) return false;
  int counts[2] = {0, 0};
  for (int i = 0; i < stars; ++i) counts[i] = static_cast<int>(inserts.Get(number++));
  DWORD_PTR value = inserts.Get(number);
  std::wstring narrowText;
  auto run = [&](wchar_t* buffer, size_t size) {
    if (conversion == L's' || conversion == L'S') {
      const wchar_t* text = reinterpret_cast<const wchar_t*>(value);
      if (narrow) {
        narrowText = NarrowToWide(reinterpret_cast<const char*>(value));
        text = narrowText.c_str();
      }
      if (stars == 2) return hv::FormatW(buffer, size, spec.c_str(), counts[0], counts[1], text);
      if (stars == 1) return hv::FormatW(buffer, size, spec.c_str(), counts[0], text);
      return hv::FormatW(buffer, size, spec.c_str(), text);
    }
    auto integer = static_cast<uint32_t>(value);
    if (stars == 2) return hv::FormatW(buffer, size, spec.c_str(), counts[0], counts[1], integer);
    if (stars == 1) return hv::FormatW(buffer, size, spec.c_str(), counts[0], integer);
    return hv::FormatW(buffer, size, spec.c_str(), integer);
  };
  int length = run(nullptr, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  run(text.data(), text.size());
  text.resize(static_cast<size_t>(length));
  out += text;
  out += trailing;
  return true;
}

// Breaks lines longer than `width` at their last blank (or hard, when a line has none).
std::wstring WrapLines(const std::wstring& text, size_t width) {
  std::wstring out;
  size_t lineStart = 0;
  size_t lastBlank = std::wstring::npos;
  for (wchar_t c : text) {
    if (c == L'\n') {
      out += c;
      lineStart = out.size();
      lastBlank = std::wstring::npos;
      continue;
    }
    if (c == L' ') lastBlank = out.size();
    out += c;
    if (out.size() - lineStart >= width && c != L' ') {
      if (lastBlank != std::wstring::npos && lastBlank >= lineStart) {
        out.replace(lastBlank, 1, L"\r\n");
        lineStart = lastBlank + 2;
      } else {
        out.insert(out.size() - 1, L"\r\n");
        lineStart = out.size() - 1;
      }
      lastBlank = std::wstring::npos;
    }
  }
  return out;
}

// Expands the message text. Returns false (with the error set) for a malformed text or
// missing arguments.
bool ExpandMessage(const wchar_t* text, DWORD flags, InsertSource& inserts, std::wstring& out) {
  const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  const DWORD maxWidth = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  for (const wchar_t* p = text; *p != L'\0';) {
    wchar_t c = *p;
    if (c != L'%') {
      if (c == L'\r' || c == L'\n') {
        // A line break of the text (CR LF, LF or CR) comes out as CR LF, or, with a maximum
        // width, as a blank: then only %n breaks a line.
        if (c == L'\r' && p[1] == L'\n') ++p;
        out += maxWidth != 0 ? L" " : L"\r\n";
      } else {
        out += c;
      }
      ++p;
      continue;
    }
    const wchar_t* start = p++;
    c = *p;
    if (c == L'\0') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (c >= L'1' && c <= L'9') {
      int number = c - L'0';
      ++p;
      if (*p >= L'0' && *p <= L'9') number = number * 10 + (*p++ - L'0');
      std::wstring printfFormat = L"s";
      bool hasFormat = *p == L'!';
      if (hasFormat) {
        const wchar_t* close = p + 1;
        while (*close != L'\0' && *close != L'!') ++close;
        if (*close != L'!') {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        printfFormat.assign(p + 1, close);
        p = close + 1;
      }
      if (ignoreInserts) {
        out.append(start, p);
        continue;
      }
      if (!inserts.Available()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      if (!FormatInsert(printfFormat, number, inserts, out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      continue;
    }
    ++p;
    switch (c) {
      case L'0':
        return true;  // ends the message, without a line break
      case L'n':
        out += L"\r\n";
        break;
      case L'r':
        out += L'\r';
        break;
      case L't':
        out += L'\t';
        break;
      case L'%':
        if (ignoreInserts) out += L'%';
        out += L'%';
        break;
      default:
        // "% " "%." "%!" "%\" and any other: the character itself.
        out += c;
        break;
    }
  }
  return true;
}

}  // namespace

extern "C" {

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments) {
  (void)messageId;
  (void)languageId;
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (allocate) *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
  if ((flags & FORMAT_MESSAGE_FROM_STRING) == 0) {
    // No message tables: neither the system nor a module has a text for any id.
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  InsertSource inserts(arguments, (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0);
  std::wstring message;
  if (!ExpandMessage(static_cast<const wchar_t*>(source), flags, inserts, message)) return 0;
  DWORD maxWidth = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  if (maxWidth != 0 && maxWidth != FORMAT_MESSAGE_MAX_WIDTH_MASK) message = WrapLines(message, maxWidth);
  if (message.empty()) return 0;
  if (message.size() >= 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const size_t needed = message.size() + 1;
  wchar_t* target = buffer;
  if (allocate) {
    size_t chars = needed > size ? needed : size;
    target = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, chars * sizeof(wchar_t)));
    if (target == nullptr) return 0;
    *reinterpret_cast<LPWSTR*>(buffer) = target;
  } else if (needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target, message.c_str(), needed * sizeof(wchar_t));
  return static_cast<DWORD>(message.size());
}

}  // extern "C"
