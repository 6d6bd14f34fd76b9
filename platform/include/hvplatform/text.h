// Text helpers of our own, used on both targets. The C library's wide printf is never used
// (its %s means a narrow string on glibc and a wide one on Windows), nor wcsicmp (locale rules).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hv {

// printf-style formatting into a wide buffer of `count` characters, always terminated when
// count > 0. Supports %s (always a wide string; null prints "(null)"), %d %i %u %x %X %c %%,
// flags '-' and '0', a width and a precision (numbers or '*'), and the 'l'/'h' size prefixes
// (ignored: every integer argument is 32-bit). Returns the length of the full result, which
// may exceed count - 1 when the text was cut.
int FormatW(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int VFormatW(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
std::wstring FormatToString(const wchar_t* format, ...);

// Whether a format read from outside (a resource text) is safe to give one string argument:
// its only conversions are %% and at most one %s (flags, width and precision allowed, '*' not).
bool TakesOneStringAtMost(const wchar_t* format);

// Comparison that ignores the case of the letters A to Z only.
wchar_t FoldAZ(wchar_t c);
bool EqualsNoCaseAZ(const wchar_t* a, const wchar_t* b);
bool EqualsNoCaseAZ(const wchar_t* a, const wchar_t* b, size_t count);
int CompareNoCaseAZ(const wchar_t* a, const wchar_t* b);

// Conversions between wchar_t text and UTF-8 / UTF-16 units. On Linux a wchar_t holds one
// UTF-16 unit when text came from the registry or a file name, so these convert unit by unit
// where the source is UTF-16 and decode pairs for UTF-8 output.
std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// The pieces the conversions above are made of, for the other converters of the code base
// (code pages, JSON output), so that every one treats ill-formed text alike:
// - the code point at text[i] (i < n), i moved past it: a surrogate pair gives one code point;
//   a lone surrogate (or, with 32-bit wchar_t, a value beyond U+10FFFF) gives U+FFFD and sets
//   *replaced;
uint32_t NextCodePoint(const wchar_t* text, size_t n, size_t& i, bool* replaced = nullptr);
// - the UTF-8 bytes of one code point;
void AppendUtf8(std::string& out, uint32_t codePoint);
// - the UTF-16 units of the UTF-8 sequence at bytes[i] (i < n), i moved past it; an ill-formed
//   sequence (its maximal prefix) gives one U+FFFD and sets *invalid.
void AppendUtf8Sequence(const unsigned char* bytes, size_t n, size_t& i, std::wstring& out,
                        bool* invalid = nullptr);

// UTF-8 text made safe to show in a message on a terminal: control characters (C0, DEL, C1),
// the bidirectional controls and bytes that are not UTF-8 become \xNN or \uNNNN, so that text
// taken from a file can neither steer the terminal nor reorder what is shown around it.
// Printable text, backslashes included, stays as it is, so escaping twice changes nothing more.
std::string EscapeForMessage(const std::string& utf8);

}  // namespace hv
