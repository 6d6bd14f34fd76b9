// Resolution of a normalised Windows path on the machine's drives: name by name against the
// host directory of its drive, ignoring case, through the cached index of each directory. A
// resolved path never leaves its drive's directory: `..` stops at the root and a symbolic link
// whose target lies outside is treated as absent.
#pragma once

#include <sys/stat.h>

#include <string>

#include "directory_index.h"
#include "host_text.h"
#include "machine_state.h"
#include "windows_path.h"

namespace hv {

struct ResolvedPath {
  std::string host;  // host path of the object (or of the object to create)
  struct stat st{};  // of the object, following a link that stays inside the drive
  bool isLink = false;
};

// What a caller needs of the object found: all of `stat` (sizes, times, device and inode), or
// its kind and attributes only (st.st_mode; the rest stays zero), which the directory index
// answers without a system call.
enum class ResolveNeed { Stat, Mode };

// The Win32 error of a failed resolution: ERROR_FILE_NOT_FOUND when only the last name is
// missing, ERROR_PATH_NOT_FOUND when a directory on the way is, ERROR_NOT_READY for a drive
// without media, ERROR_BAD_NETPATH for an unknown share.
DWORD ResolveExisting(const Machine& machine, const WindowsPath& path, ResolvedPath& out,
                      ResolveNeed need = ResolveNeed::Stat);
// Resolves the parent directory; `out.host` is then the host path of the last name: the
// existing entry's name when there is one (ignoring case), else the name as given.
DWORD ResolveForCreate(const Machine& machine, const WindowsPath& path, ResolvedPath& out,
                       bool& exists);

// Normalises and resolves a caller's path in one step; 0 or the Win32 error (`path` is then
// unspecified). A thread remembers the absolute path it last failed to find, so that asking
// again at once (an attribute query, then a path search for the same name) walks it only once;
// any change the directory index sees ends that.
DWORD ResolveText(const Machine& machine, const wchar_t* text, WindowsPath& path, ResolvedPath& out,
                  ResolveNeed need = ResolveNeed::Stat);

// The same with ResolveNeed::Mode, for callers that need only what the object is: st.st_mode
// and isLink of `out` (`out.host` may stay empty). A thread also remembers the directory it
// last looked a name up in, so that the names of one directory asked for one after another
// (C:\Windows\Help\a.hlp, C:\Windows\Help\b.hlp) walk its path once and look up only the last
// name; any change the directory index sees ends that too.
// `normalText`, when given, receives the path as normalised (WindowsPath::Text()) on success.
DWORD ResolveTextMode(const Machine& machine, const wchar_t* text, ResolvedPath& out,
                      std::wstring* normalText = nullptr);

// Win32 attributes of a resolved object.
DWORD AttributesOf(const ResolvedPath& resolved);

// The install folder shows the files of its host directory and its language folders (decimal
// names, as 1031\KvIntRes.loc); other directories there, such as copies of sample machines,
// are no part of it.
bool HiddenInInstallFolder(const std::string& parentHost, const DirectoryEntry& entry);

// Whether a host path is the root or lies below it (both canonical).
bool HostPathWithin(const std::string& path, const std::string& root);

}  // namespace hv
