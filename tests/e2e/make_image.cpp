// Writes a machine directory as an offline Windows installation, for the tests that hold an
// installation's scan to the scan of the same machine:
//
//   hv_make_image MACHINE OUT
//
// OUT becomes the root of the system drive: drive C's files, Windows\System32\config\SOFTWARE
// and SYSTEM (HKEY_LOCAL_MACHINE's two trees), Users\<user>\NTUSER.DAT (HKEY_CURRENT_USER without
// Software\Classes) and the user's AppData\Local\Microsoft\Windows\UsrClass.dat (HKEY_CURRENT_USER
// \Software\Classes). What the machine's settings say of the environment, folders and version
// is written where Windows keeps it, so that the installation derives the same. Each further
// drive is printed as one "--drive L=DIR" line for the host's command line.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include <hvplatform/machine.h>
#include <hvplatform/text.h>

#include "platform/linux/hive_file.h"
#include "platform/linux/machine_state.h"
#include "platform/linux/registry_store.h"

namespace {

namespace fs = std::filesystem;
using hv::RegistryStore;

// Loads a machine directory, copies its drive C to the output folder and builds a second registry
// in memory, from which four hive files are written. The order matters: the machine's own keys are
// copied first, then the SetDefault functions fill in what is still absent, and the hive paths are
// looked up after the drive has been copied because FolderNoCase reads the folders found there.
// Standard output carries nothing but the further drives, since the caller turns those lines into
// arguments; messages go to standard error.
std::u16string Units(const std::wstring& text) { return hv::ToRegUnits(text.c_str(), text.size()); }

// The terminator is part of the stored data, as in a well-formed REG_SZ, and the size is in bytes:
// "AB" becomes three units and 6 bytes.
void SetText(RegistryStore& store, RegistryStore::Key* key, const std::wstring& name, const std::wstring& text) {
  std::u16string data = Units(text);
  data.push_back(u'\0');
  store.SetValue(key, Units(name), REG_SZ, data.data(), data.size() * 2);
}

// Sets a value only where the machine's registry has none, so that its own entries win.
void SetDefaultText(RegistryStore& store, RegistryStore::Key* key, const std::wstring& name, const std::wstring& text) {
  // Presence alone decides. A value of another type or with empty text is left as it stands.
  if (!store.FindValue(key, Units(name))) SetText(store, key, name, text);
}

void SetDefaultDword(RegistryStore& store, RegistryStore::Key* key, const char16_t* name, DWORD value) {
  if (!store.FindValue(key, name)) store.SetValue(key, name, REG_DWORD, &value, 4);
}

// Gives the first folder listed under `key`, or an empty text when there is none. The callers do
// not test for that, so an unlisted folder ends up as an empty string value unless the registry
// already has one.
std::wstring FolderOf(const hv::Machine& m, const char* key) {
  for (const hv::ShellFolder& f : m.folders) {
    if (f.key == key) return f.path;
  }
  return L"";
}

// A folder below `root`, each component matched without case as the copied drive spells it
// (drive C may hold "windows" where the hive files go to "Windows\System32\config").
fs::path FolderNoCase(const fs::path& root, const std::string& relative) {
  fs::path at = root;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    // The requested spelling stands when nothing on disk matches, so the path can name folders
    // that are still to be made. With "windows/system32" present, "Windows/System32/config"
    // resolves to windows/system32/config.
    fs::path next = at / name;
    // A folder that does not exist gives an empty listing instead of an exception, and the
    // remaining components are then simply appended.
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(at, ignored)) {
      const std::string found = entry.path().filename().string();
      // The lengths are compared first because std::equal reads as many characters from `name` as
      // `found` has. If several entries match, the last one listed is taken.
      if (found.size() == name.size() &&
          std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        next = entry.path();
    }
    at = next;
    // Steps over the slash. After the last component `end` is the length of the text, so `start`
    // passes it and the loop ends.
    start = end + 1;
  }
  return at;
}

bool Write(RegistryStore& store, const char16_t* key, const fs::path& file, std::string& error) {
  // The copied drive need not hold these folders, for example when the machine describes no drive
  // C at all.
  fs::create_directories(file.parent_path());
  return hv::WriteHiveFile(store, key, file.string(), error);
}

int MakeImage(const std::string& machineDir, const std::string& out) {
  std::string error;
  if (!hv::LoadMachine(machineDir, error)) {
    std::cerr << error << "\n";
    return 2;
  }
  // The shared pointers keep the loaded machine and its registry alive for as long as the function
  // works on them.
  const std::shared_ptr<const hv::Machine> machine = hv::CurrentMachine();
  std::shared_ptr<RegistryStore> registry = hv::CurrentRegistry();
  std::error_code failed;
  fs::create_directories(out, failed);
  const hv::DriveInfo& c = machine->drives['C' - 'A'];
  // Links are copied as links and not followed. Without a directory for drive C this step is
  // skipped, and `failed` still tells whether the output folder could be made.
  if (!c.host.empty()) fs::copy(c.host, out, fs::copy_options::recursive | fs::copy_options::copy_symlinks, failed);
  if (failed) {
    std::cerr << out << ": " << failed.message() << "\n";
    return 2;
  }

  RegistryStore image;
  {
    // The source is only read, so a shared lock is enough; the new store is changed and needs the
    // exclusive one. Both are released at the end of this block, before the hives are written.
    std::shared_lock<hv::RegistryLock> source(registry->Mutex());
    std::unique_lock<hv::RegistryLock> lock(image.Mutex());
    RegistryStore::Key* lm = image.RootKey(RegistryStore::Root::LocalMachine);
    RegistryStore::Key* users = image.RootKey(RegistryStore::Root::Users);
    const RegistryStore::Key* sourceLm = registry->RootKey(RegistryStore::Root::LocalMachine);
    const RegistryStore::Key* sourceCu = registry->RootKey(RegistryStore::Root::CurrentUser);
    // Both keys are created before it is known whether the machine has them, so SOFTWARE and
    // SYSTEM exist for the defaults and for the hive files even when the source has neither.
    RegistryStore::Key* software = image.CreatePath(lm, u"SOFTWARE", nullptr);
    RegistryStore::Key* system = image.CreatePath(lm, u"SYSTEM", nullptr);
    if (const RegistryStore::Key* k = registry->FindPath(sourceLm, u"SOFTWARE")) hv::CopyKeyTree(image, k, software, nullptr);
    if (const RegistryStore::Key* k = registry->FindPath(sourceLm, u"SYSTEM")) hv::CopyKeyTree(image, k, system, nullptr);
    // Points into the source registry and may be null. It is the subtree left out of the copy to
    // User and then copied to UserClasses by itself; without it, UserClasses stays an empty key.
    const RegistryStore::Key* classes = registry->FindPath(sourceCu, u"Software\\Classes");
    // User and UserClasses are names within this store alone. They give the two user hives a root
    // each, and the calls to Write below must use the same names.
    RegistryStore::Key* user = image.CreatePath(users, u"User", nullptr);
    RegistryStore::Key* userClasses = image.CreatePath(users, u"UserClasses", nullptr);
    hv::CopyKeyTree(image, sourceCu, user, classes);
    if (classes) hv::CopyKeyTree(image, classes, userClasses, nullptr);

    // Where Windows keeps what machine.ini says.
    RegistryStore::Key* nt = image.CreatePath(software, u"Microsoft\\Windows NT\\CurrentVersion", nullptr);
    SetDefaultText(image, nt, L"SystemRoot", machine->windowsDirectory);
    SetDefaultDword(image, nt, u"CurrentMajorVersionNumber", machine->major);
    SetDefaultDword(image, nt, u"CurrentMinorVersionNumber", machine->minor);
    // The build is stored as text while major and minor are numbers, which is how Windows keeps
    // them.
    SetDefaultText(image, nt, L"CurrentBuildNumber", std::to_wstring(machine->build));
    RegistryStore::Key* profiles = image.CreatePath(nt, u"ProfileList", nullptr);
    const std::wstring profile = FolderOf(*machine, "profile");
    // The parent of the user's folder: C:\Users\User gives C:\Users. A path without a backslash is
    // taken whole, because substr then gets npos as its length.
    SetDefaultText(image, profiles, L"ProfilesDirectory", profile.substr(0, profile.rfind(L'\\')));
    SetDefaultText(image, profiles, L"ProgramData", FolderOf(*machine, "common_app_data"));
    RegistryStore::Key* current = image.CreatePath(software, u"Microsoft\\Windows\\CurrentVersion", nullptr);
    SetDefaultText(image, current, L"ProgramFilesDir", FolderOf(*machine, "program_files"));
    SetDefaultText(image, current, L"CommonFilesDir", FolderOf(*machine, "common_files"));
    // An offline SYSTEM hive has no CurrentControlSet, which Windows makes at boot. The 1 selects
    // ControlSet001, and that is where the environment and the computer name are put below.
    SetDefaultDword(image, image.CreatePath(system, u"Select", nullptr), u"Current", 1);
    RegistryStore::Key* environment =
        image.CreatePath(system, u"ControlSet001\\Control\\Session Manager\\Environment", nullptr);
    // The remaining variables are those of the whole system, which Windows keeps under Session
    // Manager. The names are compared exactly, in capitals.
    for (const auto& [name, value] : machine->environment) {
      if (name == L"USERPROFILE" || name == L"APPDATA" || name == L"LOCALAPPDATA" || name == L"HOMEPATH" ||
          name == L"HOMEDRIVE" || name == L"USERNAME")
        continue;  // the profile's own, derived from the user's folder
      SetDefaultText(image, environment, name, value);
    }
    SetDefaultText(image, image.CreatePath(system, u"ControlSet001\\Control\\ComputerName\\ComputerName", nullptr),
                   L"ComputerName", machine->computerName);
    RegistryStore::Key* shellFolders =
        image.CreatePath(user, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", nullptr);
    SetDefaultText(image, shellFolders, L"Fonts", FolderOf(*machine, "fonts"));
    RegistryStore::Key* userFolders =
        image.CreatePath(user, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", nullptr);
    SetDefaultText(image, userFolders, L"AppData", FolderOf(*machine, "app_data"));
    SetDefaultText(image, userFolders, L"Local AppData", FolderOf(*machine, "local_app_data"));
  }
  const fs::path root(out);
  const fs::path config = FolderNoCase(root, "Windows/System32/config");
  const fs::path home = FolderNoCase(root, "Users") / hv::ToUtf8(machine->userName);
  // Stops at the first hive that cannot be written, with its message in `error`; hives written
  // before it stay on disk.
  if (!Write(image, u"HKEY_LOCAL_MACHINE\\SOFTWARE", config / "SOFTWARE", error) ||
      !Write(image, u"HKEY_LOCAL_MACHINE\\SYSTEM", config / "SYSTEM", error) ||
      !Write(image, u"HKEY_USERS\\User", home / "NTUSER.DAT", error) ||
      !Write(image, u"HKEY_USERS\\UserClasses", home / "AppData/Local/Microsoft/Windows/UsrClass.dat", error)) {
    std::cerr << error << "\n";
    return 2;
  }
  // Starts at D because drive C is the output folder itself. A drive without a host directory is
  // passed over.
  for (int letter = 'D'; letter <= 'Z'; ++letter) {
    const hv::DriveInfo& drive = machine->drives[letter - 'A'];
    if (!drive.host.empty()) std::cout << "--drive " << static_cast<char>(letter) << "=" << drive.host << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hv_make_image MACHINE OUT\n";
    return 2;
  }
  return MakeImage(argv[1], argv[2]);
}
