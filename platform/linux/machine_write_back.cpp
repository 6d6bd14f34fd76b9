// Writing a machine's registry changes back to its directory. The registry/ set is never
// changed in place: a new set (the old files, unchanged, and one more file holding the
// current state of every changed key) is written and flushed beside it, then exchanged with
// the old set in one rename, so that a kill at any moment leaves either set whole. The old set
// stays as registry.bak-<time>.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>

#include "hvplatform/machine.h"
#include "hvplatform/text.h"

namespace hv {

namespace {

void (*g_stepHook)(int step) = nullptr;

void Step(int step) {
  if (g_stepHook) g_stepHook(step);
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SyncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Writes a file whole and flushed, or not at all (false, nothing left behind).
bool WriteFileDurably(const std::string& path, const std::string& bytes, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno("cannot create " + path);
    return false;
  }
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    error = Errno("cannot write " + path);
    unlink(path.c_str());
  }
  return ok;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

void AppendUtf16(std::string& out, const std::wstring& text) {
  for (wchar_t c : text) {
    unsigned unit = static_cast<unsigned>(c) & 0xFFFF;
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

std::wstring Quoted(const std::wstring& name) {
  if (name.empty()) return L"@";
  std::wstring quoted = L"\"";
  for (wchar_t c : name) {
    if (c == L'\\' || c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

bool SplitRoot(const std::wstring& full, HKEY& root, std::wstring& path) {
  struct Root {
    const wchar_t* name;
    HKEY key;
  } roots[] = {{L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
               {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {L"HKEY_USERS", HKEY_USERS},
               {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
  for (const Root& r : roots) {
    size_t length = std::wcslen(r.name);
    if (full.size() >= length && EqualsNoCaseAZ(full.c_str(), r.name, length) &&
        (full.size() == length || full[length] == L'\\')) {
      root = r.key;
      path = full.size() > length ? full.substr(length + 1) : std::wstring();
      return true;
    }
  }
  return false;
}

std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  wchar_t name[16384];
  for (DWORD index = 0;; ++index) {
    DWORD size = 16384;
    if (RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The current state of one exported key tree, without its file header: the UTF-16LE bytes
// after the first line.
bool ExportedTree(const std::wstring& fullName, const std::string& scratch, std::string& bytes,
                  std::string& error) {
  if (!ExportRegistry(scratch, error, fullName.c_str())) return false;
  std::string file;
  bool read = ReadFile(scratch, file);
  unlink(scratch.c_str());
  if (!read) {
    error = "cannot read back " + scratch;
    return false;
  }
  size_t start = 2;  // the byte-order mark
  for (size_t i = start; i + 1 < file.size(); i += 2) {
    if (file[i] == '\n' && file[i + 1] == 0) {
      start = i + 2;
      break;
    }
  }
  bytes.append(file, start, std::string::npos);
  return true;
}

// The file of changes: the current state of each changed key, in registry-editor form.
bool ChangesFile(const std::vector<ChangedKey>& keys, const std::string& scratch, std::string& bytes,
                 std::string& error) {
  bytes = "\xFF\xFE";
  AppendUtf16(bytes, L"Windows Registry Editor Version 5.00\r\n\r\n");
  for (const ChangedKey& changed : keys) {
    HKEY root = nullptr;
    std::wstring path;
    if (!SplitRoot(changed.name, root, path) || path.empty()) {
      error = "cannot write back the key " + ToUtf8(changed.name);
      return false;
    }
    bool exists = KeyExists(root, path);
    if (changed.tree) {
      AppendUtf16(bytes, L"[-" + changed.name + L"]\r\n\r\n");
    } else if (exists) {
      // Every value is set again in its current order.
      std::wstring block = L"[" + changed.name + L"]\r\n";
      for (const std::wstring& name : changed.values) block += Quoted(name) + L"=-\r\n";
      for (const std::wstring& name : ValueNames(root, path)) block += Quoted(name) + L"=-\r\n";
      AppendUtf16(bytes, block + L"\r\n");
    }
    if (exists && !ExportedTree(changed.name, scratch, bytes, error)) return false;
  }
  return true;
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A name inside `dir` that does not exist yet: base, then base-2, base-3, ...
std::string FreeName(const std::string& dir, const std::string& base, const std::string& suffix = "") {
  struct stat st {};
  std::string name = base + suffix;
  for (int n = 2; lstat((dir + "/" + name).c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n) + suffix;
  return name;
}

bool CopySet(const std::string& from, const std::string& to, std::string& error) {
  DIR* dir = opendir(from.c_str());
  if (!dir) {
    if (errno == ENOENT) return true;  // a machine without registry files yet
    error = Errno("cannot read " + from);
    return false;
  }
  bool ok = true;
  int copied = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string bytes;
    struct stat st {};
    if (lstat((from + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!ReadFile(from + "/" + name, bytes)) {
      error = Errno("cannot read " + from + "/" + name);
      ok = false;
      break;
    }
    if (!WriteFileDurably(to + "/" + name, bytes, error)) {
      ok = false;
      break;
    }
    Step(10 + copied++);
  }
  closedir(dir);
  return ok;
}

void RemoveSet(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// The name of the next file of changes: they are imported in name order, so each one carries
// a sequence number above every earlier one ("~hivora-changes-000002-<time>.reg").
std::string NextChangesName(const std::string& registry, const std::string& stamp) {
  const std::string prefix = "~hivora-changes-";
  unsigned long highest = 0;
  if (DIR* dir = opendir(registry.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind(prefix, 0) != 0) continue;
      unsigned long number = std::strtoul(name.c_str() + prefix.size(), nullptr, 10);
      if (number > highest) highest = number;
    }
    closedir(dir);
  }
  char sequence[16];
  std::snprintf(sequence, sizeof(sequence), "%06lu", highest + 1);
  return prefix + sequence + "-" + stamp + ".reg";
}

}  // namespace

void SetWriteBackStepHook(void (*hook)(int step)) { g_stepHook = hook; }

bool CanWriteMachineDirectory(const std::string& machineDir, std::string& error) {
  std::string probe = machineDir + "/" + FreeName(machineDir, ".hivora-write-probe");
  if (mkdir(probe.c_str(), 0755) != 0) {
    error = Errno("the machine directory " + machineDir + " cannot be written");
    return false;
  }
  rmdir(probe.c_str());
  return true;
}

bool WriteBackRegistry(const std::string& machineDir, const std::vector<ChangedKey>& keys, std::string& error) {
  if (keys.empty()) return true;
  const std::string stamp = TimeStamp();
  const std::string registry = machineDir + "/registry";
  const std::string fresh = machineDir + "/" + FreeName(machineDir, ".registry.new-" + stamp);
  std::string changes;
  if (!ChangesFile(keys, fresh + ".export", changes, error)) return false;
  Step(1);
  if (mkdir(fresh.c_str(), 0755) != 0) {
    error = Errno("cannot create " + fresh);
    return false;
  }
  struct stat st {};
  bool hadSet = stat(registry.c_str(), &st) == 0;
  if (!CopySet(registry, fresh, error) ||
      !WriteFileDurably(fresh + "/" + NextChangesName(registry, stamp), changes, error) ||
      !SyncPath(fresh)) {
    RemoveSet(fresh);
    return false;
  }
  Step(2);
  if (!hadSet && mkdir(registry.c_str(), 0755) != 0) {
    error = Errno("cannot create " + registry);
    RemoveSet(fresh);
    return false;
  }
  // The one step that changes what a load of the machine sees.
  if (syscall(SYS_renameat2, AT_FDCWD, fresh.c_str(), AT_FDCWD, registry.c_str(), RENAME_EXCHANGE) != 0) {
    error = Errno("cannot exchange the registry files of " + machineDir);
    RemoveSet(fresh);
    return false;
  }
  Step(3);
  SyncPath(machineDir);
  // The old set keeps its place as the backup.
  std::string backup = machineDir + "/" + FreeName(machineDir, "registry.bak-" + stamp);
  if (rename(fresh.c_str(), backup.c_str()) != 0) {
    error = Errno("the registry was written back, but the old files stay in " + fresh);
    return true;
  }
  if (!hadSet) rmdir(backup.c_str());
  SyncPath(machineDir);
  Step(4);
  return true;
}

}  // namespace hv
