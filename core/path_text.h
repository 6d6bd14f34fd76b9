// Pure text helpers for registry texts that name files: sizes, copying, the program and the
// arguments of a command line, the directory part of a path, braced GUIDs. They touch neither
// the registry nor the file system, so the scans and the fix actions share them.
//
// Texts are wide strings of at most kPathChars - 1 characters; every helper works on its own
// fixed copy on the stack and never allocates. Output buffers are the caller's and hold
// kPathChars characters each (terminator included); longer input is cut, never overrun.
#pragma once

#include <cstddef>

#include <hvplatform/win32.h>

namespace hivora {

// Registry names, value data and paths; terminator included.
inline constexpr DWORD kPathChars = 640;
// Results of the path search.
inline constexpr DWORD kSearchResultChars = 1280;

// Copies at most capacity - 1 characters and terminates; returns the length copied. A null
// source copies nothing.
size_t CopyText(wchar_t* target, size_t capacity, const wchar_t* source);

// The text between a leading double quote and the next one (or the end), moved to the front.
void Unquote(wchar_t* copy);

// The bare file name of the program a command line starts (kPathChars characters out).
void GetProgramName(const wchar_t* text, wchar_t* name);

// What follows the program in a command line (kPathChars characters out).
void GetArguments(const wchar_t* text, wchar_t* arguments);

// Drive and directory of a path, trailing backslash included (kPathChars characters out):
// "C:\Windows\system32\x.dll" gives "C:\Windows\system32\".
void GetDirectoryPart(const wchar_t* path, wchar_t* directory);

// "{...}" taken from the text when it holds a braced part, else the text put in braces
// (kPathChars characters out). Always true.
bool MakeBracedGuid(const wchar_t* text, wchar_t* result);

// Compares two characters, classed first by whether their low byte leads a double-byte
// character in the system code page.
bool IsSameCharacter(wchar_t a, wchar_t b);

}  // namespace hivora
