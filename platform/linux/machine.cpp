// Loading a machine directory: machine.ini, registry/*.reg in name order, drives/<letter>/.
// Everything is read into a new machine and a new registry store first; only when all of it
// succeeded do they replace the current ones, so a failure leaves the machine unchanged.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "windows_path.h"
#include "hvplatform/machine.h"
#include "machine_state.h"

#include "registry_store.h"

namespace hv {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListNames(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool LoadDrives(const std::string& machineDir, Machine& m, std::string& error) {
  std::string drivesDir = machineDir + "/drives";
  if (!IsDirectory(drivesDir)) return true;
  for (const std::string& name : ListNames(drivesDir)) {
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
    if (drive.type == DRIVE_NO_ROOT_DIR) drive.type = DRIVE_FIXED;
  }
  return true;
}


bool LoadRegistry(const std::string& machineDir, std::shared_ptr<RegistryStore>& store, std::string& error) {
  store = std::make_shared<RegistryStore>();
  std::string registryDir = machineDir + "/registry";
  if (IsDirectory(registryDir)) {
    for (const std::string& name : ListNames(registryDir)) {
      if (name.size() < 4) continue;
      std::string ext = name.substr(name.size() - 4);
      for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (ext != ".reg") continue;
      if (!ImportRegFileInto(*store, registryDir + "/" + name, error)) return false;
    }
  }
  SetRegistryDefaults(*store);
  return true;
}

}  // namespace

void SetRegistryDefaults(RegistryStore& store) {
  store.SetMachineDefaultValue(L"HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps", L"Kbase Runtime", REG_SZ,
                               kInstallFolder);
}

bool LoadMachine(const std::string& directory, std::string& error) {
  error.clear();
  if (directory.empty() || !IsDirectory(directory)) {
    error = directory + ": no such machine directory";
    return false;
  }
  auto machine = std::make_shared<Machine>();
  machine->directory = Canonical(directory);
  std::string ini = machine->directory + "/machine.ini";
  struct stat st;
  if (stat(ini.c_str(), &st) == 0 && !ParseMachineIni(ini, *machine, error)) return false;
  if (!LoadDrives(machine->directory, *machine, error)) return false;
  if (IsDirectory(machine->directory + "/network")) machine->networkHost = Canonical(machine->directory + "/network");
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
