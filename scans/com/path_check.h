// Taking registry texts apart into file and arguments, and deciding whether the file they name
// exists. Every scanner runs the standard check below on each text that should name a file.
//
// Texts are wide strings of at most kPathChars - 1 characters; every operation works on its own
// fixed copy on the stack and never allocates. Output buffers are the caller's and hold
// kPathChars characters each (terminator included); longer input is cut, never overrun. The
// pure text helpers (program name, arguments, directory part, braced GUID) are in
// core/path_text.h, since the fix actions use them too.
#pragma once

#include <hvplatform/win32.h>

#include "core/path_text.h"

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

// Splits a command line into the file it starts and what follows, and tells whether that file
// exists: first as a whole (without a leading quote), then cut at each cut character walking
// from the end, once testing absolute paths and once the search path. filePart and arguments
// receive kPathChars characters; both are empty unless the result is kPathPresent.
PathCheckResult CheckPath(const wchar_t* text, wchar_t* filePart, wchar_t* arguments);

// An icon or bitmap reference ("file,index", possibly quoted) found by the path search:
// kPathPresent or kIconFileMissing.
PathCheckResult CheckIconFile(const wchar_t* text);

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
