#include "core/path_text.h"

#include <cstdlib>
#include <cwchar>

#include <hvplatform/text.h>

namespace hivora {
namespace {

// What may begin an argument, looked for two places after a blank.
bool IsArgumentStart(wchar_t c) {
  switch (c) {
    case L'\\': case L'/': case L'"': case L'%': case L'[': case L'-':
      return true;
    default:
      return false;
  }
}

// Stops of the forward walk shared by GetProgramName and GetArguments: a comma; a blank with an
// argument start two places after it; a blank four places after a full stop (a three-letter
// extension). Returns the index of the stopping character, or the length when none stops.
size_t FindProgramEnd(const wchar_t* work) {
  if (work[0] == 0) return 0;
  size_t i = 1;
  for (; work[i] != 0; ++i) {
    wchar_t c = work[i];
    if (c == L',') return i;
    if (c != L' ') continue;
    if (work[i + 1] != 0 && IsArgumentStart(work[i + 2])) return i;
    size_t back = i >= 4 ? i - 4 : 0;  // counting back stops at the first character
    if (work[back] == L'.') return i;
  }
  return i;
}

}  // namespace

size_t CopyText(wchar_t* target, size_t capacity, const wchar_t* source) {
  size_t length = 0;
  if (source != nullptr) {
    while (length + 1 < capacity && source[length] != 0) {
      target[length] = source[length];
      ++length;
    }
  }
  target[length] = 0;
  return length;
}

void Unquote(wchar_t* copy) {
  size_t from = 1;
  size_t to = 0;
  while (copy[from] != 0 && copy[from] != L'"') copy[to++] = copy[from++];
  copy[to] = 0;
}

void GetProgramName(const wchar_t* text, wchar_t* name) {
  wchar_t copy[kPathChars];
  CopyText(copy, kPathChars, text);
  wchar_t* work = copy;
  if (wchar_t* arrow = std::wcsstr(copy, L"->")) work = arrow + 2;
  if (work[0] == L'"') Unquote(work);
  work[FindProgramEnd(work)] = 0;
  const wchar_t* bare = std::wcsrchr(work, L'\\');
  CopyText(name, kPathChars, bare != nullptr ? bare + 1 : work);
}

void GetArguments(const wchar_t* text, wchar_t* arguments) {
  wchar_t copy[kPathChars];
  size_t length = CopyText(copy, kPathChars, text);
  arguments[0] = 0;
  if (length == 0) return;
  if (copy[0] == L'"' && copy[length - 1] != L'"') {
    const wchar_t* closing = std::wcschr(copy + 1, L'"');
    if (closing != nullptr) CopyText(arguments, kPathChars, closing + 1);
    return;
  }
  CopyText(arguments, kPathChars, copy + FindProgramEnd(copy));
}

void GetDirectoryPart(const wchar_t* path, wchar_t* directory) {
  wchar_t copy[kPathChars];
  CopyText(copy, kPathChars, path);
  wchar_t drive[_MAX_DRIVE + 1] = {};
  wchar_t folder[kPathChars] = {};
  _wsplitpath(copy, drive, folder, nullptr, nullptr);
  size_t length = CopyText(directory, kPathChars, drive);
  CopyText(directory + length, kPathChars - length, folder);
}

bool MakeBracedGuid(const wchar_t* text, wchar_t* result) {
  wchar_t copy[kPathChars];
  CopyText(copy, kPathChars, text);
  const wchar_t* open = std::wcschr(copy, L'{');
  const wchar_t* close = open != nullptr ? std::wcschr(open, L'}') : nullptr;
  if (open != nullptr && close != nullptr) {
    size_t length = size_t(close - open) + 1;
    size_t i = 0;
    for (; i < length && i + 1 < kPathChars; ++i) result[i] = open[i];
    result[i] = 0;
  } else {
    // No braced part (also when "}" comes only before the first "{"): brace the whole text.
    hv::FormatW(result, kPathChars, L"{%s}", copy);
  }
  return true;
}

bool IsSameCharacter(wchar_t a, wchar_t b) {
  bool leadA = IsDBCSLeadByte(BYTE(a & 0xFF)) != 0;
  bool leadB = IsDBCSLeadByte(BYTE(b & 0xFF)) != 0;
  if (leadA != leadB) return false;
  return a == b;
}

}  // namespace hivora
