// The machine the Linux platform layer serves: what machine.ini, the drives and the install
// folder describe. A loaded machine is immutable; LoadMachine builds a new one and swaps it in,
// so a call that took the current machine keeps a consistent view until it returns.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hvplatform/win32.h"

namespace hv {

class DirectoryIndexCache;

struct DriveInfo {
  UINT type = DRIVE_NO_ROOT_DIR;  // DRIVE_NO_ROOT_DIR: the machine has no such drive
  std::string host;               // canonical host directory; empty when the drive has no files
  // [drives] `<letter> = <type>, mounted`: the drive folder may lead outside the machine
  // directory (a disk or image mounted on the host); otherwise it must stay inside.
  bool mounted = false;
  // [volumes]: the file system and, when given, fixed figures instead of the host's.
  std::wstring fileSystem;
  std::wstring label;
  bool fixedFigures = false;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

// A shell folder the machine knows: its [folders] key, its CSIDL and its path.
struct ShellFolder {
  std::string key;
  int csidl;
  std::wstring path;
};

// A protected registry key: the key itself, or with `subtree` every key below it too.
struct ProtectedKey {
  std::wstring upperPath;  // upper-cased, long root name, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\X
  bool subtree = false;
};

// A process of the machine ([processes]), as process snapshots list it.
struct MachineProcess {
  DWORD id = 0;
  std::wstring image;  // e.g. explorer.exe
  DWORD session = 0;
  std::wstring user;
  // Steps that fail for this process, to describe machines where they do.
  bool openDenied = false;
  bool tokenDenied = false;
  bool impersonationDenied = false;
  bool profileFails = false;
};

struct Machine {
  std::string directory;  // the machine directory; empty for the empty machine
  // An offline Windows installation (LoadImage): its drive folders lie outside any machine
  // directory, and `dirtyHives` names the hive files that were not closed cleanly.
  bool image = false;
  std::vector<std::string> dirtyHives;
  // Which hive file holds which key tree (full key path, file), and the control set that
  // SYSTEM\CurrentControlSet shows ("ControlSet001"; empty when the SYSTEM hive has none).
  std::vector<std::pair<std::u16string, std::string>> hiveFiles;
  std::u16string currentControlSet;

  // [system]
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  int cleanBoot = 0;  // GetSystemMetrics(SM_CLEANBOOT): 0 normal, 1 safe mode, 2 with network
  LANGID uiLanguage = 1033;
  UINT acp = 1252;
  DWORD consoleSession = 1;  // 0xFFFFFFFF: nobody is logged on at the console
  std::wstring userName = L"User";
  std::wstring computerName = L"HIVORA-PC";
  std::wstring currentDirectory;  // full Windows path; the install folder unless set

  // [drives]
  std::array<DriveInfo, 26> drives{};

  // [environment], in the order given; names compared ignoring case.
  std::vector<std::pair<std::wstring, std::wstring>> environment;

  // [folders]
  std::wstring windowsDirectory;
  std::wstring systemDirectory;
  std::vector<ShellFolder> folders;

  // [protection]
  std::vector<std::wstring> protectedFiles;  // canonical full paths, upper-cased
  std::vector<ProtectedKey> protectedKeys;

  // [processes]; when the section is absent, System and the console user's shell.
  std::vector<MachineProcess> processes;
  bool processesGiven = false;
  const MachineProcess* Process(DWORD id) const;

  // [windows]: top-level windows, class name and title, in the order given.
  std::vector<std::pair<std::wstring, std::wstring>> windows;

  // Network shares: <machine>/network/<server>/<share>/ (host directory, canonical).
  std::string networkHost;

  std::shared_ptr<DirectoryIndexCache> index;

  bool IsNt() const { return platformId == VER_PLATFORM_WIN32_NT; }
  const std::wstring* Environment(std::wstring_view name) const;
  const ShellFolder* Folder(int csidl) const;
};

// The current machine; never null (an empty machine until one is loaded).
std::shared_ptr<const Machine> CurrentMachine();
void SetCurrentMachine(std::shared_ptr<const Machine> machine);

// Fills in everything a machine.ini did not give: folders, environment, current directory.
void ApplyMachineDefaults(Machine& machine);
std::shared_ptr<Machine> NewEmptyMachine();
bool IsKnownFolderKey(const std::string& key);

class RegistryStore;
// The values every machine's registry answers without holding them: where the component's own
// runtime is installed.
void SetRegistryDefaults(RegistryStore& store);

// Reads machine.ini into `machine` (before defaults are applied); false with
// "<file>:<line>: <fault>".
bool ParseMachineIni(const std::string& file, Machine& machine, std::string& error);

// A registry key path as protection lists compare it: upper-cased, the root in its long form,
// HKEY_CLASSES_ROOT as HKEY_LOCAL_MACHINE\SOFTWARE\CLASSES, no trailing separator. False for
// an unknown root.
bool CanonicalKeyPath(std::wstring_view path, std::wstring& out);
std::wstring RootKeyName(HKEY root);

// Reads a whole regular file of at most `maxBytes`. Anything else (a directory, a FIFO, a
// device) is refused without blocking; false with "<file>: <fault>".
bool ReadRegularFile(const std::string& file, size_t maxBytes, std::string& text, std::string& error);

// The install folder: C:\Program Files\Hivora inside every machine, the directory holding
// libhvplatform.so on the host.
extern const wchar_t kInstallFolder[];
const std::string& InstallHostDirectory();

}  // namespace hv
