// Windows paths as Win32 normalises them: either slash separates, `.` and `..` are applied,
// trailing blanks and dots of each name are dropped.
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

  std::wstring Text() const;        // "C:\a\b", "C:\", "\\server\share\a"
  std::wstring ParentText() const;  // the directory holding the last part
};

enum class PathFault { None, InvalidName, NotFound };

// Normalises `text` against the machine's current directory. Fails (InvalidName) for an empty
// text, a character Windows forbids in a name, or an unknown form.
PathFault NormalizePath(const Machine& machine, std::wstring_view text, WindowsPath& out);
bool IsAbsoluteWindowsPath(std::wstring_view text);

}  // namespace hv
