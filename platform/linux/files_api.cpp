// File and drive functions of the Win32 API over the machine's drives.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "handles.h"
#include "host_file_copy.h"
#include "path_resolution.h"

namespace hv {
namespace {

// Unsigned arithmetic also covers times before 1970: a negative tv_sec wraps, and adding the
// 11644473600 seconds between the two epochs wraps it back, down to 1601. tv_sec 0 gives
// 116444736000000000. Nanoseconds below a full interval are dropped, so 199 ns counts as 1.
FILETIME ToFileTime(const struct timespec& t) {
  // 100-nanosecond intervals since 1601-01-01.
  uint64_t value = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
                   static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// The record is cleared first, which leaves the sizes of a directory at 0 and the name already
// terminated. FindFirstFileW passes an `r` with only `st` filled in for ordinary entries.
void FillFindData(const std::wstring& name, const ResolvedPath& r, WIN32_FIND_DATAW& data) {
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = AttributesOf(r);
  // struct stat carries no birth time, so the inode change time is reported; a chmod or a rename
  // can move it forward.
  data.ftCreationTime = ToFileTime(r.st.st_ctim);
  data.ftLastAccessTime = ToFileTime(r.st.st_atim);
  data.ftLastWriteTime = ToFileTime(r.st.st_mtim);
  if (!S_ISDIR(r.st.st_mode)) {
    // The size goes out in two 32-bit halves: 5 GiB (0x140000000) becomes high 1 and low
    // 0x40000000.
    uint64_t size = static_cast<uint64_t>(r.st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }
  // Stopping at MAX_PATH - 1 characters keeps the last zero of the cleared array as the
  // terminator.
  size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), data.cFileName);
}

// Wildcard match of a name against a pattern (* and ?), ignoring case.
bool MatchWildcard(std::wstring_view pattern, std::wstring_view name) {
  // Greedy scan that remembers only the latest star (starP) and where the text it swallows ends
  // (starN). "*ab" against "aab" first pairs "a" with "a", fails on "b", then lets the star
  // swallow one "a" and matches the rest.
  size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || UpcaseUnit(pattern[p]) == UpcaseUnit(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      // The star starts out matching nothing; n stays put so that the next pattern character is
      // tried on the same unit.
      starP = p++;
      starN = n;
    } else if (starP != std::wstring_view::npos) {
      // On a mismatch the star takes one more unit and the pattern resumes just after it. Earlier
      // stars need no retry, since the latest one can absorb whatever they would have.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The name is used up here, so what is left of the pattern may only have been stars, which match
  // nothing.
  return p == pattern.size();
}

// As the Windows file system matches: "*.*" is everything, and "x.*" also matches "x".
bool MatchFindPattern(std::wstring_view pattern, std::wstring_view name) {
  if (pattern == L"*.*" || pattern == L"*") return true;
  if (MatchWildcard(pattern, name)) return true;
  // The plain match has failed, so the ".*" is dropped and tried on names without a dot: "read*.*"
  // finds "README" through "read*".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*") {
    return name.find(L'.') == std::wstring_view::npos && MatchWildcard(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

// Shared by the whole process; the atomic exchange in SetErrorMode gives each caller exactly the
// value it replaced.
std::atomic<UINT> g_errorMode{0};

// All three are byte counts; GetDiskFreeSpaceW turns them into clusters itself.
struct VolumeFigures {
  uint64_t freeToCaller = 0;
  uint64_t total = 0;
  uint64_t free = 0;
};

// The figures of the volume holding `directory` (the current directory when null): those of
// [volumes] when given, else the host file system's under the drive's directory.
DWORD ReadVolumeFigures(LPCWSTR directory, VolumeFigures& figures) {
  auto machine = CurrentMachine();
  std::wstring dir = directory ? std::wstring(directory) : machine->currentDirectory;
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveText(*machine, dir.c_str(), path, resolved);
  if (error) return error;
  // A path to an existing file resolves without error, so it has to be turned away separately.
  if (!S_ISDIR(resolved.st.st_mode)) return ERROR_DIRECTORY;
  // A UNC path has no drive letter to index `drives` with, so it goes straight to the host's
  // figures.
  if (!path.unc) {
    const DriveInfo& drive = machine->drives[path.drive - L'A'];
    if (drive.fixedFigures) {
      figures.freeToCaller = figures.free = drive.freeBytes;
      figures.total = drive.totalBytes;
      return 0;
    }
  }
  struct statvfs vfs;
  if (statvfs(resolved.host.c_str(), &vfs) != 0) return ERROR_NOT_READY;
  // statvfs counts blocks in units of f_frsize; f_bsize steps in only when that is reported as
  // zero. The counts are widened to 64 bits before multiplying so that large volumes do not
  // overflow.
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users while f_bfree includes them, hence
  // the two separate free figures.
  figures.freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
  figures.total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  figures.free = static_cast<uint64_t>(vfs.f_bfree) * unit;
  return 0;
}

// A host directory opened for reading its entries' attributes; closed on every path.
class HostDirectory {
 public:
  // `host_` is a reference, so the string passed in must outlive this object. FindFirstFileW
  // passes the `host` of a ResolvedPath declared earlier in the same function, which is destroyed
  // later.
  explicit HostDirectory(const std::string& host)
      : fd_(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), host_(host) {}
  ~HostDirectory() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;
  // `stat` of the entry named `name`; by its full path when the directory could not be opened.
  bool Stat(const std::string& name, struct stat& st) const {
    // Flag 0 follows symbolic links. FindFirstFileW therefore sends entries listed as links, or of
    // unknown type, through ResolveExisting instead.
    if (fd_ >= 0) return fstatat(fd_, name.c_str(), &st, 0) == 0;
    return stat((host_ + "/" + name).c_str(), &st) == 0;
  }
  // `stat` of the directory itself, which must still be one.
  bool StatSelf(struct stat& st) const {
    // With an open descriptor this describes the directory that was really opened, even if its
    // path has since come to name something else.
    if (fd_ >= 0 ? fstat(fd_, &st) != 0 : stat(host_.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
  }

 private:
  // Negative when the open failed, for example on a directory that may be searched but not read;
  // both stat methods then fall back to paths.
  int fd_;
  const std::string& host_;
};

// A search is a snapshot: FindFirstFileW collects all matches here and FindNextFileW only steps
// through them, so later changes to the directory do not show up in a running search.
struct FindListing : KernelObject {
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry FindNextFileW hands out; it equals entries.size() once the search is
  // exhausted.
  size_t next = 0;
  bool ClosedByCloseHandle() const override { return false; }
};

bool HasWildcards(std::wstring_view s) { return s.find_first_of(L"*?") != std::wstring_view::npos; }

// True only for the folder directly under the root of C, not for folders inside it or of the same
// name on other drives.
bool IsInstallParent(const WindowsPath& dir) {
  return !dir.unc && dir.drive == L'C' && dir.parts.size() == 1 && NamesEqualNoCase(dir.parts[0], L"Program Files");
}

}  // namespace
}  // namespace hv

using namespace hv;

extern "C" {

DWORD GetFileAttributesW(LPCWSTR path) {
  auto machine = CurrentMachine();
  ResolvedPath resolved;
  DWORD error = ResolveTextMode(*machine, path, resolved);
  if (error) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(resolved);
}

// Splits the pattern into directory and name, gathers every match into a FindListing, copies out
// the first and returns a handle to the rest. All file system work of a search happens in this
// call.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto machine = CurrentMachine();
  std::wstring_view text(pattern);
  size_t sep = text.find_last_of(L"\\/");
  std::wstring dirText;
  std::wstring_view name;
  if (sep == std::wstring_view::npos) {
    // "C:*.txt" has no separator: the directory text becomes "C:" and the name "*.txt".
    if (text.size() >= 2 && text[1] == L':') {
      dirText = std::wstring(text.substr(0, 2));
      name = text.substr(2);
    } else {
      dirText = machine->currentDirectory;
      name = text;
    }
  } else {
    // The separator stays with the directory, so "C:\*" resolves "C:\" and not the bare "C:".
    dirText = std::wstring(text.substr(0, sep + 1));
    name = text.substr(sep + 1);
  }
  WindowsPath dir;
  ResolvedPath resolvedDir;
  // Only the kind of the directory here: its times come from the opened directory below.
  DWORD error = ResolveText(*machine, dirText.c_str(), dir, resolvedDir, ResolveNeed::Mode);
  if (error == 0 && !S_ISDIR(resolvedDir.st.st_mode)) error = ERROR_PATH_NOT_FOUND;
  // A missing directory is reported as a missing path; ERROR_FILE_NOT_FOUND is kept for a
  // directory that exists but holds no match.
  if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
  if (error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // A name without wildcards is looked up like any path: trailing blanks and dots drop off.
  std::wstring wanted(name);
  if (!HasWildcards(wanted)) {
    while (!wanted.empty() && (wanted.back() == L' ' || wanted.back() == L'.')) wanted.pop_back();
  }
  // Reached for a pattern ending in a separator, such as "C:\Windows\", and for a name of only
  // dots and blanks.
  if (wanted.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Entries are read relative to the directory, so that the kernel looks up one name per entry
  // rather than the whole path again.
  HostDirectory opened(resolvedDir.host);
  // Refreshes `st` with the full data, since the resolve above asked only for the mode; the dot
  // entries below take their times from it.
  if (!opened.StatSelf(resolvedDir.st)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto listing = std::make_shared<FindListing>();
  bool isRoot = dir.parts.empty();
  // The root of a drive or share lists no dot entries.
  if (!isRoot) {
    for (const wchar_t* dots : {L".", L".."}) {
      // Dot entries come only from a wildcard search: "*" yields both, while "*.txt" yields
      // neither.
      if (HasWildcards(wanted) && MatchFindPattern(wanted, dots)) {
        listing->entries.emplace_back();
        // Both entries carry the data of the listed directory itself; the parent is not looked up
        // for "..".
        FillFindData(dots, resolvedDir, listing->entries.back());
      }
    }
  }
  bool sawInstall = false;
  if (auto index = machine->index->Get(resolvedDir.host)) {
    for (const DirectoryEntry& entry : index->entries) {
      // FillFindData would cut a name this long, and the cut name would not lead back to the file,
      // so the entry is left out.
      if (entry.name.size() >= MAX_PATH || HiddenInInstallFolder(resolvedDir.host, entry)) continue;
      if (HasWildcards(wanted) ? !MatchFindPattern(wanted, entry.name) : !NamesEqualNoCase(wanted, entry.name)) {
        continue;
      }
      ResolvedPath resolved;
      // Some file systems do not report entry types, so an unknown entry may be a link and gets
      // the same check.
      if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
        // Links get the full check of where they lead; a link that leaves the drive is absent.
        WindowsPath child = dir;
        child.parts.push_back(entry.name);
        child.directoryForm = false;
        if (ResolveExisting(*machine, child, resolved) != 0) continue;
      } else {
        // The index may be older than the directory: an entry that can no longer be read is
        // skipped without failing the search. The lookup uses the host's spelling, the match above
        // the Windows one.
        if (!opened.Stat(entry.hostName, resolved.st)) continue;
      }
      // Set only for an entry that is really listed, so a hidden or unreadable one still lets the
      // block below add the folder, and it never appears twice.
      if (IsInstallParent(dir) && NamesEqualNoCase(entry.name, L"Hivora")) sawInstall = true;
      listing->entries.emplace_back();
      FillFindData(entry.name, resolved, listing->entries.back());
    }
  }
  // The install folder appears in C:\Program Files whatever drive C holds there.
  if (IsInstallParent(dir) && !sawInstall && (HasWildcards(wanted) ? MatchFindPattern(wanted, L"Hivora")
                                                                     : NamesEqualNoCase(wanted, L"Hivora"))) {
    WindowsPath install = dir;
    install.parts.push_back(L"Hivora");
    install.directoryForm = false;
    ResolvedPath resolved;
    if (ResolveExisting(*machine, install, resolved) == 0) {
      listing->entries.emplace_back();
      FillFindData(L"Hivora", resolved, listing->entries.back());
    }
  }
  if (listing->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = listing->entries[0];
  // Entry 0 has just been handed out, so FindNextFileW continues with entry 1.
  listing->next = 1;
  SetLastError(0);
  return AddHandle(std::move(listing));
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  auto listing = LookupHandleAs<FindListing>(find);
  if (!listing || !data) {
    SetLastError(listing ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // `next` does not move past the end, so further calls keep returning ERROR_NO_MORE_FILES and
  // leave `data` untouched.
  if (listing->next >= listing->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = listing->entries[listing->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  // The type is checked before removal so that a handle of another kind passed here stays open.
  if (!LookupHandleAs<FindListing>(find) || !RemoveHandle(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Resolves and checks both paths before opening anything, then writes the copy, gives it the
// source's permissions and, unless failIfExists is set, renames it into place.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  auto machine = CurrentMachine();
  WindowsPath sourcePath, targetPath;
  ResolvedPath source, destination;
  DWORD error = ResolveText(*machine, existing, sourcePath, source);
  if (error == 0 && S_ISDIR(source.st.st_mode)) error = ERROR_ACCESS_DENIED;
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  // A null target takes the InvalidName value only to enter the error branch, where it is reported
  // as ERROR_INVALID_PARAMETER.
  const PathFault fault = target ? NormalizePath(*machine, target, targetPath) : PathFault::InvalidName;
  if (fault != PathFault::None) {
    SetLastError(target ? PathFaultError(fault) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool exists = false;
  error = ResolveForCreate(*machine, targetPath, destination, exists);
  // The order of these checks picks the error: an existing directory as target gives
  // ERROR_FILE_EXISTS with failIfExists and ERROR_ACCESS_DENIED without it.
  if (error == 0 && exists && failIfExists) error = ERROR_FILE_EXISTS;
  if (error == 0 && exists && S_ISDIR(destination.st.st_mode)) error = ERROR_ACCESS_DENIED;
  // Device and inode identify a file whatever path led to it, so a copy onto itself is also caught
  // through a hard link or another spelling.
  if (error == 0 && exists && source.st.st_dev == destination.st.st_dev && source.st.st_ino == destination.st.st_ino) {
    error = ERROR_SHARING_VIOLATION;
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  int in = open(source.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Without fail-if-exists the copy goes to a temporary name and replaces the target in one
  // rename, so a failed copy never leaves a half-written target. With it, O_EXCL refuses any
  // existing name, a link included.
  std::string writePath = failIfExists ? destination.host : destination.host + ".hv-copy-" + std::to_string(getpid());
  // The temporary name lies beside the target, as a rename must stay within one file system. With
  // O_EXCL, a leftover of the same name makes the copy fail instead of being overwritten.
  int out = open(writePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    // errno is saved first because close may overwrite it.
    int e = errno;
    close(in);
    // Without failIfExists, EEXIST refers to the temporary name and says nothing about the target,
    // so it is not reported as an existing file.
    SetLastError(e == EEXIST && failIfExists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool ok = CopyHostFileData(in, out, source.st);
  // The mode given to open is narrowed by the umask; fchmod is not. The mask 0777 drops
  // set-user-ID, set-group-ID and sticky bits.
  fchmod(out, source.st.st_mode & 0777);
  // Some file systems report a failed write only on close, so this has to be checked before the
  // rename replaces the target.
  if (close(out) != 0) ok = false;
  close(in);
  if (ok && !failIfExists && rename(writePath.c_str(), destination.host.c_str()) != 0) ok = false;
  // With failIfExists this path is the target itself, but O_EXCL guarantees that this call created
  // it, so no earlier file is deleted.
  if (!ok) unlink(writePath.c_str());
  size_t slash = destination.host.rfind('/');
  // The index is notified after a failure too, since a file was created in the directory either
  // way.
  if (slash != std::string::npos) machine->index->Changed(destination.host.substr(0, slash));
  if (!ok) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  VolumeFigures figures;
  DWORD error = ReadVolumeFigures(directory, figures);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  // Each output pointer is optional; a null one is skipped.
  if (freeToCaller) freeToCaller->QuadPart = figures.freeToCaller;
  if (total) total->QuadPart = figures.total;
  if (totalFree) totalFree->QuadPart = figures.free;
  return TRUE;
}

// Clusters of 4096 bytes (8 sectors of 512), counts capped at 32 bits as the call reports them.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
  VolumeFigures figures;
  DWORD error = ReadVolumeFigures(rootPath, figures);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  // Partial clusters are dropped: 10000 bytes count as 2. From 16 TiB upward the count stays at
  // 0xFFFFFFFF instead of wrapping to a small number. The 4096 must stay equal to the product of
  // the two values reported below.
  auto clusters = [](uint64_t bytes) { return static_cast<DWORD>(std::min<uint64_t>(bytes / 4096, 0xFFFFFFFFu)); };
  if (sectorsPerCluster) *sectorsPerCluster = 8;
  if (bytesPerSector) *bytesPerSector = 512;
  if (freeClusters) *freeClusters = clusters(figures.freeToCaller);
  if (totalClusters) *totalClusters = clusters(figures.total);
  return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  auto machine = CurrentMachine();
  // Without a path the root is cut from the current directory: "C:\Windows" gives "C:\".
  std::wstring root = rootPath ? std::wstring(rootPath) : machine->currentDirectory.substr(0, 3);
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveText(*machine, root.c_str(), path, resolved);
  // Only the root of a volume names it: "C:\" or "\\server\share\", with the backslash.
  bool isRoot = path.parts.empty() && !root.empty() && (root.back() == L'\\' || root.back() == L'/');
  if (!error && !isRoot) error = ERROR_DIR_NOT_ROOT;
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  std::wstring fileSystem = L"NTFS", label;
  DWORD serial = 0x4E560000u;
  if (!path.unc) {
    const DriveInfo& drive = machine->drives[path.drive - L'A'];
    fileSystem = drive.fileSystem.empty() ? L"NTFS" : drive.fileSystem;
    label = drive.label;
    // Gives each drive letter a serial of its own: C adds 2 * 0x1111, making 0x4E562222. Shares
    // keep the base value.
    serial += static_cast<DWORD>(path.drive - L'A') * 0x1111u;
  }
  // Sizes are in characters and must leave room for the terminator, so "NTFS" needs at least 5.
  // Both are checked before anything is written, so this failure leaves all outputs untouched.
  if ((volumeName && volumeNameSize <= label.size()) || (fileSystemName && fileSystemNameSize <= fileSystem.size())) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (volumeName) CopyTextOut(label, volumeName, volumeNameSize);
  if (fileSystemName) CopyTextOut(fileSystem, fileSystemName, fileSystemNameSize);
  if (serialNumber) *serialNumber = serial;
  if (maxComponentLength) *maxComponentLength = 255;
  // Case-preserving, Unicode names; the host's own searches are case-sensitive underneath.
  if (fileSystemFlags) *fileSystemFlags = fileSystem == L"CDFS" ? 0x00080004u : 0x00000007u;
  return TRUE;
}

UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }

// The machine keeps no 8.3 names, so the short form of an existing path is the path as given.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
  auto machine = CurrentMachine();
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveText(*machine, longPath, path, resolved);
  if (error) {
    SetLastError(error);
    return 0;
  }
  // The path was resolved only to prove that it exists; the caller's own text is returned, not the
  // normalized form.
  return CopyTextOut(longPath, shortPath, size);
}

DWORD GetLogicalDrives() {
  auto machine = CurrentMachine();
  DWORD mask = 0;
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is drive A, so a machine with only C and D returns 0xC.
    if (machine->drives[i].type != DRIVE_NO_ROOT_DIR) mask |= 1u << i;
  }
  return mask;
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
  auto machine = CurrentMachine();
  std::wstring root = rootPath ? std::wstring(rootPath) : machine->currentDirectory.substr(0, 3);
  // \\?\C:\ and \\.\C:\ name the same root. Anything but a root (C:\Windows\) has no
  // volume mounted at it: DRIVE_NO_ROOT_DIR.
  if (root.size() >= 4 && (root[0] == L'\\' || root[0] == L'/') && (root[1] == L'\\' || root[1] == L'/') &&
      (root[2] == L'?' || root[2] == L'.') && (root[3] == L'\\' || root[3] == L'/') && root.size() >= 6 && root[5] == L':')
    root.erase(0, 4);
  // Accepts "C:" and "C:\" alike; longer paths fall through to the share check below.
  if (root.size() >= 2 && root[1] == L':' && (root.size() == 2 || (root.size() == 3 && (root[2] == L'\\' || root[2] == L'/')))) {
    wchar_t letter = UpcaseUnit(root[0]);
    // Keeps the index into `drives` within 0 to 25; a root such as "1:" ends here.
    if (letter < L'A' || letter > L'Z') return DRIVE_NO_ROOT_DIR;
    return machine->drives[letter - L'A'].type;
  }
  WindowsPath path;
  if (NormalizePath(*machine, root, path) == PathFault::None && path.unc && path.parts.empty()) {
    ResolvedPath resolved;
    // The root of a share counts as a remote drive only while it can be resolved.
    return ResolveExisting(*machine, path, resolved) == 0 ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
  }
  return DRIVE_NO_ROOT_DIR;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopyTextOut(CurrentMachine()->systemDirectory, buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyTextOut(CurrentMachine()->windowsDirectory, buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  return CopyTextOut(CurrentMachine()->currentDirectory, buffer, size);
}

// Works on the text alone, without touching the file system. "C:\dir\a.tar.gz" splits into "C:",
// "\dir\", "a.tar" and ".gz"; as separators and the dot are kept, the parts joined again give the
// path, unless one was cut to fit.
void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext) {
  auto put = [](wchar_t* out, size_t max, std::wstring_view text) {
    if (!out) return;
    // `max` includes the terminator, so a longer part is cut to max - 1 characters.
    size_t n = std::min(text.size(), max - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = L'\0';
  };
  // A null path is treated as empty, and each buffer supplied receives an empty string.
  std::wstring_view p = path ? std::wstring_view(path) : std::wstring_view();
  std::wstring_view d;
  if (p.size() >= 2 && p[1] == L':') {
    d = p.substr(0, 2);
    p.remove_prefix(2);
  }
  size_t sep = p.find_last_of(L"\\/");
  std::wstring_view directory = sep == std::wstring_view::npos ? std::wstring_view() : p.substr(0, sep + 1);
  std::wstring_view rest = sep == std::wstring_view::npos ? p : p.substr(sep + 1);
  // Only the part after the last separator is searched, so the dot in "C:\a.b\c" starts no
  // extension. ".profile" gives an empty name and the extension ".profile".
  size_t dot = rest.rfind(L'.');
  std::wstring_view name = dot == std::wstring_view::npos ? rest : rest.substr(0, dot);
  std::wstring_view extension = dot == std::wstring_view::npos ? std::wstring_view() : rest.substr(dot);
  put(drive, _MAX_DRIVE, d);
  put(dir, _MAX_DIR, directory);
  put(fname, _MAX_FNAME, name);
  put(ext, _MAX_EXT, extension);
}

}  // extern "C"
