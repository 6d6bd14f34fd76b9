// Functions of the Win32 API that change the machine's drives: directories made and removed,
// files deleted, moved and renamed, attributes set. Each reports what it changed to the
// directory index, so that the very next lookup sees it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "host_file_copy.h"
#include "path_resolution.h"

namespace hv {
namespace {

std::string HostParent(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos ? std::string() : host.substr(0, slash);
}

DWORD ErrorOfErrno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool ReadOnly(const ResolvedPath& resolved) { return !(resolved.st.st_mode & S_IWUSR); }

// C:\Program Files\Hivora and what it holds: the host's own install directory shown inside the
// machine, which no change of the machine may touch.
bool InInstallFolder(const WindowsPath& path) {
  return !path.unc && path.drive == L'C' && path.parts.size() >= 2 && NamesEqualNoCase(path.parts[0], L"Program Files") &&
         NamesEqualNoCase(path.parts[1], L"Hivora");
}

// Resolves an existing object for a change; the install folder's overlay is never changed.
DWORD ResolveForChange(const Machine& machine, LPCWSTR text, WindowsPath& path, ResolvedPath& resolved) {
  DWORD error = ResolveText(machine, text, path, resolved);
  if (error) return error;
  if (path.parts.empty() || InInstallFolder(path)) return ERROR_ACCESS_DENIED;  // a drive's root
  return 0;
}

DWORD ResolveTarget(const Machine& machine, LPCWSTR text, WindowsPath& path, ResolvedPath& resolved,
                    bool& exists) {
  if (!text) return ERROR_INVALID_PARAMETER;
  if (const PathFault fault = NormalizePath(machine, text, path); fault != PathFault::None) return PathFaultError(fault);
  DWORD error = ResolveForCreate(machine, path, resolved, exists);
  if (error) return error;
  return InInstallFolder(path) ? ERROR_ACCESS_DENIED : 0;
}

// Copies a file's bytes and mode to a new name; false (nothing left behind) when it fails.
bool CopyContents(const std::string& from, const std::string& to, const struct stat& st) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = CopyHostFileData(in, out, st);
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) unlink(to.c_str());
  return ok;
}

}  // namespace
}  // namespace hv

using namespace hv;

extern "C" {

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  auto machine = CurrentMachine();
  WindowsPath path;
  ResolvedPath target;
  bool exists = false;
  DWORD error = ResolveTarget(*machine, pathName, path, target, exists);
  // A directory's path leaves room for an 8.3 name below it: MAX_PATH - 12 characters at most.
  if (error == 0 && !path.verbatim && path.Text().size() > MAX_PATH - 12) error = ERROR_FILENAME_EXCED_RANGE;
  if (error == 0 && exists) error = ERROR_ALREADY_EXISTS;
  if (error) return Fail(error);
  if (mkdir(target.host.c_str(), 0755) != 0) return Fail(ErrorOfErrno(errno));
  machine->index->Changed(HostParent(target.host));
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  auto machine = CurrentMachine();
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveForChange(*machine, pathName, path, resolved);
  if (error == 0 && !S_ISDIR(resolved.st.st_mode)) error = ERROR_DIRECTORY;
  if (error == 0 && ReadOnly(resolved)) error = ERROR_ACCESS_DENIED;
  if (error) return Fail(error);
  // A link to a directory goes itself; what it leads to stays.
  if ((resolved.isLink ? unlink(resolved.host.c_str()) : rmdir(resolved.host.c_str())) != 0) {
    return Fail(ErrorOfErrno(errno));
  }
  machine->index->Changed(HostParent(resolved.host));
  machine->index->ChangedTree(resolved.host);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  auto machine = CurrentMachine();
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveForChange(*machine, fileName, path, resolved);
  // Windows deletes neither a directory nor a read-only file this way.
  if (error == 0 && (S_ISDIR(resolved.st.st_mode) || ReadOnly(resolved))) error = ERROR_ACCESS_DENIED;
  if (error) return Fail(error);
  if (unlink(resolved.host.c_str()) != 0) return Fail(ErrorOfErrno(errno));
  machine->index->Changed(HostParent(resolved.host));
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    // Moves at the next start have no meaning on a machine that never restarts.
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto machine = CurrentMachine();
  WindowsPath sourcePath, targetPath;
  ResolvedPath source, target;
  bool exists = false;
  DWORD error = ResolveForChange(*machine, existing, sourcePath, source);
  if (error == 0) error = ResolveTarget(*machine, newName, targetPath, target, exists);
  if (error) return Fail(error);
  const bool sameObject = exists && source.st.st_dev == target.st.st_dev && source.st.st_ino == target.st.st_ino &&
                          HostParent(source.host) == HostParent(target.host);
  if (sameObject) {
    // A new spelling of the same name: the entry takes the name as given.
    target.host = HostParent(target.host) + "/" + WideToHost(targetPath.parts.back());
  } else if (exists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st.st_mode) || S_ISDIR(source.st.st_mode) || ReadOnly(target)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  }
  const bool sourceIsDirectory = S_ISDIR(source.st.st_mode) && !source.isLink;
  if (sourceIsDirectory && HostPathWithin(target.host, source.host)) return Fail(ERROR_ACCESS_DENIED);
  if (rename(source.host.c_str(), target.host.c_str()) != 0) {
    int e = errno;
    if (e != EXDEV || sourceIsDirectory || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ErrorOfErrno(e));
    // Across host file systems: a copy under a temporary name replaces the target in one rename.
    std::string temporary = target.host + ".hv-move-" + std::to_string(getpid());
    if (!CopyContents(source.host, temporary, source.st)) return Fail(ERROR_WRITE_FAULT);
    if (rename(temporary.c_str(), target.host.c_str()) != 0) {
      unlink(temporary.c_str());
      return Fail(ERROR_WRITE_FAULT);
    }
    unlink(source.host.c_str());
  }
  machine->index->Changed(HostParent(source.host));
  machine->index->Changed(HostParent(target.host));
  if (sourceIsDirectory) machine->index->ChangedTree(source.host);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) { return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED); }

// Only the read-only attribute has a form on the host: the owner's write permission.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  auto machine = CurrentMachine();
  WindowsPath path;
  ResolvedPath resolved;
  DWORD error = ResolveForChange(*machine, fileName, path, resolved);
  if (error) return Fail(error);
  mode_t mode = resolved.st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (chmod(resolved.host.c_str(), mode) != 0) return Fail(ErrorOfErrno(errno));
  machine->index->Changed(HostParent(resolved.host));
  return TRUE;
}

}  // extern "C"
