// Taking registry texts apart into file and arguments, and deciding whether the file they name
// exists. Every scanner runs the standard check below on each text that should name a file.
//
// Texts are wide strings of at most kPathChars - 1 characters; every operation works on its own
// fixed copy on the stack and never allocates. Output buffers are the caller's and hold
// kPathChars characters each (terminator included); longer input is cut, never overrun.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// Outcome of a check.
using PathCheckResult = DWORD;
inline constexpr PathCheckResult kPathPresent = 0;       // the file exists, or the text is empty
inline constexpr PathCheckResult kPathMissing = 1;       // the file does not exist
inline constexpr PathCheckResult kIconFileMissing = 9;   // the icon or bitmap file was not found
inline constexpr PathCheckResult kPathNotChecked = 11;   // excluded, or on a drive we do not check

// A scanner reports a problem for every result but these two.
inline bool IsReportable(PathCheckResult result) {
  return result != kPathPresent && result != kPathNotChecked;
}

// Registry names, value data and paths; terminator included.
inline constexpr DWORD kPathChars = 640;
// Results of the path search.
inline constexpr DWORD kSearchResultChars = 1280;

// Splits a command line into the file it starts and what follows, and tells whether that file
// exists: first as a whole (without a leading quote), then cut at each cut character walking
// from the end, once testing absolute paths and once the search path. filePart and arguments
// receive kPathChars characters; both are empty unless the result is kPathPresent.
PathCheckResult CheckPath(const wchar_t* text, wchar_t* filePart, wchar_t* arguments);

// An icon or bitmap reference ("file,index", possibly quoted) found by the path search:
// kPathPresent or kIconFileMissing.
PathCheckResult CheckIconFile(const wchar_t* text);

// The bare file name of the program a command line starts (kPathChars characters out).
void GetProgramName(const wchar_t* text, wchar_t* name);

// What follows the program in a command line (kPathChars characters out).
void GetArguments(const wchar_t* text, wchar_t* arguments);

// True when the whole text is on the user's exclusion list (A-Z compared without case).
bool IsExcludedPath(const wchar_t* text);

// True when the text must not be checked: a network path, or a path on a drive that is not a
// fixed disk, unless the host asked for every drive. Relative names are never skipped.
bool IsSkippedDrive(const wchar_t* text);

// Fills the process-wide fixed-drive list ("C:", ...) from the logical drives.
void BuildFixedDriveList();

// True when an absolute path ("X:\..." or "\\...") names an existing file (not a directory),
// or names a protected system file that the attribute query cannot see.
bool IsAbsoluteFilePresent(const wchar_t* path);

// True when the system's search order (default extension ".exe") finds a file, not a directory.
bool FindOnSearchPath(const wchar_t* name);

// True when the path names an existing directory.
bool IsDirectory(const wchar_t* path);

// Drive and directory of a path, trailing backslash included (kPathChars characters out):
// "C:\Windows\system32\x.dll" gives "C:\Windows\system32\".
void GetDirectoryPart(const wchar_t* path, wchar_t* directory);

// "{...}" taken from the text when it holds a braced part, else the text put in braces
// (kPathChars characters out). Always true.
bool MakeBracedGuid(const wchar_t* text, wchar_t* result);

// Compares two characters, classed first by whether their low byte leads a double-byte
// character in the system code page.
bool IsSameCharacter(wchar_t a, wchar_t b);

// ---- The standard check ----

// Reads a value's data as text into `data` (kPathChars characters, terminated) and expands
// environment references of REG_SZ and REG_EXPAND_SZ data when the expansion fits. Data of other
// types is taken as text, two bytes to a character as on Windows. False when there is nothing
// to check: the read failed, the data is empty, or it does not fit the buffer with its terminator.
bool ReadCheckedValue(HKEY key, const wchar_t* valueName, wchar_t* data);

// The same read without the expansion: the value's data as stored, and its type when asked.
bool ReadValueText(HKEY key, const wchar_t* valueName, wchar_t* data, DWORD* valueType = nullptr);

// Expands REG_SZ / REG_EXPAND_SZ text in place when the expansion succeeds and fits.
void ExpandCheckedText(DWORD type, wchar_t* data);

// The filters and the path check on a text already read: the user's exclusion list and the drive
// filter give kPathNotChecked, otherwise CheckPath decides.
PathCheckResult CheckPathText(const wchar_t* text, wchar_t* filePart, wchar_t* arguments);

// The whole standard check of one value: read and expand into `data` (kPathChars characters),
// then CheckPathText. A value with nothing to check gives kPathPresent: it is never a problem.
PathCheckResult RunStandardCheck(HKEY key, const wchar_t* valueName, wchar_t* data, wchar_t* filePart,
                                 wchar_t* arguments);

}  // namespace hivora
