// Windows paths as Win32 normalises them: either slash separates, `.` and `..` are applied,
// trailing blanks and dots of each name are dropped. Device paths (\\.\C:\x, also written
// //./ or \\?/) are normalised the same way below their device; only \\?\ written with
// backslashes skips normalisation and names the objects exactly as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine_state.h"

namespace hv {

struct WindowsPath {
  bool unc = false;
  wchar_t drive = 0;  // 'A'..'Z' for a drive path
  std::wstring server, share;
  std::vector<std::wstring> parts;  // names below the root
  bool directoryForm = false;       // written with a trailing separator
  bool verbatim = false;            // \\?\ form: not normalised, and not held to MAX_PATH

  std::wstring Text() const;        // "C:\a\b", "C:\", "\\server\share\a"
  size_t TextLength() const;        // Text().size(), without building it
  std::wstring ParentText() const;  // the directory holding the last part
};

enum class PathFault { None, InvalidName, NotFound, TooLong, BadDevice };
// The Win32 error of a fault: 0, ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND,
// ERROR_FILENAME_EXCED_RANGE, ERROR_BAD_DEV_TYPE.
DWORD PathFaultError(PathFault fault);

// Normalises `text` against the machine's current directory. Fails with InvalidName for an
// empty text, a character Windows forbids in a name, or an unknown form; TooLong when the full
// path, not in the \\?\ form, has MAX_PATH characters or more (the file functions' limit);
// BadDevice for a device path whose device is not a drive or UNC.
PathFault NormalizePath(const Machine& machine, std::wstring_view text, WindowsPath& out);
bool IsAbsoluteWindowsPath(std::wstring_view text);

// For a path that normalisation keeps as written, but for the drive letter's case ("X:\a\b",
// under MAX_PATH characters, each name non-empty, neither `.` nor `..`, without forbidden
// characters or trailing blanks and dots, no `/` and no trailing separator): the position of
// its last name. 0 for every other text, which takes the full normalisation.
size_t PlainDrivePathLeaf(std::wstring_view text);

}  // namespace hv
