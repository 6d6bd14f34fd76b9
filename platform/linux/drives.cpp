/*
 * Turns Windows path text into host paths and Win32 error codes. NormalizePath parses the text
 * into a drive or a share plus a list of names, with "." and ".." already applied. The resolvers
 * then start at the host directory of that root and step through the names one at a time, matching
 * each without regard to case in a directory index. The walk carries a canonical root, and a link
 * that leads outside it ends the walk, so the order matters: normalise, choose the root, then
 * step. Directory indexes are shared through the machine and are checked against the directory's
 * identity and modification time before reuse.
 */
#include "drives.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "reg_case_fold.h"

namespace hv {

// ---- Text at the host boundary ----

// Host file names are UTF-8; ill-formed text on either side becomes U+FFFD.
std::string WideToHost(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop has no increment of its own: NextCodePoint moves `i` past the units it consumed.
  // HostToWide works the same way with AppendUtf8Sequence.
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text.data(), text.size(), i));
  return out;
}

std::wstring HostToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) AppendUtf8Sequence(bytes, text.size(), i, out);
  return out;
}

namespace {

// A code point beyond the BMP (possible in a 32-bit wchar_t) as its two UTF-16 units.
void AppendUnits(std::wstring& out, uint32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    // U+1F600 leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, giving the pair
    // D83D DE00.
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

}  // namespace

// Works on single UTF-16 units; a larger value is returned unchanged, and UpcaseName splits it
// into a pair instead.
wchar_t UpcaseUnit(wchar_t unit) {
  uint32_t u = static_cast<uint32_t>(unit);
  if (u > 0xFFFF) return unit;
  return static_cast<wchar_t>(RegUpcase(static_cast<char16_t>(u)));
}

// The result can be longer than the input, because a code point beyond 0xFFFF becomes two units.
// Index keys are built with this function, so lookups must use it as well.
std::wstring UpcaseName(std::wstring_view name) {
  std::wstring out;
  out.reserve(name.size());
  for (wchar_t c : name) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u > 0xFFFF) {
      AppendUnits(out, u);
    } else {
      out += UpcaseUnit(c);
    }
  }
  return out;
}

bool NamesEqualNoCase(std::wstring_view a, std::wstring_view b) {
  // Names of equal length are compared in place without allocating. Lengths can differ for the
  // same name when one side holds a single wide code point and the other a surrogate pair, so that
  // case compares the converted forms.
  if (a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
    }
    return true;
  }
  return UpcaseName(a) == UpcaseName(b);
}

// ---- Windows paths ----

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Separators are not listed because the text has already been split at them. The colon is, so
// "file.txt:stream" is refused.
bool IsForbiddenInName(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

// Appends the names of `text` to `parts` as Win32 normalises a path: `.` and `..` are applied,
// the last name loses its trailing blanks and dots, a name on the way one trailing dot (a name
// of three or more dots stays as it is there).
bool AppendParts(std::wstring_view text, std::vector<std::wstring>& parts) {
  size_t i = 0;
  // The bound includes the end of the text, so a trailing separator yields one empty last name,
  // which adds nothing and ends the loop.
  while (i <= text.size()) {
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::wstring_view name = text.substr(i, end - i);
    bool last = end >= text.size();
    if (name == L"..") {
      // At the root there is nothing to remove, so surplus ".." names are ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!name.empty() && name != L".") {
      size_t keep = name.size();
      // As the last name "..." is trimmed to nothing and dropped, while on the way it is kept
      // whole. "a.. " at the end becomes "a", but "a.." on the way becomes "a.".
      bool onlyDots = name.find_first_not_of(L'.') == std::wstring_view::npos;
      if (last) {
        while (keep > 0 && (name[keep - 1] == L' ' || name[keep - 1] == L'.')) --keep;
      } else if (!onlyDots && name.back() == L'.') {
        --keep;
      }
      if (keep > 0) {
        std::wstring_view trimmed = name.substr(0, keep);
        if (std::any_of(trimmed.begin(), trimmed.end(), IsForbiddenInName)) return false;
        parts.emplace_back(trimmed);
      }
    }
    if (last) break;
    i = end + 1;
  }
  return true;
}

}  // namespace

// A root keeps its trailing backslash, as in "C:\" or "\\server\share\"; a path with names below
// the root has none.
std::wstring WindowsPath::Text() const {
  std::wstring out;
  if (unc) {
    out = L"\\\\" + server + L"\\" + share;
    for (const auto& p : parts) out += L"\\" + p;
    if (parts.empty()) out += L"\\";
    return out;
  }
  out += drive;
  out += L":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += L"\\";
    out += parts[i];
  }
  return out;
}

std::wstring WindowsPath::ParentText() const {
  WindowsPath parent = *this;
  // The parent of a root is the root itself.
  if (!parent.parts.empty()) parent.parts.pop_back();
  return parent.Text();
}

// "C:x" and "\x" are not absolute, since both depend on the current directory.
bool IsAbsoluteWindowsPath(std::wstring_view text) {
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) return true;
  return text.size() >= 3 && IsDriveLetter(text[0]) && text[1] == L':' && IsSeparator(text[2]);
}

static PathFault NormalizePathText(const Machine& machine, std::wstring_view text, WindowsPath& out);

PathFault NormalizePath(const Machine& machine, std::wstring_view text, WindowsPath& out) {
  // A successful parse means the text was not empty, which makes the call to back() below valid.
  PathFault fault = NormalizePathText(machine, text, out);
  // "x\" names a directory: a file of that name does not answer it.
  out.directoryForm = fault == PathFault::None && !out.parts.empty() && IsSeparator(text.back());
  return fault;
}

// Does the parsing for NormalizePath, which sets `directoryForm` afterwards; the value left here
// is overwritten. The current directory is parsed through the same code.
static PathFault NormalizePathText(const Machine& machine, std::wstring_view text, WindowsPath& out) {
  out = WindowsPath{};
  if (text.empty()) return PathFault::InvalidName;
  // \\?\C:\... and \\?\UNC\server\share\... name the same objects without normalisation;
  // normalising them anyway keeps every path inside its drive.
  if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && text[2] == L'?' &&
      IsSeparator(text[3])) {
    text.remove_prefix(4);
    if (text.size() >= 4 && (text[0] == L'U' || text[0] == L'u') && (text[1] == L'N' || text[1] == L'n') &&
        (text[2] == L'C' || text[2] == L'c') && IsSeparator(text[3])) {
      // Rewrites "\\?\UNC\server\share\a" as "\\server\share\a" and parses that. The string must
      // outlive the call, because the callee works on a view of it.
      std::wstring unc = L"\\\\" + std::wstring(text.substr(4));
      return NormalizePathText(machine, unc, out);
    }
    if (text.empty()) return PathFault::InvalidName;
  }
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    // The server and the share are the first two names; `..` below them may not climb above the share.
    size_t serverEnd = 2;
    while (serverEnd < text.size() && !IsSeparator(text[serverEnd])) ++serverEnd;
    // In "\\srv\share\..\a" the server ends at 5 and the share at 11. The rest, "..\a", is applied
    // to an empty list, so it yields just "a".
    size_t shareEnd = serverEnd + 1;
    while (shareEnd < text.size() && !IsSeparator(text[shareEnd])) ++shareEnd;
    std::vector<std::wstring> head;
    // Exactly two names must remain: "\\srv" alone gives one and "\\srv\.." gives none, and both
    // are refused.
    if (!AppendParts(text.substr(2, shareEnd - 2), head) || head.size() != 2) return PathFault::InvalidName;
    out.unc = true;
    out.server = head[0];
    out.share = head[1];
    if (shareEnd < text.size() && !AppendParts(text.substr(shareEnd + 1), out.parts)) {
      return PathFault::InvalidName;
    }
    return PathFault::None;
  }
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == L':') {
    out.drive = static_cast<wchar_t>(UpcaseUnit(text[0]));
    std::wstring_view rest = text.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // Drive-relative: against the current directory when it is on that drive.
      WindowsPath current;
      // With the current directory at "D:\a", "D:x" becomes "D:\a\x"; with it on another drive the
      // result is "D:\x". The check against `unc` matters because a share has no drive to compare.
      if (!machine.currentDirectory.empty() &&
          NormalizePath(machine, machine.currentDirectory, current) == PathFault::None && !current.unc &&
          current.drive == out.drive) {
        out.parts = current.parts;
      }
    }
    return AppendParts(rest, out.parts) ? PathFault::None : PathFault::InvalidName;
  }
  // A drive colon was handled above, so a colon found here cannot belong to a valid name.
  if (text.find(L':') != std::wstring_view::npos) return PathFault::InvalidName;
  WindowsPath current;
  if (machine.currentDirectory.empty() ||
      NormalizePath(machine, machine.currentDirectory, current) != PathFault::None) {
    return PathFault::InvalidName;
  }
  // Takes over the drive or share together with the names, so a relative path also works when the
  // current directory is on a share.
  out = current;
  if (IsSeparator(text[0])) out.parts.clear();  // \x: the root of the current drive
  return AppendParts(text, out.parts) ? PathFault::None : PathFault::InvalidName;
}

// ---- Resolution ----

bool HiddenInInstallFolder(const std::string& parentHost, const DirectoryEntry& entry) {
  // The rule applies to direct children of the install directory only; deeper levels are shown
  // unchanged.
  if (parentHost != InstallHostDirectory()) return false;
  // Names made of digits alone stay visible, whatever they are.
  if (!entry.hostName.empty() && entry.hostName.find_first_not_of("0123456789") == std::string::npos) return false;
  if (entry.type == DT_REG) return false;
  struct stat st;
  // stat follows links, so a link to a directory is hidden just as a directory is.
  return stat((parentHost + "/" + entry.hostName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares text only, so both paths must be canonical for the answer to mean containment.
// "/srv/ab" is not within "/srv/a". The root "/" needs its own case because it already ends in the
// slash looked for.
bool HostPathWithin(const std::string& path, const std::string& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

namespace {

struct Walk {
  std::string root;  // canonical host directory the path may not leave
  std::string host;  // where the walk is
};

// The host directory of the path's root; 0 or a Win32 error.
DWORD StartWalk(const Machine& machine, const WindowsPath& path, Walk& walk, size_t& firstPart) {
  // `firstPart` tells WalkParts how many leading names the chosen root already stands for.
  firstPart = 0;
  if (path.unc) {
    if (machine.networkHost.empty()) return ERROR_BAD_NETPATH;
    walk.root = machine.networkHost;
    // Server and share are the first two directory levels below the network host directory and are
    // matched without regard to case, like other names.
    for (const std::wstring* name : {&path.server, &path.share}) {
      auto index = machine.index->Get(walk.root);
      if (!index) return ERROR_BAD_NETPATH;
      auto it = index->byUpperName.find(UpcaseName(*name));
      if (it == index->byUpperName.end()) return ERROR_BAD_NETPATH;
      walk.root += "/" + index->entries[it->second].hostName;
    }
    char canonical[PATH_MAX];
    // The server or share directory may be a link, so the real location is checked before it
    // becomes the root.
    if (!realpath(walk.root.c_str(), canonical) || !HostPathWithin(canonical, machine.networkHost)) {
      return ERROR_BAD_NETPATH;
    }
    // From here the share is the boundary, so a link inside it may not lead to a neighbouring
    // share.
    walk.root = canonical;
    walk.host = walk.root;
    return 0;
  }
  // Keeps the index into `drives` below within 0 to 25.
  if (path.drive < L'A' || path.drive > L'Z') return ERROR_PATH_NOT_FOUND;
  static const wchar_t* const kInstallParts[] = {L"Program Files", L"Hivora"};
  // This folder comes from its own host directory, whatever drive C maps to. Two names are
  // consumed, so for a path of three names the walk begins with the third.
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
    // A removable or CD-ROM drive without a host directory behaves like one with no medium in it.
    return drive.type == DRIVE_REMOVABLE || drive.type == DRIVE_CDROM ? ERROR_NOT_READY : ERROR_PATH_NOT_FOUND;
  }
  walk.root = drive.host;
  walk.host = walk.root;
  return 0;
}

// Steps into `name` below walk.host. False when it is missing or is a link leading outside.
bool StepInto(const Machine& machine, Walk& walk, const std::wstring& name, bool& isLink) {
  auto index = machine.index->Get(walk.host);
  if (!index) return false;
  auto it = index->byUpperName.find(UpcaseName(name));
  if (it == index->byUpperName.end()) return false;
  const DirectoryEntry& entry = index->entries[it->second];
  // A hidden entry is reported as missing, so it cannot be opened by name either.
  if (HiddenInInstallFolder(walk.host, entry)) return false;
  std::string next = walk.host + "/" + entry.hostName;
  isLink = entry.type == DT_LNK;
  // Some file systems give no type when listing, so the link test then needs its own lstat.
  if (entry.type == DT_UNKNOWN) {
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) return false;
    isLink = S_ISLNK(st.st_mode);
  }
  if (isLink) {
    char target[PATH_MAX];
    // The target is tested against the root, but the walk goes on under the link's own path.
    // Checking each link as it is met keeps later steps inside too.
    if (!realpath(next.c_str(), target) || !HostPathWithin(target, walk.root)) return false;
  }
  walk.host = std::move(next);
  return true;
}

// Walks the first `count` names. ResolveForCreate passes one fewer than there are, so a missing
// name there is a missing path rather than a missing file. `lastIsLink` is rewritten at each step
// and ends up describing the last name walked.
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

}  // namespace

DWORD ResolveExisting(const Machine& machine, const WindowsPath& path, ResolvedPath& out) {
  Walk walk;
  bool isLink = false;
  DWORD error = WalkParts(machine, path, path.parts.size(), walk, isLink);
  if (error) return error;
  // The index may still list an object that has since gone, so the host is asked again.
  if (stat(walk.host.c_str(), &out.st) != 0) return path.parts.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (path.directoryForm && !S_ISDIR(out.st.st_mode)) return ERROR_PATH_NOT_FOUND;
  // The host path is handed over only on success.
  out.host = std::move(walk.host);
  out.isLink = isLink;
  return 0;
}

// Finds where a new object would go. The parent must exist and be a directory; the leaf may be
// absent, and `exists` tells the caller whether it was found.
DWORD ResolveForCreate(const Machine& machine, const WindowsPath& path, ResolvedPath& out, bool& exists) {
  exists = false;
  // A root cannot be created, and without names the count below would wrap around.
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
  // For the install folder itself two names are consumed and size - 1 is 1, so 2 > 1 refuses it.
  // One level deeper the test is 2 > 2 and creation may go on.
  if (StartWalk(machine, path, start, first) == 0 && first > path.parts.size() - 1) return ERROR_ACCESS_DENIED;
  const std::wstring& leaf = path.parts.back();
  auto index = machine.index->Get(walk.host);
  if (index) {
    auto it = index->byUpperName.find(UpcaseName(leaf));
    if (it != index->byUpperName.end()) {
      // An existing entry keeps its host spelling, so creating "readme.txt" beside "README.TXT"
      // addresses the same object instead of adding a second one.
      out.host = walk.host + "/" + index->entries[it->second].hostName;
      // StepInto moves the walk it is given, so it works on a copy.
      Walk probe = walk;
      bool leafLink = false;
      if (StepInto(machine, probe, leaf, leafLink) && stat(out.host.c_str(), &out.st) == 0) {
        exists = true;
        out.isLink = leafLink;
      }
      return 0;
    }
  }
  // No entry matches without regard to case, so the caller's own spelling is used, converted to
  // UTF-8.
  out.host = walk.host + "/" + WideToHost(leaf);
  return 0;
}

// `path` receives the parsed form even when resolution fails afterwards, so it can still be used
// after an error.
DWORD ResolveText(const Machine& machine, const wchar_t* text, WindowsPath& path, ResolvedPath& out) {
  if (!text) return ERROR_INVALID_PARAMETER;
  switch (NormalizePath(machine, text, path)) {
    case PathFault::None:
      break;
    case PathFault::InvalidName:
      return ERROR_INVALID_NAME;
    case PathFault::NotFound:
      return ERROR_PATH_NOT_FOUND;
  }
  return ResolveExisting(machine, path, out);
}

DWORD CopyTextOut(std::wstring_view text, wchar_t* buffer, DWORD size) {
  // Follows the Win32 convention: too small a buffer gives the size needed with the terminator,
  // success gives the length without it. For a text of 4 units, a size of 4 returns 5 and writes
  // nothing, while a size of 5 returns 4.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

DWORD AttributesOf(const ResolvedPath& resolved) {
  DWORD attributes = S_ISDIR(resolved.st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Only the owner's write bit counts; group and other permissions have no effect.
  if (!(resolved.st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  // `st` describes the target of a link, so the link itself is known only from this flag.
  if (resolved.isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

// ---- The directory index ----

namespace {

constexpr size_t kMaxCachedDirectories = 50000;

std::shared_ptr<DirectoryIndex> ReadDirectory(const std::string& hostDirectory, const struct stat& st) {
  DIR* dir = opendir(hostDirectory.c_str());
  if (!dir) return nullptr;
  auto index = std::make_shared<DirectoryIndex>();
  index->device = st.st_dev;
  index->inode = st.st_ino;
  // The time comes from the stat made before the listing. If a change during the listing moves it,
  // the stored value no longer matches and the next Get reads again.
  index->modified = st.st_mtim;
  std::vector<std::pair<std::wstring, DirectoryEntry>> named;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirectoryEntry entry{e->d_name, HostToWide(e->d_name), e->d_type};
    std::wstring upper = UpcaseName(entry.name);
    named.emplace_back(std::move(upper), std::move(entry));
  }
  closedir(dir);
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.hostName < b.second.hostName;
  });
  index->entries.reserve(named.size());
  for (auto& [upper, entry] : named) {
    // emplace leaves an existing key alone, and the map's value is the position the entry is about
    // to take in `entries`.
    index->byUpperName.emplace(std::move(upper), index->entries.size());  // the first of equal names wins
    index->entries.push_back(std::move(entry));
  }
  return index;
}

}  // namespace

std::shared_ptr<const DirectoryIndex> DirectoryIndexCache::Get(const std::string& hostDirectory) {
  struct stat st;
  // A path that is no directory has no index, which is what makes a walk through a file fail.
  if (stat(hostDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = indexes_.find(hostDirectory);
    if (it != indexes_.end()) {
      const DirectoryIndex& index = *it->second;
      // Device and inode catch another directory put in place under the same path; the
      // modification time catches entries added, removed or renamed.
      if (index.device == st.st_dev && index.inode == st.st_ino && index.modified.tv_sec == st.st_mtim.tv_sec &&
          index.modified.tv_nsec == st.st_mtim.tv_nsec) {
        return it->second;
      }
    }
  }
  // The lock is not held while reading, so a slow directory does not hold up other lookups. Two
  // threads may read the same one, and the later result replaces the earlier.
  std::shared_ptr<const DirectoryIndex> index = ReadDirectory(hostDirectory, st);
  if (!index) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Everything is dropped at the limit; callers that hold an index keep it alive through their
  // shared pointer.
  if (indexes_.size() >= kMaxCachedDirectories) indexes_.clear();
  indexes_[hostDirectory] = index;
  return index;
}

// Removes this directory's index only; those of directories below it stay.
void DirectoryIndexCache::Invalidate(const std::string& hostDirectory) {
  std::lock_guard<std::mutex> lock(mutex_);
  indexes_.erase(hostDirectory);
}

}  // namespace hv
