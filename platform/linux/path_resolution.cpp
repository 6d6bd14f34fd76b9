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
      ptrdiff_t position = index->Find(UpcaseName(*name));
      if (position < 0) return ERROR_BAD_NETPATH;
      walk.root += "/" + index->entries[static_cast<size_t>(position)].hostName;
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

DWORD WalkParts(const Machine& machine, const WindowsPath& path, size_t count, Walk& walk, bool& lastIsLink,
                bool* anyLink = nullptr, bool* allWatched = nullptr) {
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
    if (anyLink && lastIsLink) *anyLink = true;
    if (allWatched && !walk.index->watched) *allWatched = false;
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
thread_local RememberedMiss t_lastMiss __attribute__((tls_model("initial-exec")));

bool RemembersMiss(DirectoryIndexCache& cache, const wchar_t* text, uint64_t generation, int64_t now) {
  const RememberedMiss& miss = t_lastMiss;
  return miss.cache == cache.Id() && miss.generation == generation &&
         now - miss.at < std::chrono::duration_cast<std::chrono::nanoseconds>(kOutsideChangeDelay).count() &&
         miss.text == text;
}

void RememberMiss(const Machine& machine, const wchar_t* text, int64_t now, DWORD error) {
  // Reading an index during the walk may have counted a change: remember the count after it.
  t_lastMiss.cache = machine.index->Id();
  t_lastMiss.generation = machine.index->Generation();
  t_lastMiss.at = now;
  t_lastMiss.text = text;
  t_lastMiss.error = error;
}

// The directory a thread last looked a name up in, by the caller's text of it with its final
// backslash ("C:\Windows\Help\"). Without the index (a directory not there), every name in it
// fails with `error`.
struct RememberedDirectory {
  uint64_t cache = 0;
  uint64_t generation = 0;
  int64_t at = 0;
  std::wstring text;
  std::string host;
  std::shared_ptr<const DirectoryIndex> index;
  DWORD error = 0;
  bool watched = false;        // change notes reach every index on the way: no time bound
  bool namesNeedWalk = false;  // C:\Program Files and the install folder: each name takes the full walk
};
thread_local RememberedDirectory t_lastDirectory __attribute__((tls_model("initial-exec")));

bool RemembersDirectory(const DirectoryIndexCache& cache, std::wstring_view text, uint64_t generation,
                        int64_t now) {
  const RememberedDirectory& d = t_lastDirectory;
  return d.cache == cache.Id() && d.generation == generation && d.text == text &&
         (d.watched || now - d.at < std::chrono::duration_cast<std::chrono::nanoseconds>(kOutsideChangeDelay).count());
}

bool IsInstallParentPath(const WindowsPath& dir) {
  return !dir.unc && dir.drive == L'C' && dir.parts.size() == 1 && NamesEqualNoCase(dir.parts[0], L"Program Files");
}

// Walks to the directory `text` names (a plain drive path with its final backslash) and keeps
// what a lookup of a name in it needs. A way through a link keeps only that each name there
// takes the full walk, since a link's target can change without a note. False when the text
// does not normalise.
bool RememberDirectory(const Machine& machine, std::wstring_view text, int64_t now) {
  RememberedDirectory& d = t_lastDirectory;
  d.cache = 0;
  d.index.reset();
  WindowsPath path;
  if (NormalizePath(machine, text, path) != PathFault::None) return false;
  d.text.assign(text);
  d.at = now;
  d.error = 0;
  d.watched = true;
  d.namesNeedWalk = IsInstallParentPath(path);
  if (!d.namesNeedWalk) {
    Walk walk;
    bool lastIsLink = false, anyLink = false;
    d.error = WalkParts(machine, path, path.parts.size(), walk, lastIsLink, &anyLink, &d.watched);
    if (anyLink) {
      d.namesNeedWalk = true;
      d.error = 0;
    }
    if (d.error == ERROR_FILE_NOT_FOUND) d.error = ERROR_PATH_NOT_FOUND;  // a directory on the way
    if (d.error == 0 && !d.namesNeedWalk) {
      d.index = machine.index->Get(walk.host);
      if (!d.index) d.error = ERROR_FILE_NOT_FOUND;  // as the last step of a full walk fails
      d.watched = d.watched && d.index && d.index->watched;
      d.namesNeedWalk = walk.host == InstallHostDirectory();
      d.host = std::move(walk.host);
    }
    if (d.error) d.watched = false;
  }
  d.generation = machine.index->Generation();
  d.cache = machine.index->Id();
  return true;
}

// A name looked up in the remembered directory. False when the name needs the full walk: a
// link, an entry of unknown type, or a name in the install folder or its parent.
bool LookUpInRememberedDirectory(std::wstring_view name, ResolvedPath& out, DWORD& error) {
  const RememberedDirectory& d = t_lastDirectory;
  if (d.namesNeedWalk) return false;
  if (!d.index) {
    error = d.error;
    return true;
  }
  thread_local std::wstring upper __attribute__((tls_model("initial-exec")));
  UpcaseNameInto(name, upper);
  const ptrdiff_t found = d.index->Find(upper);
  if (found < 0) {
    error = ERROR_FILE_NOT_FOUND;
    return true;
  }
  const size_t position = static_cast<size_t>(found);
  const unsigned char type = d.index->TypeOf(position);
  if (type == DT_LNK || type == DT_UNKNOWN) return false;
  mode_t mode = 0;
  if (!d.index->KnownMode(position, mode)) {
    thread_local std::string host __attribute__((tls_model("initial-exec")));
    host.assign(d.host).append(1, '/').append(d.index->entries[position].hostName);
    if (!d.index->ModeOf(position, host, mode)) {
      error = ERROR_FILE_NOT_FOUND;
      return true;
    }
  }
  out.st = {};
  out.st.st_mode = mode;
  out.isLink = false;
  error = 0;
  return true;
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
    ptrdiff_t position = index->Find(UpcaseName(leaf));
    if (position >= 0) {
      out.host = walk.host + "/" + index->entries[static_cast<size_t>(position)].hostName;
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
  if (remember && error) RememberMiss(machine, text, now, error);
  return error;
}

namespace {

DWORD ResolveTextModeFully(const Machine& machine, const wchar_t* text, ResolvedPath& out, std::wstring* normalText) {
  WindowsPath path;
  DWORD error = ResolveText(machine, text, path, out, ResolveNeed::Mode);
  if (error == 0 && normalText) *normalText = path.Text();
  return error;
}

}  // namespace

DWORD ResolveTextMode(const Machine& machine, const wchar_t* text, ResolvedPath& out, std::wstring* normalText) {
  if (!text) return ERROR_INVALID_PARAMETER;
  DirectoryIndexCache& cache = *machine.index;
  const int64_t now = DirectoryIndexCache::Now();
  const uint64_t generation = cache.Generation(now);
  // Only absolute texts are remembered, so the same text is one too.
  if (RemembersMiss(cache, text, generation, now)) return t_lastMiss.error;
  const std::wstring_view whole(text);
  const size_t leaf = PlainDrivePathLeaf(whole);
  if (leaf == 0) return ResolveTextModeFully(machine, text, out, normalText);
  const std::wstring_view directory = whole.substr(0, leaf);
  DWORD error = 0;
  if ((!RemembersDirectory(cache, directory, generation, now) && !RememberDirectory(machine, directory, now)) ||
      !LookUpInRememberedDirectory(whole.substr(leaf), out, error)) {
    return ResolveTextModeFully(machine, text, out, normalText);
  }
  if (error) {
    RememberMiss(machine, text, now, error);
  } else if (normalText) {
    // Normalisation keeps a plain path as it is, but for the drive letter.
    normalText->assign(whole);
    (*normalText)[0] = UpcaseUnit(whole[0]);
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
