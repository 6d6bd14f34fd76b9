// Windows paths on the machine's drives. A path is normalised as Win32 does it (either slash
// separates, `.` and `..` are applied, trailing blanks and dots of each name are dropped) and
// then resolved name by name against the host directory of its drive, ignoring case, through
// a cached index of each directory. A resolved path never leaves its drive's directory: `..`
// stops at the root and a symbolic link whose target lies outside is treated as absent.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "machine_state.h"

namespace hv {

// ---- Text at the host boundary ----
// wchar_t text holds UTF-16 units (a code point above 0xFFFF given as one wchar_t is accepted
// too); host names are UTF-8.
std::string WideToHost(std::wstring_view text);
std::wstring HostToWide(std::string_view text);

// Unicode simple upper-casing of one UTF-16 unit, as Windows compares file names (and the
// registry compares key names).
wchar_t UpcaseUnit(wchar_t unit);
std::wstring UpcaseName(std::wstring_view name);
bool NamesEqualNoCase(std::wstring_view a, std::wstring_view b);

// ---- Windows paths ----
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

// ---- Resolution ----
struct ResolvedPath {
  std::string host;  // host path of the object (or of the object to create)
  struct stat st{};  // of the object, following a link that stays inside the drive
  bool isLink = false;
};

// The Win32 error of a failed resolution: ERROR_FILE_NOT_FOUND when only the last name is
// missing, ERROR_PATH_NOT_FOUND when a directory on the way is, ERROR_NOT_READY for a drive
// without media, ERROR_BAD_NETPATH for an unknown share.
DWORD ResolveExisting(const Machine& machine, const WindowsPath& path, ResolvedPath& out);
// Resolves the parent directory; `out.host` is then the host path of the last name: the
// existing entry's name when there is one (ignoring case), else the name as given.
DWORD ResolveForCreate(const Machine& machine, const WindowsPath& path, ResolvedPath& out,
                       bool& exists);

// Normalises and resolves a caller's path in one step; 0 or the Win32 error.
DWORD ResolveText(const Machine& machine, const wchar_t* text, WindowsPath& path, ResolvedPath& out);

// The Win32 convention for a text returned in a caller's buffer: the length without the
// terminator when it fits, else the size needed with the terminator (nothing written).
DWORD CopyTextOut(std::wstring_view text, wchar_t* buffer, DWORD size);

// Win32 attributes of a resolved object.
DWORD AttributesOf(const ResolvedPath& resolved);

// ---- The directory index ----
struct DirectoryEntry {
  std::string hostName;
  std::wstring name;   // as Windows shows it
  unsigned char type;  // DT_* of readdir
};

struct DirectoryIndex {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified{};
  std::vector<DirectoryEntry> entries;                    // ordered by upper-cased name
  std::unordered_map<std::wstring, size_t> byUpperName;   // upper-cased name -> entry
};

class DirectoryIndexCache {
 public:
  // The index of a host directory, rebuilt when the directory changed since it was read.
  // Null when the directory cannot be read.
  std::shared_ptr<const DirectoryIndex> Get(const std::string& hostDirectory);
  void Invalidate(const std::string& hostDirectory);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const DirectoryIndex>> indexes_;
};

// The install folder shows the files of its host directory and its language folders (decimal
// names, as 1031\KvIntRes.loc); other directories there, such as copies of sample machines,
// are no part of it.
bool HiddenInInstallFolder(const std::string& parentHost, const DirectoryEntry& entry);

// Whether a host path is the root or lies below it (both canonical).
bool HostPathWithin(const std::string& path, const std::string& root);

}  // namespace hv
