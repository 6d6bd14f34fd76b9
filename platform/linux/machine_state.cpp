/*
 * Completes a partly filled Machine, answers lookups in it and holds the one that is current for
 * the process. ApplyMachineDefaults settles the folders first, then derives the environment from
 * them, and fills in drives, processes and the current directory last. The finished object is
 * published through a shared pointer under a mutex, and readers take their own reference to it.
 * The host directory of the library is found separately, once, and does not depend on the machine.
 */
#include "machine_state.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <mutex>

#include "path_resolution.h"

namespace hv {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be local to this file.
const wchar_t kInstallFolder[] = L"C:\\Program Files\\Hivora";

// The first match wins. A variable set to an empty value still yields a pointer; null means it is
// absent. The pointer refers into the vector, so adding a variable may invalidate it.
const std::wstring* Machine::Environment(std::wstring_view name) const {
  for (const auto& [key, value] : environment) {
    if (NamesEqualNoCase(key, name)) return &value;
  }
  return nullptr;
}

const ShellFolder* Machine::Folder(int csidl) const {
  for (const ShellFolder& folder : folders) {
    if (folder.csidl == csidl) return &folder;
  }
  return nullptr;
}

const MachineProcess* Machine::Process(DWORD id) const {
  for (const MachineProcess& p : processes) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

namespace {

// Guards the pointer only. The Machine behind it is const and is read without the lock.
std::mutex g_machineMutex;
std::shared_ptr<const Machine> g_machine;

struct FolderDefault {
  const char* key;
  int csidl;
};

// The shell folders a machine.ini may set, in the order their defaults build on each other.
constexpr FolderDefault kFolders[] = {
    {"windows", 0x24},       {"system", 0x25},         {"fonts", 0x14},           {"program_files", 0x26},
    {"common_files", 0x2b},  {"profile", 0x28},        {"app_data", 0x1a},        {"local_app_data", 0x1c},
    {"common_app_data", 0x23}, {"desktop", 0x10},      {"personal", 0x05},
};

// Sees only the folders added so far, and returns null for one that is still to come.
std::wstring* FindFolder(Machine& m, const char* key) {
  for (ShellFolder& f : m.folders) {
    if (f.key == key) return &f.path;
  }
  return nullptr;
}

// The lambda dereferences its lookup unchecked, so each folder named in a get() must already be in
// m.folders. On NT, "common_files" needs "program_files", and "desktop" needs "profile", which is
// why the table order matters.
std::wstring DefaultFolder(Machine& m, const std::string& key) {
  auto get = [&](const char* k) { return *FindFolder(m, k); };
  if (m.IsNt()) {
    if (key == "windows") return L"C:\\Windows";
    if (key == "system") return get("windows") + L"\\system32";
    if (key == "fonts") return get("windows") + L"\\Fonts";
    if (key == "program_files") return L"C:\\Program Files";
    if (key == "common_files") return get("program_files") + L"\\Common Files";
    if (key == "profile") return L"C:\\Users\\" + m.userName;
    if (key == "app_data") return get("profile") + L"\\AppData\\Roaming";
    if (key == "local_app_data") return get("profile") + L"\\AppData\\Local";
    if (key == "common_app_data") return L"C:\\ProgramData";
    if (key == "desktop") return get("profile") + L"\\Desktop";
    if (key == "personal") return get("profile") + L"\\Documents";
  } else {
    if (key == "windows") return L"C:\\WINDOWS";
    if (key == "system") return get("windows") + L"\\SYSTEM";
    if (key == "fonts") return get("windows") + L"\\FONTS";
    if (key == "program_files") return L"C:\\Program Files";
    if (key == "common_files") return get("program_files") + L"\\Common Files";
    if (key == "profile") return get("windows");
    if (key == "app_data") return get("windows") + L"\\Application Data";
    if (key == "local_app_data") return get("windows") + L"\\Local Settings\\Application Data";
    if (key == "common_app_data") return get("windows") + L"\\All Users\\Application Data";
    if (key == "desktop") return get("windows") + L"\\Desktop";
    if (key == "personal") return L"C:\\My Documents";
  }
  return L"";
}

// A variable that is already present keeps its value, even an empty one.
void AddEnvironmentDefault(Machine& m, const wchar_t* name, const std::wstring& value) {
  if (!m.Environment(name)) m.environment.emplace_back(name, value);
}

}  // namespace

// The match is exact, including case. ApplyMachineDefaults drops entries whose key is not in this
// table.
bool IsKnownFolderKey(const std::string& key) {
  for (const FolderDefault& f : kFolders) {
    if (key == f.key) return true;
  }
  return false;
}

// Platform, user and computer names must be set before the call, since paths and variables are
// built from them. Folders filled in by an earlier call count as given in a later one, so they do
// not follow a changed user name.
void ApplyMachineDefaults(Machine& m) {
  // The Windows directory follows SystemRoot (or windir) when only the environment names it.
  std::vector<ShellFolder> given = std::move(m.folders);
  m.folders.clear();
  for (const FolderDefault& f : kFolders) {
    std::wstring path;
    // With duplicate keys the last entry wins, and an empty path there brings back the default.
    for (const ShellFolder& g : given) {
      if (g.key == f.key) path = g.path;
    }
    if (path.empty() && std::string(f.key) == "windows") {
      // A SystemRoot that is present but empty stops the search: windir is not tried and the
      // built-in default applies.
      if (const std::wstring* root = m.Environment(m.IsNt() ? L"SystemRoot" : L"windir")) path = *root;
      else if (const std::wstring* windir = m.Environment(L"windir")) path = *windir;
    }
    // The entry is added before its path is known, with the CSIDL from the table rather than from
    // the given folder.
    m.folders.push_back({f.key, f.csidl, L""});
    m.folders.back().path = path.empty() ? DefaultFolder(m, f.key) : path;
  }
  m.windowsDirectory = *FindFolder(m, "windows");
  m.systemDirectory = *FindFolder(m, "system");
  const std::wstring& windows = m.windowsDirectory;
  const std::wstring& system = m.systemDirectory;
  // "D:\WINNT" gives "D:"; a path without a colon in second place gives "C:".
  std::wstring systemDrive = windows.size() >= 2 && windows[1] == L':' ? windows.substr(0, 2) : L"C:";

  if (m.IsNt()) {
    const std::wstring& profile = *FindFolder(m, "profile");
    AddEnvironmentDefault(m, L"SystemRoot", windows);
    AddEnvironmentDefault(m, L"windir", windows);
    AddEnvironmentDefault(m, L"SystemDrive", systemDrive);
    AddEnvironmentDefault(m, L"ProgramFiles", *FindFolder(m, "program_files"));
    AddEnvironmentDefault(m, L"CommonProgramFiles", *FindFolder(m, "common_files"));
    AddEnvironmentDefault(m, L"ProgramData", *FindFolder(m, "common_app_data"));
    AddEnvironmentDefault(m, L"ALLUSERSPROFILE", *FindFolder(m, "common_app_data"));
    AddEnvironmentDefault(m, L"USERPROFILE", profile);
    AddEnvironmentDefault(m, L"APPDATA", *FindFolder(m, "app_data"));
    AddEnvironmentDefault(m, L"LOCALAPPDATA", *FindFolder(m, "local_app_data"));
    // The profile is cut after its drive: "C:\Users\User" becomes "C:" and "\Users\User". A bare
    // "D:" gets "\" as its HOMEPATH.
    AddEnvironmentDefault(m, L"HOMEDRIVE", profile.size() >= 2 ? profile.substr(0, 2) : systemDrive);
    AddEnvironmentDefault(m, L"HOMEPATH", profile.size() > 2 ? profile.substr(2) : L"\\");
    AddEnvironmentDefault(m, L"USERNAME", m.userName);
    AddEnvironmentDefault(m, L"COMPUTERNAME", m.computerName);
    AddEnvironmentDefault(m, L"OS", L"Windows_NT");
    AddEnvironmentDefault(m, L"ComSpec", system + L"\\cmd.exe");
    AddEnvironmentDefault(m, L"PATHEXT", L".COM;.EXE;.BAT;.CMD");
    AddEnvironmentDefault(m, L"TEMP", *FindFolder(m, "local_app_data") + L"\\Temp");
    AddEnvironmentDefault(m, L"TMP", *FindFolder(m, "local_app_data") + L"\\Temp");
    AddEnvironmentDefault(m, L"PATH", system + L";" + windows + L";" + system + L"\\Wbem");
  } else {
    AddEnvironmentDefault(m, L"windir", windows);
    AddEnvironmentDefault(m, L"winbootdir", windows);
    AddEnvironmentDefault(m, L"COMSPEC", windows + L"\\COMMAND.COM");
    AddEnvironmentDefault(m, L"PROMPT", L"$p$g");
    AddEnvironmentDefault(m, L"TEMP", windows + L"\\TEMP");
    AddEnvironmentDefault(m, L"TMP", windows + L"\\TEMP");
    AddEnvironmentDefault(m, L"PATH", windows + L";" + windows + L"\\COMMAND");
  }
  for (DriveInfo& drive : m.drives) {
    if (!drive.fileSystem.empty() || drive.type == DRIVE_NO_ROOT_DIR) continue;
    drive.fileSystem = drive.type == DRIVE_CDROM ? L"CDFS" : drive.type == DRIVE_REMOVABLE ? L"FAT32" : L"NTFS";
  }
  // An explicitly given empty process list stays empty.
  if (!m.processesGiven && m.processes.empty()) {
    m.processes.push_back({4, L"System", 0, L"SYSTEM"});
    // With nobody logged on at the console there is no shell process.
    if (m.consoleSession != 0xFFFFFFFFu) m.processes.push_back({2000, L"explorer.exe", m.consoleSession, m.userName});
  }
  // Runs after the default processes are added and gives the machine's user to any process without
  // one.
  for (MachineProcess& p : m.processes) {
    if (p.user.empty()) p.user = m.userName;
  }
  if (m.currentDirectory.empty()) m.currentDirectory = kInstallFolder;
  if (!m.index) m.index = std::make_shared<DirectoryIndexCache>();
}

std::shared_ptr<Machine> NewEmptyMachine() {
  auto m = std::make_shared<Machine>();
  ApplyMachineDefaults(*m);
  return m;
}

// The empty machine is built on first use while the lock is held, so nothing in NewEmptyMachine
// may call back here. The returned reference keeps its machine alive after a swap.
std::shared_ptr<const Machine> CurrentMachine() {
  std::lock_guard<std::mutex> lock(g_machineMutex);
  if (!g_machine) g_machine = NewEmptyMachine();
  return g_machine;
}

// Passing null makes the next CurrentMachine call build a fresh empty machine.
void SetCurrentMachine(std::shared_ptr<const Machine> machine) {
  std::lock_guard<std::mutex> lock(g_machineMutex);
  g_machine = std::move(machine);
}

const std::string& InstallHostDirectory() {
  // Computed once, on the first call; a failure is remembered as an empty string and not retried.
  static const std::string directory = [] {
    Dl_info info{};
    // The function's own address identifies the loaded module that contains it.
    if (!dladdr(reinterpret_cast<void*>(&InstallHostDirectory), &info) || !info.dli_fname) return std::string();
    char canonical[PATH_MAX];
    // Symbolic links are resolved first, so the result is the folder of the real file, not of a
    // link to it.
    if (!realpath(info.dli_fname, canonical)) return std::string();
    std::string path = canonical;
    size_t slash = path.rfind('/');
    // "/opt/hv/lib.so" gives "/opt/hv", and "/lib.so" gives "/" instead of an empty string, which
    // would read as failure.
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
  }();
  return directory;
}

}  // namespace hv
