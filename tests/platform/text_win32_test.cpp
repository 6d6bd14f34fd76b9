// Our formatter and A-Z comparison, and the system's FormatMessageW and code-page conversions.
// Built for both targets: under Wine the FormatMessageW and conversion cases run against the
// real API, so both hold one behaviour.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>

#include "hvplatform/win32.h"

namespace {

// Known differences between Wine and Windows are named where a test meets them; our Linux
// layer follows Windows.
bool RunningUnderWine() {
#ifdef _WIN32
  // The export exists in Wine's ntdll.dll and not in Windows' own. The module is already loaded in
  // every Windows process, and GetModuleHandleW adds no reference, so there is nothing to release.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Checks the text and the returned length together, since either could be wrong alone. The
// expected text must stay under 128 characters, or the buffer would cut it. The do-while makes the
// macro a single statement.
#define EXPECT_FORMAT(expected, ...)                                  \
  do {                                                                \
    wchar_t buffer_[128];                                             \
    int length_ = hv::FormatW(buffer_, sizeof(buffer_) / sizeof(buffer_[0]), __VA_ARGS__); \
    EXPECT_EQ(std::wstring(expected), std::wstring(buffer_));         \
    EXPECT_EQ(static_cast<int>(std::wstring(expected).size()), length_); \
  } while (0)

TEST(FormatW, Conversions) {
  EXPECT_FORMAT(L"key=Software\\X", L"key=%s", L"Software\\X");
  EXPECT_FORMAT(L"(null)", L"%s", static_cast<const wchar_t*>(nullptr));
  // The same bits read as unsigned: 4294967296 - 42 = 4294967254.
  EXPECT_FORMAT(L"-42 42 4294967254", L"%d %i %u", -42, 42, -42);
  // The smallest int has no positive counterpart, so a formatter that simply negated it would
  // overflow.
  EXPECT_FORMAT(L"-2147483648", L"%d", static_cast<int>(0x80000000u));
  EXPECT_FORMAT(L"ff FF 0", L"%x %X %x", 255u, 255u, 0u);
  EXPECT_FORMAT(L"x\u00fcy", L"x%cy", L'\u00fc');
  EXPECT_FORMAT(L"100%", L"%d%%", 100);
  EXPECT_FORMAT(L"7 8", L"%ld %hu", static_cast<LONG>(7), 8u);
}

TEST(FormatW, FlagsWidthAndPrecision) {
  EXPECT_FORMAT(L"[00ab]", L"[%04x]", 0xABu);
  // Zero padding goes between sign and digits, so -5 in width 4 is -005, whereas space padding
  // goes before the sign. A '-' flag moves the padding to the right.
  EXPECT_FORMAT(L"[  -5][-5  ][-005]", L"[%4d][%-4d][%04d]", -5, -5, -5);
  // Precision sets the least number of digits and width then pads with spaces: 5 becomes 005, then
  // two spaces and 005. A precision of 0 still prints a value other than zero.
  EXPECT_FORMAT(L"[  005][5]", L"[%5.3d][%.0d]", 5, 5);
  EXPECT_FORMAT(L"[   ab][ab   ][abc]", L"[%5s][%-5s][%.3s]", L"ab", L"ab", L"abcdef");
  // Each '*' takes an int argument ahead of the text it applies to. A negative width means
  // left-aligned, so -5 acts like "%-5s"; as a precision, 2 cuts "abcdef" to "ab".
  EXPECT_FORMAT(L"[   ab][ab   ][ab]", L"[%*s][%*s][%.*s]", 5, L"ab", -5, L"ab", 2, L"abcdef");
  EXPECT_FORMAT(L"[    x]", L"[%5c]", L'x');
}

TEST(FormatW, CutTextIsTerminatedAndFullLengthReturned) {
  wchar_t buffer[6];
  // Filled with '#' so that a terminator found later must have been written by the call.
  std::wmemset(buffer, L'#', 6);
  // The whole text "abcdef-1234" has 11 characters; 5 and the terminator fit. A result not below
  // the buffer size therefore tells the caller that the text was cut.
  EXPECT_EQ(11, hv::FormatW(buffer, sizeof(buffer) / sizeof(buffer[0]), L"%s-%d", L"abcdef", 1234));
  EXPECT_EQ(std::wstring(L"abcde"), std::wstring(buffer));
  // Room for one character holds just the terminator, and with size 0 the buffer may even be null.
  // Both still return the full length.
  EXPECT_EQ(3, hv::FormatW(buffer, 1, L"abc"));
  EXPECT_EQ(L'\0', buffer[0]);
  EXPECT_EQ(3, hv::FormatW(nullptr, 0, L"%d", 100));
  EXPECT_EQ(std::wstring(L"a 12 b"), hv::FormatToString(L"a %d %s", 12, L"b"));
  // FormatToString has no buffer for the caller to size, so the result must come back whole even
  // at 1001 characters.
  std::wstring big(1000, L'z');
  EXPECT_EQ(big + L"!", hv::FormatToString(L"%s!", big.c_str()));
}

// Neither an unknown letter nor a percent sign at the end is dropped, so a mistake in a format
// stays visible in the output.
TEST(FormatW, UnknownConversionIsShownAsWritten) {
  EXPECT_FORMAT(L"a %q b %", L"a %q b %");
}

// Resource texts formatted with one string argument: anything that would read a second
// argument (or a number) from it must be refused.
TEST(FormatW, OnlyOneStringConversionIsSafeForOneArgument) {
  struct Case {
    const wchar_t* format;
    bool safe;
  };
  // "%%" takes no argument, so "%%s" is plain text, while "%s%%%s" is a string, a literal percent
  // and a second string. "%*s" is refused because the star would read the only argument as a
  // number.
  const Case cases[] = {
      {L"", true},           {L"No inserts at all", true}, {L"Class %s", true},     {L"%-20.5s and 100%%", true},
      {L"%s and %s", false}, {L"%d items", false},         {L"%*s", false},         {L"%ls", true},
      {L"ends in %", false}, {L"%%s is literal", true},    {L"%s%%%s", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::TakesOneStringAtMost(c.format), c.safe) << hv::ToUtf8(c.format);
}

// Folding to lower case gives the opposite of the registry's subkey order: '_' (0x5F) is below 'a'
// (0x61) but above 'A' (0x41). The two comparisons are therefore not interchangeable for sorting.
TEST(CompareNoCaseAZ, FoldsOnlyAToZ) {
  EXPECT_TRUE(hv::EqualsNoCaseAZ(L"Software\\CLASSES", L"software\\classes"));
  EXPECT_FALSE(hv::EqualsNoCaseAZ(L"\u00c4pfel", L"\u00e4pfel"));  // not a letter A to Z
  EXPECT_FALSE(hv::EqualsNoCaseAZ(L"abc", L"abcd"));
  // The third argument limits how many characters are compared, so the tails "def" and "XYZ" do
  // not count. A limit beyond the end, as in the next check, stops at the terminator.
  EXPECT_TRUE(hv::EqualsNoCaseAZ(L"ABCdef", L"abcXYZ", 3));
  EXPECT_TRUE(hv::EqualsNoCaseAZ(L"ab", L"AB", 10));
  EXPECT_EQ(0, hv::CompareNoCaseAZ(L"Hivora.DLL", L"hivora.dll"));
  EXPECT_LT(hv::CompareNoCaseAZ(L"abc", L"ABD"), 0);
  EXPECT_GT(hv::CompareNoCaseAZ(L"b", L"A"), 0);
  EXPECT_LT(hv::CompareNoCaseAZ(L"ab", L"abc"), 0);
  // Letters fold to lower case, so '_' (between 'Z' and 'a') sorts before letters.
  EXPECT_LT(hv::CompareNoCaseAZ(L"_x", L"Ax"), 0);
  EXPECT_EQ(L'a', hv::FoldAZ(L'A'));
  // '[' directly follows 'Z' and marks the upper edge of the folded range.
  EXPECT_EQ(L'[', hv::FoldAZ(L'['));
}

TEST(Utf8, RoundTripsInUtf16Units) {
  const std::string utf8 = "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80";  // a, u-umlaut, euro, an emoji
  std::wstring wide = hv::FromUtf8(utf8);
  // One unit each for the first three characters and two for the emoji. U+1F600 less 0x10000 is
  // 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower ten, 0x200, give 0xDE00.
  ASSERT_EQ(5u, wide.size());  // the emoji is a surrogate pair on both targets
  EXPECT_EQ(0xD83D, static_cast<int>(wide[3]));
  EXPECT_EQ(0xDE00, static_cast<int>(wide[4]));
  EXPECT_EQ(utf8, hv::ToUtf8(wide));
  // 0xFF becomes one replacement character. 0xE2 0x82 is the start of a valid sequence and becomes
  // one as a whole; 0xC0 can never be valid and adds another. The literals are split because a hex
  // escape would swallow a following b or c.
  EXPECT_EQ(std::wstring(L"a\uFFFDb\uFFFD\uFFFDc"), hv::FromUtf8("a\xff" "b\xe2\x82\xc0" "c"));
  EXPECT_EQ(std::wstring(L"\uFFFD\uFFFD"), hv::FromUtf8("\xc0\xaf"));  // overlong '/'
  EXPECT_EQ(std::wstring(L"\uFFFD\uFFFD\uFFFD"), hv::FromUtf8("\xed\xa0\x80"));  // a surrogate
  const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
  // A surrogate without its partner has no UTF-8 form, so U+FFFD takes its place as three bytes.
  EXPECT_EQ(std::string("x\xef\xbf\xbdy"), hv::ToUtf8(lone));
  EXPECT_EQ(std::string(), hv::ToUtf8(static_cast<const wchar_t*>(nullptr)));
}

// ---- FormatMessageW ----

DWORD FormatFromString(DWORD extraFlags, const wchar_t* text, const DWORD_PTR* args, wchar_t* buffer, DWORD size) {
  // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is read as an array of DWORD_PTR in
  // spite of its va_list type, hence the casts. The message and language ids are 0 because a text
  // passed in directly does not use them.
  return FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | extraFlags, text, 0, 0, buffer,
                        size, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
}

struct MessageCase {
  const wchar_t* text;
  // The low byte of the flags is a line width, which is how the case with 10 asks for wrapping at
  // ten characters. FORMAT_MESSAGE_MAX_WIDTH_MASK there drops the text's own line breaks and keeps
  // those written as %n.
  DWORD extraFlags;
  const wchar_t* expected;
};

TEST(FormatMessageW, InsertsAndEscapes) {
  // Slot 0 serves %1. Strings are stored as pointers and numbers by value. The zeros behind %6 to
  // %10 are null strings, which print as (null).
  const DWORD_PTR args[10] = {reinterpret_cast<DWORD_PTR>(L"HKEY_CLASSES_ROOT\\CLSID\\{1}"),
                              reinterpret_cast<DWORD_PTR>(L"C:\\gone.dll"),
                              static_cast<DWORD_PTR>(42),
                              static_cast<DWORD_PTR>(5),
                              reinterpret_cast<DWORD_PTR>(L"five"),
                              0, 0, 0, 0, 0};
  // "[%4!*s!]" takes its width, 5, from slot 4 and its text from the following slot, giving "
  // five". An insert number has at most two digits, so "%100" is %10 followed by a plain 0. "%0"
  // ends the text at once.
  const MessageCase cases[] = {
      {L"The key %1 names %2, which is missing.", 0,
       L"The key HKEY_CLASSES_ROOT\\CLSID\\{1} names C:\\gone.dll, which is missing."},
      {L"%2 %1!s! %2", 0, L"C:\\gone.dll HKEY_CLASSES_ROOT\\CLSID\\{1} C:\\gone.dll"},
      {L"%3!d! %3!04x! [%3!-5d!] %3!X! %3!u!", 0, L"42 002a [42   ] 2A 42"},
      {L"[%4!*s!]", 0, L"[ five]"},
      {L"%5!si!|%3!d,!", 0, L"fivei|42,"},  // the printf format's text after the conversion
      {L"[%6]", 0, L"[(null)]"},
      {L"%10 %100", 0, L"(null) (null)0"},
      {L"a%%b%nc%rd%te%.f%!g%\\h% i", 0, L"a%b\r\nc\rd\te.f!g\\h i"},
      {L"abc%0def", 0, L"abc"},
      {L"a\r\nb\nc\rd", 0, L"a\r\nb\r\nc\r\nd"},
      {L"a\r\nb\nc\rd %n e", FORMAT_MESSAGE_MAX_WIDTH_MASK, L"a b c d \r\n e"},
      {L"one two three four five six seven", 10, L"one two\r\nthree\r\nfour five\r\nsix seven"},
      {L"a %1 %2!d! %n b", FORMAT_MESSAGE_IGNORE_INSERTS, L"a %1 %2!d! \r\n b"},
  };
  for (const MessageCase& c : cases) {
    wchar_t buffer[200];
    DWORD length = FormatFromString(c.extraFlags, c.text, args, buffer, sizeof(buffer) / sizeof(buffer[0]));
    // A length of 0 means failure, and the buffer may then hold nothing readable, so a marker is
    // compared instead.
    EXPECT_EQ(std::wstring(c.expected), length ? std::wstring(buffer) : std::wstring(L"<failed>")) << hv::ToUtf8(c.text);
    EXPECT_EQ(std::wstring(c.expected).size(), length) << hv::ToUtf8(c.text);
  }
}

DWORD FormatFromVaList(wchar_t* buffer, DWORD size, const wchar_t* text, ...) {
  va_list args;
  va_start(args, text);
  // Without the array flag the function expects the address of a va_list, the usual way to pass on
  // a variadic caller's arguments.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, text, 0, 0, buffer, size, &args);
  va_end(args);
  return length;
}

TEST(FormatMessageW, InsertsFromAVaList) {
  wchar_t buffer[40];
  // %1 appears again after %3, yet a va_list can only be read forwards, so the value read first
  // has to be kept for reuse.
  ASSERT_EQ(15u, FormatFromVaList(buffer, 40, L"%1 %2!d! %3!s! %1", L"key", 42, L"data"));
  EXPECT_EQ(std::wstring(L"key 42 data key"), std::wstring(buffer));
}

TEST(FormatMessageW, NarrowInsert) {
  const DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>("narrow")};
  wchar_t buffer[40];
  // Both "S" and "hs" mark a char string inside a wide text, and the insert is widened: 6 + 1 + 6
  // = 13 characters.
  ASSERT_EQ(13u, FormatFromString(0, L"%1!S! %1!hs!", args, buffer, sizeof(buffer) / sizeof(buffer[0])));
  EXPECT_EQ(std::wstring(L"narrow narrow"), std::wstring(buffer));
}

TEST(FormatMessageW, MalformedTextsAndMissingArgumentsFail) {
  const DWORD_PTR args[2] = {reinterpret_cast<DWORD_PTR>(L"x"), 0};
  const wchar_t* malformed[] = {L"abc%", L"%1!", L"%1!d"};
  for (const wchar_t* text : malformed) {
    wchar_t buffer[40];
    // Cleared before each call so that an error left by an earlier one cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(0u, FormatFromString(0, text, args, buffer, 40)) << hv::ToUtf8(text);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << hv::ToUtf8(text);
  }
  wchar_t buffer[40];
  SetLastError(0);
  // The text is well formed, but with no argument list there is nothing for %1 to read, so the
  // call fails in the same way as for a malformed text.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"a %1 b", 0, 0, buffer, 40, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  // Without inserts no arguments are needed.
  ASSERT_EQ(5u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"a %% b", 0, 0, buffer, 40, nullptr));
  EXPECT_EQ(std::wstring(L"a % b"), std::wstring(buffer));
}

TEST(FormatMessageW, BufferSizeCountsTheTerminator) {
  wchar_t buffer[8];
  SetLastError(0);
  // Six characters need seven places. The call fails as a whole instead of cutting the text,
  // unlike hv::FormatW.
  EXPECT_EQ(0u, FormatFromString(0, L"abcdef", nullptr, buffer, 6));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(0u, FormatFromString(0, L"abcdef", nullptr, buffer, 0));
  EXPECT_EQ(6u, FormatFromString(0, L"abcdef", nullptr, buffer, 7));
  EXPECT_EQ(std::wstring(L"abcdef"), std::wstring(buffer));
}

TEST(FormatMessageW, AllocatesWithLocalAlloc) {
  const DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(L"Help\\app.hlp")};
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is really the address of a pointer
  // that receives the new block, hence the cast. The caller owns the block and releases it with
  // LocalFree, which returns null on success.
  DWORD length = FormatFromString(FORMAT_MESSAGE_ALLOCATE_BUFFER, L"Missing: %1", args,
                                  reinterpret_cast<wchar_t*>(&text), 0);
  ASSERT_EQ(21u, length);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(std::wstring(L"Missing: Help\\app.hlp"), std::wstring(text));
  EXPECT_EQ(nullptr, LocalFree(text));
  // A long result is not limited by the size argument, which is only a minimum.
  std::wstring longInsert(3000, L'q');
  const DWORD_PTR longArgs[1] = {reinterpret_cast<DWORD_PTR>(longInsert.c_str())};
  text = nullptr;
  ASSERT_EQ(3001u, FormatFromString(FORMAT_MESSAGE_ALLOCATE_BUFFER, L"%1.", longArgs,
                                    reinterpret_cast<wchar_t*>(&text), 16));
  EXPECT_EQ(longInsert + L".", std::wstring(text));
  LocalFree(text);
  // An empty result allocates nothing.
  text = reinterpret_cast<wchar_t*>(&length);
  // The pointer held a non-null value before the call, so finding null shows that the function
  // wrote to it. Callers cannot take a length of 0 to mean that it was left alone.
  EXPECT_EQ(0u, FormatFromString(FORMAT_MESSAGE_ALLOCATE_BUFFER, L"%0", nullptr, reinterpret_cast<wchar_t*>(&text), 0));
  EXPECT_EQ(nullptr, text);
}

// ---- Code pages ----

TEST(CodePages, Windows1252BothWays) {
  wchar_t wide[8];
  // A length of -1 includes the terminator, so four bytes give 5. 0x81 has no character assigned
  // in 1252 and passes through as U+0081.
  ASSERT_EQ(5, MultiByteToWideChar(1252, 0, "\x80\x81\x9f\xff", -1, wide, 8));
  EXPECT_EQ(0x20AC, static_cast<int>(wide[0]));
  EXPECT_EQ(0x0081, static_cast<int>(wide[1]));
  EXPECT_EQ(0x0178, static_cast<int>(wide[2]));
  EXPECT_EQ(0x00FF, static_cast<int>(wide[3]));
  EXPECT_EQ(0, static_cast<int>(wide[4]));

  char bytes[8];
  BOOL usedDefault = TRUE;
  const wchar_t text[] = {0x20AC, 0x0100, L'z', 0x0081, 0};
  // The flag starts as TRUE, so FALSE must have been written by the call. A best-fit match does
  // not count as using the default character.
  ASSERT_EQ(5, WideCharToMultiByte(1252, 0, text, -1, bytes, 8, nullptr, &usedDefault));
  EXPECT_EQ(std::string("\x80" "Az\x81"), std::string(bytes));  // U+0100 by best fit
  EXPECT_FALSE(usedDefault);
  // Best fit is off, so U+0100 becomes '?' and sets the flag. With an explicit length of 3 no
  // terminator is written, which is why the check below builds its string from a length.
  ASSERT_EQ(3, WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text, 3, bytes, 8, nullptr, &usedDefault));
  EXPECT_EQ(std::string("\x80?z"), std::string(bytes, 3));
  EXPECT_TRUE(usedDefault);
}

TEST(CodePages, Utf8BothWays) {
  wchar_t wide[8];
  // 'a', the accented e, one replacement for 0xFF, one for the unfinished 0xE2 0x82, and the
  // terminator make 5.
  ASSERT_EQ(5, MultiByteToWideChar(CP_UTF8, 0, "a\xc3\xa9\xff\xe2\x82", -1, wide, 8));
  EXPECT_EQ(std::wstring(L"a\u00e9\uFFFD\uFFFD"), std::wstring(wide));
  SetLastError(0);
  // With this flag an invalid byte fails the whole conversion instead of being replaced.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", -1, wide, 8));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());

  char bytes[8];
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'z', 0};
  // The lone surrogate takes three bytes as U+FFFD: 1 + 3 + 1 and the terminator make 6.
  ASSERT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, lone, -1, bytes, 8, nullptr, nullptr));
  EXPECT_EQ(std::string("a\xef\xbf\xbdz"), std::string(bytes));
  if (!RunningUnderWine()) {
    // Windows refuses a default-character argument for UTF-8; Wine (8.0) ignores it.
    BOOL usedDefault = FALSE;
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, L"abc", -1, bytes, 8, nullptr, &usedDefault));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
}

TEST(CodePages, OemCodePage437) {
  wchar_t wide[8];
  ASSERT_EQ(4, MultiByteToWideChar(437, 0, "\x81\xe1\xb3", -1, wide, 8));
  EXPECT_EQ(std::wstring(L"\u00fc\u00df\u2502"), std::wstring(wide));
  char bytes[8];
  ASSERT_EQ(4, WideCharToMultiByte(437, 0, L"\u00c0\u00fc\u2502", -1, bytes, 8, nullptr, nullptr));
  EXPECT_EQ(std::string("A\x81\xb3"), std::string(bytes));  // U+00C0 by best fit

  // These two functions take no code page and use the machine's OEM one, so the expected bytes
  // hold just where that is 437. They take no buffer size either; 16 leaves room for the 8
  // characters and the terminator.
  if (GetOEMCP() == 437) {
    wchar_t text[16];
    ASSERT_TRUE(OemToCharW("\x81" "ber.sys", text));
    EXPECT_EQ(std::wstring(L"\u00fcber.sys"), std::wstring(text));
    char oem[16];
    ASSERT_TRUE(CharToOemW(L"\u00fcber.sys", oem));
    EXPECT_EQ(std::string("\x81" "ber.sys"), std::string(oem));
  }
}

TEST(CodePages, SizesAndErrors) {
  // A null target with size 0 asks for the size needed. An explicit length counts no terminator,
  // giving 3, while -1 counts it, giving 4.
  EXPECT_EQ(3, MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0));  // the size needed
  EXPECT_EQ(4, MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0));
  wchar_t wide[4];
  SetLastError(0);
  // A source length of 0 is an invalid argument, not an empty text, so callers must handle empty
  // input themselves.
  EXPECT_EQ(0, MultiByteToWideChar(1252, 0, "abc", 0, wide, 4));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  char bytes[4];
  SetLastError(0);
  EXPECT_EQ(0, WideCharToMultiByte(1252, 0, L"abc", 3, bytes, 2, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // Expects an ANSI code page such as 1252, where this letter is the single byte 0xE9; with the
  // terminator that makes 2.
  ASSERT_EQ(2, WideCharToMultiByte(CP_ACP, 0, L"\u00e9", -1, bytes, 4, nullptr, nullptr));
  EXPECT_EQ(std::string("\xe9"), std::string(bytes));
}

}  // namespace
