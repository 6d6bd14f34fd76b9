#include "path_resolution.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>

namespace hv {

bool HiddenInInstallFolder(const std::string& parentHost, const DirectoryEntry& entry) {
  if (parentHost != InstallHostDirectory()) return false;
  if (!entry.hostName.empty() && entry.hostName.find_first_not_of("0123456789") == std::string::npos) return false;
  if (entry.type == DT_REG) return false;
  if (entry.type == DT_DIR) return true;
  struct stat st;
  return stat((parentHost + "/" + entry.hostName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostPathWithin(const std::string& path, const std::string& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

namespace {

struct Walk {
  std::string root;  // canonical host directory the path may not leave
  std::string host;  // where the walk is
  // The index holding the last name stepped into, and its position there.
  std::shared_ptr<const DirectoryIndex> index;
  size_t position = 0;
};

// The host directory of the path's root; 0 or a Win32 error.
DWORD StartWalk(const Machine& machine, const WindowsPath& path, Walk& walk, size_t& firstPart) {
  firstPart = 0;
  if (path.unc) {
    if (machine.networkHost.empty()) return ERROR_BAD_NETPATH;
    walk.root = machine.networkHost;
    for (const std::wstring* name : {&path.server, &path.share}) {
      auto index = machine.index->Get(walk.root);
      if (!index) return ERROR_BAD_NETPATH;
      auto it = index->byUpperName.find(UpcaseName(*name));
      if (it == index->byUpperName.end()) return ERROR_BAD_NETPATH;
      walk.root += "/" + index->entries[it->second].hostName;
    }
    char canonical[PATH_MAX];
    if (!realpath(walk.root.c_str(), canonical) || !HostPathWithin(canonical, machine.networkHost)) {
      return ERROR_BAD_NETPATH;
    }
    walk.root = canonical;
    walk.host = walk.root;
    return 0;
  }
  if (path.drive < L'A' || path.drive > L'Z') return ERROR_PATH_NOT_FOUND;
  static const wchar_t* const kInstallParts[] = {L"Program Files", L"Hivora"};
  if (path.drive == L'C' && path.parts.size() >= 2 && NamesEqualNoCase(path.parts[0], kInstallParts[0]) &&
      NamesEqualNoCase(path.parts[1], kInstallParts[1]) && !InstallHostDirectory().empty()) {
    walk.root = InstallHostDirectory();
    walk.host = walk.root;
    firstPart = 2;
    return 0;
  }
  const DriveInfo& drive = machine.drives[path.drive - L'A'];
  if (drive.type == DRIVE_NO_ROOT_DIR) return ERROR_PATH_NOT_FOUND;
  if (drive.host.empty()) {
    return drive.type == DRIVE_REMOVABLE || drive.type == DRIVE_CDROM ? ERROR_NOT_READY : ERROR_PATH_NOT_FOUND;
  }
  walk.root = drive.host;
  walk.host.reserve(walk.root.size() + 160);
  walk.host = walk.root;
  return 0;
}

// Steps into `name` below walk.host, in place. False when it is missing or is a link leading
// outside (walk.host is then as it was).
bool StepInto(const Machine& machine, Walk& walk, const std::wstring& name, bool& isLink) {
  auto index = machine.index->Get(walk.host);
  if (!index) return false;
  thread_local std::wstring upper;  // keeps its capacity: no allocation per step
  UpcaseNameInto(name, upper);
  ptrdiff_t position = index->Find(upper);
  if (position < 0) return false;
  const DirectoryEntry& entry = index->entries[static_cast<size_t>(position)];
  if (HiddenInInstallFolder(walk.host, entry)) return false;
  const size_t before = walk.host.size();
  walk.host.append(1, '/').append(entry.hostName);
  isLink = entry.type == DT_LNK;
  if (entry.type == DT_UNKNOWN) {
    struct stat st;
    if (lstat(walk.host.c_str(), &st) != 0) {
      walk.host.resize(before);
      return false;
    }
    isLink = S_ISLNK(st.st_mode);
  }
  if (isLink) {
    char target[PATH_MAX];
    if (!realpath(walk.host.c_str(), target) || !HostPathWithin(target, walk.root)) {
      walk.host.resize(before);
      return false;
    }
  }
  walk.index = std::move(index);
  walk.position = static_cast<size_t>(position);
  return true;
}

DWORD WalkParts(const Machine& machine, const WindowsPath& path, size_t count, Walk& walk, bool& lastIsLink) {
  size_t first = 0;
  DWORD error = StartWalk(machine, path, walk, first);
  if (error) return error;
  lastIsLink = false;
  for (size_t i = first; i < count; ++i) {
    bool isLast = i + 1 == path.parts.size();
    // A name on the way that is no directory has no index: the next step fails.
    if (!StepInto(machine, walk, path.parts[i], lastIsLink)) {
      return isLast ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
  }
  return 0;
}

// The absolute path a thread last failed to find, and when.
struct RememberedMiss {
  uint64_t cache = 0;
  uint64_t generation = 0;
  int64_t at = 0;
  std::wstring text;
  DWORD error = 0;
};
thread_local RememberedMiss t_lastMiss;

bool RemembersMiss(DirectoryIndexCache& cache, const wchar_t* text, uint64_t generation, int64_t now) {
  const RememberedMiss& miss = t_lastMiss;
  return miss.cache == cache.Id() && miss.generation == generation &&
         now - miss.at < std::chrono::duration_cast<std::chrono::nanoseconds>(kOutsideChangeDelay).count() &&
         miss.text == text;
}

}  // namespace

DWORD ResolveExisting(const Machine& machine, const WindowsPath& path, ResolvedPath& out, ResolveNeed need) {
  Walk walk;
  bool isLink = false;
  DWORD error = WalkParts(machine, path, path.parts.size(), walk, isLink);
  if (error) return error;
  const DWORD missing = path.parts.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (need == ResolveNeed::Mode && walk.index) {
    mode_t mode = 0;
    if (!walk.index->ModeOf(walk.position, walk.host, mode)) return missing;
    out.st = {};
    out.st.st_mode = mode;
  } else if (stat(walk.host.c_str(), &out.st) != 0) {
    return missing;
  }
  if (path.directoryForm && !S_ISDIR(out.st.st_mode)) return ERROR_PATH_NOT_FOUND;
  out.host = std::move(walk.host);
  out.isLink = isLink;
  return 0;
}

DWORD ResolveForCreate(const Machine& machine, const WindowsPath& path, ResolvedPath& out, bool& exists) {
  exists = false;
  if (path.parts.empty()) return ERROR_ACCESS_DENIED;
  Walk walk;
  bool isLink = false;
  DWORD error = WalkParts(machine, path, path.parts.size() - 1, walk, isLink);
  if (error) return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  struct stat st;
  if (stat(walk.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  // The overlay of the install folder makes C:\Program Files\Hivora itself unwritable.
  size_t first = 0;
  Walk start;
  if (StartWalk(machine, path, start, first) == 0 && first > path.parts.size() - 1) return ERROR_ACCESS_DENIED;
  const std::wstring& leaf = path.parts.back();
  auto index = machine.index->Get(walk.host);
  if (index) {
    auto it = index->byUpperName.find(UpcaseName(leaf));
    if (it != index->byUpperName.end()) {
      out.host = walk.host + "/" + index->entries[it->second].hostName;
      Walk probe = walk;
      bool leafLink = false;
      if (StepInto(machine, probe, leaf, leafLink) && stat(out.host.c_str(), &out.st) == 0) {
        exists = true;
        out.isLink = leafLink;
      }
      return 0;
    }
  }
  out.host = walk.host + "/" + WideToHost(leaf);
  return 0;
}

DWORD ResolveText(const Machine& machine, const wchar_t* text, WindowsPath& path, ResolvedPath& out,
                  ResolveNeed need) {
  if (!text) return ERROR_INVALID_PARAMETER;
  // Only an absolute path means the same whatever the current directory.
  const bool remember = IsAbsoluteWindowsPath(text);
  uint64_t generation = 0;
  int64_t now = 0;
  if (remember) {
    generation = machine.index->Generation();
    now = DirectoryIndexCache::Now();
    if (RemembersMiss(*machine.index, text, generation, now)) return t_lastMiss.error;
  }
  DWORD error = 0;
  const PathFault fault = NormalizePath(machine, text, path);
  error = fault == PathFault::None ? ResolveExisting(machine, path, out, need) : PathFaultError(fault);
  if (remember && error) {
    // Reading an index during the walk may have counted a change: remember the count after it.
    t_lastMiss.cache = machine.index->Id();
    t_lastMiss.generation = machine.index->Generation();
    t_lastMiss.at = now;
    t_lastMiss.text = text;
    t_lastMiss.error = error;
  }
  return error;
}

DWORD AttributesOf(const ResolvedPath& resolved) {
  DWORD attributes = S_ISDIR(resolved.st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(resolved.st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (resolved.isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

}  // namespace hv
