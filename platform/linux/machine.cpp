// Loading a machine directory: machine.ini, registry/*.reg in name order, drives/<letter>/.
// Everything is read into a new machine and a new registry store first; only when all of it
// succeeded do they replace the current ones, so a failure leaves the machine unchanged.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "windows_path.h"
#include "hvplatform/machine.h"
#include "hvplatform/text.h"
#include "machine_state.h"

#include "registry_store.h"

namespace hv {

void SetRegistryDefaults(RegistryStore& store) {
  store.SetMachineDefaultValue(L"HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps", L"Kbase Runtime", REG_SZ,
                               kInstallFolder);
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The names in a directory, sorted. A directory that cannot be listed is an error: read as
// empty it would make every file and key in it missing, and a scan would report them so.
bool ListNames(const std::string& directory, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    error = directory + (errno == ENOTDIR ? ": not a directory" : ": cannot be read (" + std::string(std::strerror(errno)) + ")");
    return false;
  }
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  const int readError = errno;
  closedir(dir);
  if (readError != 0) {
    error = directory + ": cannot be read (" + std::strerror(readError) + ")";
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

// An optional folder of the machine: absent is fine, anything but a readable directory is not.
bool OptionalFolder(const std::string& path, std::vector<std::string>& names, bool& present, std::string& error) {
  present = Exists(path);
  names.clear();
  return !present || ListNames(path, names, error);
}

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool IsInside(const std::string& path, const std::string& directory) {
  if (directory == "/") return path.size() > 1;
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

bool LoadDrives(const std::string& machineDir, Machine& m, std::string& error) {
  const std::string drivesDir = machineDir + "/drives";
  std::vector<std::string> names;
  bool present;
  if (!OptionalFolder(drivesDir, names, present, error)) return false;
  for (const std::string& name : names) {
    std::string path = drivesDir + "/" + name;
    char letter = name.size() == 1 ? name[0] : 0;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z' || !IsDirectory(path)) {
      error = path + ": not a drive directory (drives/ holds one directory per drive letter)";
      return false;
    }
    DriveInfo& drive = m.drives[letter - 'A'];
    if (!drive.host.empty()) {
      error = path + ": drive " + std::string(1, letter) + " has two directories";
      return false;
    }
    drive.host = Canonical(path);
    // A drive folder that leads out of the machine (drives/C -> /) would serve the host's own
    // files as the machine's; only a drive machine.ini names as mounted may.
    if (!drive.mounted && !IsInside(drive.host, machineDir)) {
      error = path + ": the drive folder leads outside the machine directory (to " + drive.host +
              "); name it in [drives] as '" + std::string(1, letter) + " = fixed, mounted' to use it";
      return false;
    }
    std::vector<std::string> unused;
    if (!ListNames(path, unused, error)) return false;
    if (drive.type == DRIVE_NO_ROOT_DIR) drive.type = DRIVE_FIXED;
  }
  return true;
}

// network/<server>/<share>: every share must stay inside the machine directory, as a drive does.
bool LoadNetwork(const std::string& machineDir, Machine& m, std::string& error) {
  const std::string networkDir = machineDir + "/network";
  std::vector<std::string> servers;
  bool present;
  if (!OptionalFolder(networkDir, servers, present, error)) return false;
  if (!present) return true;
  for (const std::string& server : servers) {
    const std::string serverDir = networkDir + "/" + server;
    std::vector<std::string> shares;
    if (!ListNames(serverDir, shares, error)) return false;
    for (const std::string& share : shares) {
      const std::string shareDir = serverDir + "/" + share;
      const std::string real = Canonical(shareDir);
      if (!real.empty() && !IsInside(real, machineDir)) {
        error = shareDir + ": the share folder leads outside the machine directory (to " + real + ")";
        return false;
      }
    }
  }
  m.networkHost = Canonical(networkDir);
  return true;
}

bool LoadRegistry(const std::string& machineDir, std::shared_ptr<RegistryStore>& store, std::string& error) {
  store = std::make_shared<RegistryStore>();
  const std::string registryDir = machineDir + "/registry";
  std::vector<std::string> names;
  bool present;
  if (!OptionalFolder(registryDir, names, present, error)) return false;
  for (const std::string& name : names) {
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext != ".reg") continue;
    if (!ImportRegFileInto(*store, registryDir + "/" + name, error)) return false;
  }
  SetRegistryDefaults(*store);
  return true;
}

bool LoadMachineDirectory(const std::string& directory, std::string& error) {
  if (directory.empty() || !IsDirectory(directory)) {
    error = directory + ": no such machine directory";
    return false;
  }
  auto machine = std::make_shared<Machine>();
  machine->directory = Canonical(directory);
  std::string ini = machine->directory + "/machine.ini";
  if (Exists(ini) && !ParseMachineIni(ini, *machine, error)) return false;
  if (!LoadDrives(machine->directory, *machine, error)) return false;
  if (!LoadNetwork(machine->directory, *machine, error)) return false;
  ApplyMachineDefaults(*machine);
  WindowsPath current;
  if (NormalizePath(*machine, machine->currentDirectory, current) != PathFault::None) {
    error = ini + ": current_directory is not a valid path";
    return false;
  }
  machine->currentDirectory = current.Text();
  std::shared_ptr<RegistryStore> store;
  if (!LoadRegistry(machine->directory, store, error)) return false;
  SetCurrentRegistry(std::move(store));
  SetCurrentMachine(std::move(machine));
  return true;
}

}  // namespace

bool LoadMachine(const std::string& directory, std::string& error) {
  error.clear();
  if (LoadMachineDirectory(directory, error)) return true;
  // Messages quote file names and registry text: neither may steer the terminal showing them.
  error = EscapeForMessage(error);
  return false;
}

void ResetMachine() {
  auto store = std::make_shared<RegistryStore>();
  SetRegistryDefaults(*store);
  SetCurrentRegistry(std::move(store));
  SetCurrentMachine(NewEmptyMachine());
}

}  // namespace hv

extern "C" int HvLoadMachine(const char* directory, char* error, unsigned errorSize) {
  std::string message;
  bool ok = hv::LoadMachine(directory ? directory : "", message);
  if (error && errorSize > 0) {
    size_t n = std::min<size_t>(message.size(), errorSize - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
  }
  return ok ? 1 : 0;
}
