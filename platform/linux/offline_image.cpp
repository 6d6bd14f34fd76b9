// An offline Windows installation as the machine: the system drive of a Windows that is not
// running (a mounted disk or image), its hive files read into the registry as Windows mounts
// them, and the environment, folders and version derived from those hives as Windows derives
// them at start-up and log-on. Nothing here writes to the image: what a scan creates lives in
// memory for that run.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "hive_file.h"
#include "hvplatform/machine.h"
#include "hvplatform/text.h"
#include "machine_state.h"
#include "registry_store.h"

namespace hv {

namespace {

// stat follows links, so a link to a directory counts; a path that can't be examined is simply no
// directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives an absolute path without links, or an empty string when the path does not exist or can't
// be resolved. Callers test for empty.
std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Folds the letters a to z and compares other bytes exactly, so accented letters in UTF-8 names
// must match in case.
bool SameNameNoCaseAZ(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Names inside an installation are matched without regard to case, as Windows matches them;
// a disk mounted under Linux keeps whatever case the files were created with.
std::string FindNoCase(const std::string& directory, const std::string& name) {
  std::string exact = directory + "/" + name;
  struct stat st;
  // The exact spelling wins when a case-sensitive disk holds both "Users" and "users". Without it,
  // the first match in directory order is taken. lstat lets a link count even if its target is
  // missing.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::string found;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (SameNameNoCaseAZ(e->d_name, name)) {
        found = directory + "/" + e->d_name;
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

// Follows "Windows/System32/config/SOFTWARE" below `root`, each component without case.
std::string FindPathNoCase(const std::string& root, const std::string& relative) {
  // Grows by one component per round, using the spelling found on disk, so the result can be
  // opened directly.
  std::string at = root;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    at = FindNoCase(at, relative.substr(start, end - start));
    // A missing component ends the walk; the empty result tells the caller that the path does not
    // exist.
    if (at.empty()) return at;
    start = end + 1;
  }
  return at;
}

// A directory that can't be opened gives an empty list. The names are sorted because readdir's
// order depends on the file system, and messages list them.
std::vector<std::string> ListDirectories(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (IsDirectory(directory + "/" + e->d_name)) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The profiles of an installation: the Users folders holding an NTUSER.DAT, but the templates
// and shared folders that every installation has.
std::vector<std::string> FindProfiles(const std::string& usersDir) {
  static const char* const kNotUsers[] = {"Default", "Default User", "Public", "All Users"};
  std::vector<std::string> profiles;
  for (const std::string& name : ListDirectories(usersDir)) {
    bool skip = false;
    for (const char* template_ : kNotUsers) skip = skip || SameNameNoCaseAZ(name, template_);
    // NTUSER.DAT is searched without case too. A folder without it has no user hive to load and is
    // no profile here.
    if (!skip && !FindNoCase(usersDir + "/" + name, "NTUSER.DAT").empty()) profiles.push_back(name);
  }
  return profiles;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// ---- Reading the loaded hives -----------------------------------------------------------------

class HiveReader {
 public:
  // Keeps a reference to the store and takes no lock itself: the store must outlive the reader,
  // and the caller holds its mutex while reading.
  explicit HiveReader(RegistryStore& store) : store_(store) {}

  // A value's text (REG_SZ, REG_EXPAND_SZ), or nothing when missing or of another type.
  bool Text(const char16_t* keyPath, const char16_t* name, std::wstring& out, DWORD* type = nullptr) const {
    const RegistryStore::Value* value = Find(keyPath, name);
    if (!value) return false;
    DWORD t = RegistryStore::ValueType(value);
    if (t != REG_SZ && t != REG_EXPAND_SZ) return false;
    out = UnitsToText(RegistryStore::ValueData(value), RegistryStore::ValueSize(value));
    if (type) *type = t;
    return true;
  }
  // Takes exactly 4 bytes of type REG_DWORD. On false, `out` keeps its former value.
  bool Dword(const char16_t* keyPath, const char16_t* name, DWORD& out) const {
    const RegistryStore::Value* value = Find(keyPath, name);
    if (!value || RegistryStore::ValueType(value) != REG_DWORD || RegistryStore::ValueSize(value) != 4) return false;
    std::memcpy(&out, RegistryStore::ValueData(value), 4);
    return true;
  }
  // Every REG_SZ and REG_EXPAND_SZ value of a key, in the key's order.
  std::vector<std::tuple<std::wstring, std::wstring, DWORD>> TextValues(const char16_t* keyPath) const {
    std::vector<std::tuple<std::wstring, std::wstring, DWORD>> out;
    const RegistryStore::Key* key = Key(keyPath);
    // A missing key is null and ends the loop before ValueCount is asked, so it gives an empty
    // list.
    for (uint32_t i = 0; key && i < RegistryStore::ValueCount(key); ++i) {
      const RegistryStore::Value* value = RegistryStore::ValueAt(key, i);
      DWORD t = RegistryStore::ValueType(value);
      if (t != REG_SZ && t != REG_EXPAND_SZ) continue;
      std::u16string name = RegistryStore::ValueName(value).ToUnits();
      // UTF-16 units are widened one by one, so a character outside the basic plane stays two
      // surrogates in the wide string.
      out.emplace_back(std::wstring(name.begin(), name.end()),
                       UnitsToText(RegistryStore::ValueData(value), RegistryStore::ValueSize(value)), t);
    }
    return out;
  }
  // Splits "ROOT\rest" at the first backslash; a path without one names the root key itself.
  // HKEY_CLASSES_ROOT is refused because it is a merged view and not a tree of the store.
  const RegistryStore::Key* Key(const char16_t* fullPath) const {
    std::u16string path = fullPath;
    size_t sep = path.find(u'\\');
    RegistryStore::Root root;
    bool classes = false;
    if (!ParseRootName(RegUnits(path).substr(0, sep), root, classes) || classes) return nullptr;
    const RegistryStore::Key* key = store_.RootKey(root);
    return sep == std::u16string::npos ? key : store_.FindPath(key, RegUnits(path).substr(sep + 1));
  }

 private:
  const RegistryStore::Value* Find(const char16_t* keyPath, const char16_t* name) const {
    const RegistryStore::Key* key = Key(keyPath);
    return key ? store_.FindValue(key, name) : nullptr;
  }
  // Reads little-endian pairs up to the first zero unit: 41 00 42 00 00 00 gives "AB". Registry
  // texts may lack a terminator or have an odd size; a single last byte is dropped.
  static std::wstring UnitsToText(const uint8_t* data, uint32_t size) {
    std::wstring out;
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      wchar_t u = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
      if (u == 0) break;
      out.push_back(u);
    }
    return out;
  }

  RegistryStore& store_;
};

// ---- The environment Windows builds --------------------------------------------------------

class EnvironmentBuilder {
 public:
  // Names match without case. The pointer leads into the list, so a later Set that adds a variable
  // may invalidate it.
  const std::wstring* Get(std::wstring_view name) const {
    for (const auto& [key, value] : vars_) {
      if (key.size() == name.size() && EqualsNoCaseAZ(key.c_str(), std::wstring(name).c_str())) return &value;
    }
    return nullptr;
  }
  // An existing variable keeps its place and the spelling it was first given; just its value
  // changes.
  void Set(const std::wstring& name, const std::wstring& value) {
    for (auto& [key, v] : vars_) {
      if (EqualsNoCaseAZ(key.c_str(), name.c_str())) {
        v = value;
        return;
      }
    }
    vars_.emplace_back(name, value);
  }
  void SetDefault(const std::wstring& name, const std::wstring& value) {
    if (!Get(name)) Set(name, value);
  }
  // %NAME% replaced by its value; unknown names stay as written, as ExpandEnvironmentStrings does.
  std::wstring Expand(const std::wstring& text) const {
    // Works in one pass: inserted values are not expanded again, so a variable that refers to
    // itself can't loop.
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
      size_t open = text.find(L'%', i);
      // Without a further pair of percent signs, the rest from i on is copied as it stands after
      // the loop.
      if (open == std::wstring::npos) break;
      size_t close = text.find(L'%', open + 1);
      if (close == std::wstring::npos) break;
      out.append(text, i, open - i);
      const std::wstring* value = close > open + 1 ? Get(std::wstring_view(text).substr(open + 1, close - open - 1)) : nullptr;
      if (value) {
        out += *value;
        i = close + 1;
      } else {
        out.append(text, open, close - open);
        // The closing percent is not consumed, as it may open the next name. With A unknown and B
        // set to x, "%A%B%" first yields "%A", then reads "%B%" and ends as "%Ax".
        i = close;
      }
    }
    out.append(text, i, std::wstring::npos);
    return out;
  }
  // The values of an Environment key: plain texts first, then the expandable ones, as Windows
  // reads them, so that one may refer to another.
  void AddKey(const HiveReader& hives, const char16_t* keyPath, bool appendPath) {
    auto values = hives.TextValues(keyPath);
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [name, text, type] : values) {
        // Pass 0 takes the plain texts and pass 1 the expandable ones. Within pass 1, a value sees
        // those that stand before it in the key.
        if ((type == REG_EXPAND_SZ) != (pass == 1)) continue;
        std::wstring value = type == REG_EXPAND_SZ ? Expand(text) : text;
        // Read before Set, which may move the list. With C:\Windows present, a user Path of D:\bin
        // gives C:\Windows;D:\bin.
        const std::wstring* before = Get(name);
        // A user's Path is added to the system's, not put in its place.
        if (appendPath && before && EqualsNoCaseAZ(name.c_str(), L"Path") && !before->empty())
          value = *before + L";" + value;
        Set(name, value);
      }
    }
  }
  // Empties the builder, so it comes after the last Get.
  std::vector<std::pair<std::wstring, std::wstring>> Take() { return std::move(vars_); }

 private:
  // A list rather than a map: the variables keep the order in which they were first set. Set keeps
  // names unique without regard to case.
  std::vector<std::pair<std::wstring, std::wstring>> vars_;
};

constexpr char16_t kCurrentVersionNt[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kCurrentVersion[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kProfileList[] =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// This path and the computer name's go through CurrentControlSet, so they can be read once
// LoadImageUnescaped has built that key from the selected control set.
constexpr char16_t kSessionEnvironment[] =
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr char16_t kComputerName[] =
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr char16_t kShellFolders[] =
    u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kUserShellFolders[] =
    u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char16_t kUserEnvironment[] = u"HKEY_CURRENT_USER\\Environment";

void ReadVersion(const HiveReader& hives, Machine& m) {
  DWORD major = 0, minor = 0;
  std::wstring text;
  // The numbers take precedence over the text because Windows 10 and later still write "6.3" into
  // CurrentVersion.
  if (hives.Dword(kCurrentVersionNt, u"CurrentMajorVersionNumber", major)) {
    m.major = major;
    m.minor = hives.Dword(kCurrentVersionNt, u"CurrentMinorVersionNumber", minor) ? minor : 0;
  } else if (hives.Text(kCurrentVersionNt, u"CurrentVersion", text)) {
    // "6.1": Windows before 10 keeps its version only as text.
    size_t dot = text.find(L'.');
    // wcstoul stops at the dot, so "6.1" gives 6 here, and the text after the dot gives 1. A text
    // without a dot has minor version 0.
    m.major = static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 10));
    m.minor = dot == std::wstring::npos ? 0 : static_cast<DWORD>(wcstoul(text.c_str() + dot + 1, nullptr, 10));
  }
  // When neither value exists, the build number keeps what the machine had before.
  if (hives.Text(kCurrentVersionNt, u"CurrentBuildNumber", text) || hives.Text(kCurrentVersionNt, u"CurrentBuild", text))
    m.build = static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 10));
}

// A folder with an empty path is left out, so that it counts as unknown rather than as a folder
// without a name.
void SetFolder(Machine& m, const char* key, int csidl, const std::wstring& path) {
  if (!path.empty()) m.folders.push_back({key, csidl, path});
}

// The environment of the user's log-on: the system's variables, the profile's, then the user's
// own; and the shell folders that follow from them.
void DeriveEnvironment(const HiveReader& hives, const std::wstring& profileFolder, Machine& m) {
  // The order below matters: Expand knows the variables set so far, so each step relies on those
  // before it.
  EnvironmentBuilder env;
  std::wstring systemRoot;
  // Two characters are needed to cut off the drive: "D:\Windows" gives "D:". Anything shorter is
  // replaced by the usual folder.
  if (!hives.Text(kCurrentVersionNt, u"SystemRoot", systemRoot) || systemRoot.size() < 2) systemRoot = L"C:\\Windows";
  const std::wstring systemDrive = systemRoot.substr(0, 2);
  env.Set(L"SystemRoot", systemRoot);
  env.Set(L"SystemDrive", systemDrive);
  env.AddKey(hives, kSessionEnvironment, false);
  // Set after the session key is read, so the installation's own windir wins when it has one.
  env.SetDefault(L"windir", systemRoot);

  std::wstring text;
  // Sets a variable from a registry text, or from the fallback when the value is missing. It
  // overwrites the shared `text`, so that holds nothing worth keeping across calls.
  auto fromKey = [&](const char16_t* key, const char16_t* value, const wchar_t* var, const std::wstring& fallback) {
    env.Set(var, hives.Text(key, value, text) ? env.Expand(text) : fallback);
  };
  fromKey(kCurrentVersion, u"ProgramFilesDir", L"ProgramFiles", systemDrive + L"\\Program Files");
  // ProgramFiles was set one line above, so Get can't return null here; swapping the two lines
  // would break that.
  fromKey(kCurrentVersion, u"CommonFilesDir", L"CommonProgramFiles", *env.Get(L"ProgramFiles") + L"\\Common Files");
  // The next four have no fallback: a 32-bit Windows doesn't have them, and programs take their
  // presence as a sign of a 64-bit system.
  if (hives.Text(kCurrentVersion, u"ProgramFilesDir (x86)", text)) env.Set(L"ProgramFiles(x86)", env.Expand(text));
  if (hives.Text(kCurrentVersion, u"CommonFilesDir (x86)", text)) env.Set(L"CommonProgramFiles(x86)", env.Expand(text));
  if (hives.Text(kCurrentVersion, u"ProgramW6432Dir", text)) env.Set(L"ProgramW6432", env.Expand(text));
  if (hives.Text(kCurrentVersion, u"CommonW6432Dir", text)) env.Set(L"CommonProgramW6432", env.Expand(text));
  fromKey(kProfileList, u"ProgramData", L"ProgramData", systemDrive + L"\\ProgramData");
  env.Set(L"ALLUSERSPROFILE", *env.Get(L"ProgramData"));
  if (hives.Text(kProfileList, u"Public", text)) env.Set(L"PUBLIC", env.Expand(text));
  // Used for the profile path below; the default holds when the profile list names no directory.
  std::wstring profilesDirectory = systemDrive + L"\\Users";
  if (hives.Text(kProfileList, u"ProfilesDirectory", text)) profilesDirectory = env.Expand(text);
  if (hives.Text(kComputerName, u"ComputerName", text) && !text.empty()) m.computerName = text;
  env.Set(L"COMPUTERNAME", m.computerName);

  if (!profileFolder.empty()) {
    const std::wstring profile = profilesDirectory + L"\\" + profileFolder;
    env.Set(L"USERPROFILE", profile);
    env.Set(L"HOMEDRIVE", profile.substr(0, 2));
    env.Set(L"HOMEPATH", profile.substr(2));
    env.Set(L"USERNAME", m.userName);
    std::wstring appData = profile + L"\\AppData\\Roaming", localAppData = profile + L"\\AppData\\Local";
    // These texts usually start with %USERPROFILE%, which is why that variable is set first.
    if (hives.Text(kUserShellFolders, u"AppData", text)) appData = env.Expand(text);
    if (hives.Text(kUserShellFolders, u"Local AppData", text)) localAppData = env.Expand(text);
    env.Set(L"APPDATA", appData);
    env.Set(L"LOCALAPPDATA", localAppData);
    // The user's own variables come last so that they can refer to everything above and override
    // it. The folders below use the local paths, which such an override does not change.
    env.AddKey(hives, kUserEnvironment, true);
    SetFolder(m, "profile", 0x28, profile);
    SetFolder(m, "app_data", 0x1a, appData);
    SetFolder(m, "local_app_data", 0x1c, localAppData);
    // Desktop and Personal have no default: without a registry value the machine simply has no
    // such folder entry.
    if (hives.Text(kUserShellFolders, u"Desktop", text)) SetFolder(m, "desktop", 0x10, env.Expand(text));
    if (hives.Text(kUserShellFolders, u"Personal", text)) SetFolder(m, "personal", 0x05, env.Expand(text));
  }
  // The fonts folder: the user's shell folder when it names one, else the system's.
  std::wstring fonts;
  // The value can be present but empty, which counts as missing too.
  if (!hives.Text(kShellFolders, u"Fonts", fonts) || fonts.empty()) fonts = systemRoot + L"\\Fonts";
  SetFolder(m, "windows", 0x24, systemRoot);
  SetFolder(m, "system", 0x25, systemRoot + L"\\System32");
  SetFolder(m, "fonts", 0x14, env.Expand(fonts));
  SetFolder(m, "program_files", 0x26, *env.Get(L"ProgramFiles"));
  SetFolder(m, "common_files", 0x2b, *env.Get(L"CommonProgramFiles"));
  SetFolder(m, "common_app_data", 0x23, *env.Get(L"ProgramData"));
  // The last step, since it empties `env` and the folders above still read from it.
  m.environment = env.Take();
}

// One hive file and the full registry key, root name included, under which its tree appears.
struct Mount {
  std::u16string keyPath;
  std::string file;
};

bool ParseHiveOption(const std::string& text, Mount& mount, std::string& error) {
  size_t eq = text.find('=');
  // The first equals sign divides the option, so the file name may contain more of them but the
  // key path may not. Both sides must be non-empty.
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    error = "--hive " + text + ": expected ROOT\\PATH=FILE";
    return false;
  }
  std::wstring path = FromUtf8(text.substr(0, eq));
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  std::u16string units = ToRegUnits(path.c_str(), path.size());
  size_t sep = units.find(u'\\');
  RegistryStore::Root root;
  bool classes = false;
  // Without a backslash, sep is npos and the whole text is taken as the root name.
  if (!ParseRootName(RegUnits(units).substr(0, sep), root, classes)) {
    error = "--hive " + text + ": unknown root key";
    return false;
  }
  // HKEY_CLASSES_ROOT is a view; a hive given for it holds the machine's classes.
  if (classes) units = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes" + (sep == std::u16string::npos ? u"" : units.substr(sep));
  // For HKEY_CLASSES_ROOT\.txt this is now HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt, so a classes
  // view does not end up among the mounts.
  mount.keyPath = units;
  mount.file = text.substr(eq + 1);
  return true;
}

}  // namespace

namespace {

// Builds a machine and a store on the side and installs both at the very end; each failure returns
// before that. Messages are still raw here, and LoadImage escapes them.
bool LoadImageUnescaped(const ImageOptions& options, std::string& error, std::vector<std::string>& warnings) {
  auto machine = std::make_shared<Machine>();
  std::vector<Mount> mounts;
  std::string root;
  std::wstring profileFolder;

  if (!options.systemDrive.empty()) {
    // Made absolute so that the paths derived from it keep working if the process changes its
    // directory.
    root = Canonical(options.systemDrive);
    if (root.empty() || !IsDirectory(root)) {
      error = options.systemDrive + ": no such directory";
      return false;
    }
    std::string software = FindPathNoCase(root, "Windows/System32/config/SOFTWARE");
    std::string system = FindPathNoCase(root, "Windows/System32/config/SYSTEM");
    // Both hives are required: the version and folders come from SOFTWARE, the environment and
    // control set from SYSTEM. If both are missing, the message names SOFTWARE.
    if (software.empty() || system.empty()) {
      error = options.systemDrive + ": not the root of a Windows system drive (no Windows\\System32\\config\\" +
              (software.empty() ? "SOFTWARE" : "SYSTEM") + ")";
      return false;
    }
    // The hives are read in the order of this list, so an outer one must stand before one mounted
    // inside it.
    mounts.push_back({u"HKEY_LOCAL_MACHINE\\SOFTWARE", software});
    mounts.push_back({u"HKEY_LOCAL_MACHINE\\SYSTEM", system});
    std::string users = FindNoCase(root, "Users");
    std::vector<std::string> profiles = users.empty() ? std::vector<std::string>() : FindProfiles(users);
    std::string chosen;
    if (!options.user.empty()) {
      for (const std::string& p : profiles) {
        // Takes the spelling on the disk, not the one typed, because the name becomes part of host
        // paths and of USERPROFILE.
        if (SameNameNoCaseAZ(p, options.user)) chosen = p;
      }
      if (chosen.empty()) {
        error = "--user " + options.user + ": no such profile on " + options.systemDrive +
                (profiles.empty() ? " (it has no user profiles)" : " (profiles: " + JoinNames(profiles) + ")");
        return false;
      }
    } else if (profiles.size() == 1) {
      // A single profile needs no --user. With several, guessing could show the wrong user's
      // settings, so that case is an error.
      chosen = profiles[0];
    } else if (profiles.size() > 1) {
      error = options.systemDrive + ": several user profiles (" + JoinNames(profiles) + "); choose one with --user NAME";
      return false;
    } else {
      // An installation without profiles can still be examined for its machine-wide settings, so
      // this is just a warning.
      warnings.push_back(options.systemDrive + ": no user profile with an NTUSER.DAT; HKEY_CURRENT_USER is empty");
    }
    if (!chosen.empty()) {
      std::string home = users + "/" + chosen;
      mounts.push_back({u"HKEY_CURRENT_USER", FindNoCase(home, "NTUSER.DAT")});
      std::string classes = FindPathNoCase(home, "AppData/Local/Microsoft/Windows/UsrClass.dat");
      // The user's classes live in a hive of their own that may be missing. It follows NTUSER.DAT
      // in the list because its key lies inside that tree.
      if (!classes.empty() && IsRegularFile(classes)) mounts.push_back({u"HKEY_CURRENT_USER\\Software\\Classes", classes});
      profileFolder = FromUtf8(chosen);
      // DeriveEnvironment turns this into USERNAME, so it must be set before the hives are
      // evaluated.
      machine->userName = profileFolder;
    }
  }
  // Hives given by option come after those of the drive. They also work alone, without a system
  // drive.
  for (const std::string& text : options.hives) {
    Mount mount;
    if (!ParseHiveOption(text, mount, error)) return false;
    mounts.push_back(mount);
  }
  if (mounts.empty()) {
    error = "no installation or hive given";
    return false;
  }

  // Everything is read into a new store first: a hive that fails leaves the current machine.
  auto store = std::make_shared<RegistryStore>();
  for (const Mount& mount : mounts) {
    HiveHeader header;
    if (!ReadHiveHeader(mount.file, header, error)) return false;
    if (header.Dirty()) {
      warnings.push_back(mount.file +
                         ": the hive was not closed cleanly (its sequence numbers differ); changes kept only in " +
                         "its .LOG1/.LOG2 files are not seen, and it will not be written");
      // Reading such a hive is allowed. This list is what makes CanWriteImage refuse to change the
      // installation later.
      machine->dirtyHives.push_back(mount.file);
    }
    if (!ImportHiveInto(*store, mount.keyPath, mount.file, error)) return false;
    // WriteBackImage refers to hives by their index in this list, so its order must stay as it is
    // once the machine is installed.
    machine->hiveFiles.emplace_back(mount.keyPath, mount.file);
  }

  HiveReader hives(*store);
  {
    // HiveReader does no locking, so the lock covers the control set copy and both readers that
    // follow.
    std::unique_lock<RegistryLock> lock(store->Mutex());
    // Windows shows the control set that Select\Current names as CurrentControlSet.
    DWORD current = 0;
    // Control set names have three digits, so numbers from 1 to 999 can exist. Without a usable
    // number, no CurrentControlSet is made.
    if (hives.Dword(u"HKEY_LOCAL_MACHINE\\SYSTEM\\Select", u"Current", current) && current > 0 && current < 1000) {
      std::string number = std::to_string(current);
      // Pads with zeros: "1" gets two and becomes ControlSet001. The min keeps the unsigned
      // subtraction from wrapping.
      number.insert(0, 3 - std::min<size_t>(3, number.size()), '0');
      std::u16string path = u"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet" + std::u16string(number.begin(), number.end());
      if (const RegistryStore::Key* set = hives.Key(path.c_str())) {
        // The reader hands out const keys, but this store is still private to the load. The SYSTEM
        // key exists, since the control set was found below it.
        RegistryStore::Key* system = const_cast<RegistryStore::Key*>(hives.Key(u"HKEY_LOCAL_MACHINE\\SYSTEM"));
        if (RegistryStore::Key* target = store->CreateChild(system, u"CurrentControlSet", nullptr)) {
          CopyKeyTree(*store, set, target);
          // Recorded once the copy exists. ResolveChange uses it to send changes under
          // CurrentControlSet to the real control set in the file.
          machine->currentControlSet = u"ControlSet" + std::u16string(number.begin(), number.end());
        }
      }
    }
    // Must follow the copy above: DeriveEnvironment reads the session variables and the computer
    // name through CurrentControlSet.
    ReadVersion(hives, *machine);
    DeriveEnvironment(hives, profileFolder, *machine);
  }

  std::wstring systemRoot = machine->folders.empty() ? L"C:\\Windows" : L"";
  for (const ShellFolder& f : machine->folders) {
    if (f.key == "windows") systemRoot = f.path;
  }
  // The image is mounted under the letter that Windows used for itself: D:\Windows gives D, and a
  // root without a letter gives C.
  wchar_t systemLetter = systemRoot.size() >= 2 && systemRoot[1] == L':' ? systemRoot[0] : L'C';
  if (systemLetter >= L'a' && systemLetter <= L'z') systemLetter = static_cast<wchar_t>(systemLetter - 32);
  // With hives alone, root is empty and no system drive is mounted.
  if (!root.empty() && systemLetter >= L'A' && systemLetter <= L'Z') {
    DriveInfo& drive = machine->drives[systemLetter - L'A'];
    drive.type = DRIVE_FIXED;
    drive.host = root;
    drive.mounted = true;
  }
  for (const auto& [letterChar, path] : options.drives) {
    // Lower-case letters are accepted: 'd' becomes 'D' and selects index 3. The messages show the
    // letter as it was typed.
    char letter = letterChar >= 'a' && letterChar <= 'z' ? static_cast<char>(letterChar - 32) : letterChar;
    std::string host = Canonical(path);
    if (letter < 'A' || letter > 'Z' || host.empty() || !IsDirectory(host)) {
      error = std::string("--drive ") + letterChar + "=" + path + ": not a drive letter and a directory";
      return false;
    }
    DriveInfo& drive = machine->drives[letter - 'A'];
    // The system drive was entered above, so an option that repeats its letter is refused as well.
    if (!drive.host.empty()) {
      error = std::string("--drive ") + letterChar + "=" + path + ": drive " + letter + " is given twice";
      return false;
    }
    drive.type = DRIVE_FIXED;
    drive.host = host;
    drive.mounted = true;
  }
  machine->directory = root;
  // CanWriteImage and WriteBackImage refuse a machine without this mark.
  machine->image = true;
  ApplyMachineDefaults(*machine);
  SetRegistryDefaults(*store);
  SetCurrentRegistry(std::move(store));
  SetCurrentMachine(std::move(machine));
  return true;
}

// ---- Writing fixes back ------------------------------------------------------------------------

const RegistryStore::Key* FindFull(const RegistryStore& store, const std::u16string& path) {
  // Null when the root is unknown or the classes view, or when the key does not exist; it creates
  // nothing.
  size_t sep = path.find(u'\\');
  RegistryStore::Root root;
  bool classes = false;
  if (!ParseRootName(RegUnits(path).substr(0, sep), root, classes) || classes) return nullptr;
  const RegistryStore::Key* key = store.RootKey(root);
  return sep == std::u16string::npos ? key : store.FindPath(key, RegUnits(path).substr(sep + 1));
}

// Like FindFull, but creates the missing keys of the path. Null still means an unusable root or a
// failed creation.
RegistryStore::Key* CreateFull(RegistryStore& store, const std::u16string& path) {
  size_t sep = path.find(u'\\');
  RegistryStore::Root root;
  bool classes = false;
  if (!ParseRootName(RegUnits(path).substr(0, sep), root, classes) || classes) return nullptr;
  RegistryStore::Key* key = store.RootKey(root);
  return sep == std::u16string::npos ? key : store.CreatePath(key, RegUnits(path).substr(sep + 1), nullptr);
}

// `path` lies at or below `top` (both upper-cased full paths).
bool IsAtOrBelow(const std::u16string& path, const std::u16string& top) {
  // The character after the prefix must be a backslash, otherwise A\BC would count as lying below
  // A\B.
  return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == u'\\');
}

// One real key a change reaches: where the current registry holds it and where its hive does.
struct ChangeTarget {
  std::u16string readPath;   // in the current registry
  std::u16string writePath;  // in the hive's tree, mounted as when loaded
  size_t hive;               // index into Machine::hiveFiles
  // Points into the list passed to WriteBackImage, which therefore must outlive the targets.
  const ImageChange* change;
};

// Adds one target for an ordinary key and up to two for a key of the classes view. On false the
// list may be partly filled, and the caller drops it.
bool ResolveChange(const Machine& m, const ImageChange& change, std::vector<ChangeTarget>& targets,
                   std::string& error) {
  std::u16string upper;
  std::u16string name = ToRegUnits(change.name.c_str(), change.name.size());
  while (!name.empty() && name.back() == u'\\') name.pop_back();
  if (!NormalizeFullKeyPath(name, upper)) {
    error = "unknown root key in " + ToUtf8(change.name);
    return false;
  }
  const size_t sep = name.find(u'\\');
  // Keeps its leading backslash and the case of the request, so a key that has to be created gets
  // the name as written.
  const std::u16string rest = sep == std::u16string::npos ? std::u16string() : name.substr(sep);
  std::vector<std::u16string> paths;
  if (IsAtOrBelow(upper, u"HKEY_CLASSES_ROOT")) {
    // The view's key is either part's, or both: each is written as it now is.
    paths.push_back(u"HKEY_CURRENT_USER\\Software\\Classes" + rest);
    paths.push_back(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes" + rest);
  } else {
    // The root comes from the normalized path and the rest from the request, so the root's
    // spelling is uniform while key names keep their case.
    paths.push_back(upper.substr(0, upper.find(u'\\')) + rest);
  }
  for (const std::u16string& readPath : paths) {
    std::u16string readUpper;
    NormalizeFullKeyPath(readPath, readUpper);
    std::u16string writePath = readPath;
    const std::u16string ccs = u"HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET";
    // CurrentControlSet was made in memory at load. With ControlSet001 selected,
    // SYSTEM\CurrentControlSet\Services is read there but written to
    // SYSTEM\ControlSet001\Services.
    if (!m.currentControlSet.empty() && IsAtOrBelow(readUpper, ccs)) {
      writePath = u"HKEY_LOCAL_MACHINE\\SYSTEM\\" + m.currentControlSet + readPath.substr(ccs.size());
    }
    std::u16string writeUpper;
    NormalizeFullKeyPath(writePath, writeUpper);
    size_t best = SIZE_MAX, bestLength = 0;
    for (size_t i = 0; i < m.hiveFiles.size(); ++i) {
      std::u16string mountUpper;
      NormalizeFullKeyPath(m.hiveFiles[i].first, mountUpper);
      // The longest mount path wins: a key below HKEY_CURRENT_USER\Software\Classes goes to the
      // classes hive, although the user hive also encloses it. Between equal paths, the later
      // mount wins.
      if (IsAtOrBelow(writeUpper, mountUpper) && mountUpper.size() >= bestLength) {
        best = i;
        bestLength = mountUpper.size();
      }
    }
    if (best == SIZE_MAX) {
      if (paths.size() > 1) continue;  // a classes key of a part that has no hive of its own
      error = ToUtf8(change.name) + ": no hive of the installation holds this key";
      return false;
    }
    targets.push_back({readPath, writePath, best, &change});
  }
  return true;
}

// The sizes are compared before the bytes, so memcmp does not read past the shorter value.
bool SameValue(const RegistryStore::Value* a, const RegistryStore::Value* b) {
  return RegistryStore::ValueType(a) == RegistryStore::ValueType(b) &&
         RegistryStore::ValueSize(a) == RegistryStore::ValueSize(b) &&
         std::memcmp(RegistryStore::ValueData(a), RegistryStore::ValueData(b), RegistryStore::ValueSize(a)) == 0;
}

// Gives a hive's fresh tree the current state of one changed key; false when it already had it.
// A hive mounted inside the changed tree (the user's classes inside HKEY_CURRENT_USER) keeps its
// keys to itself: they are not copied into the outer hive.
const RegistryStore::Key* NestedMount(const Machine& m, const RegistryStore& current, const ChangeTarget& target) {
  std::u16string readUpper;
  NormalizeFullKeyPath(target.readPath, readUpper);
  for (const auto& [mountPath, file] : m.hiveFiles) {
    std::u16string mountUpper;
    NormalizeFullKeyPath(mountPath, mountUpper);
    // A mount must be strictly longer than the target's path. One at the key itself is the hive
    // being written and must not be held back.
    if (mountUpper.size() > readUpper.size() && IsAtOrBelow(mountUpper, readUpper)) return FindFull(current, mountPath);
  }
  return nullptr;
}

// Brings one key of `fresh` in line with `current` and tells whether it changed anything. The
// caller holds the locks of both stores.
bool ApplyChange(const Machine& m, const RegistryStore& current, RegistryStore& fresh, const ChangeTarget& target) {
  const RegistryStore::Key* source = FindFull(current, target.readPath);
  RegistryStore::Key* existing = const_cast<RegistryStore::Key*>(FindFull(fresh, target.writePath));
  // A key that no longer exists in the registry is deleted from the hive, even if the change
  // listed just some of its values.
  if (target.change->tree || !source) {
    if (!existing && !source) return false;
    // The old tree is removed before the copy, so that keys and values deleted in the registry do
    // not survive in the hive. A tree copy counts as a change without comparing.
    if (existing) fresh.DeleteTree(existing);
    if (source) {
      if (RegistryStore::Key* copy = CreateFull(fresh, target.writePath))
        CopyKeyTree(fresh, source, copy, NestedMount(m, current, target));
    }
    return true;
  }
  RegistryStore::Key* key = existing ? existing : CreateFull(fresh, target.writePath);
  if (!key) return false;
  // A key that had to be created is a change by itself, even when it has no values.
  bool changed = !existing;
  for (const std::wstring& name : target.change->values) {
    std::u16string units = ToRegUnits(name.c_str(), name.size());
    const RegistryStore::Value* now = current.FindValue(source, units);
    const RegistryStore::Value* before = fresh.FindValue(key, units);
    // The listed names serve to detect a difference: present on one side only, or with another
    // type or data. Once one is found, the key's whole value list is rewritten.
    changed = changed || (now == nullptr) != (before == nullptr) || (now && !SameValue(now, before));
  }
  if (!changed) return false;
  // The key's values are written as the registry now holds them, in its order: a value put back
  // by a restore takes its old place again, not the end of the list.
  std::vector<std::u16string> names;
  // The names are collected before the first deletion, because deleting while walking by index
  // would shift the values still to come.
  for (uint32_t i = 0; i < RegistryStore::ValueCount(key); ++i)
    names.push_back(RegistryStore::ValueName(RegistryStore::ValueAt(key, i)).ToUnits());
  for (const std::u16string& name : names) fresh.DeleteValue(key, name);
  // Adding in the source's order is what restores the positions.
  for (uint32_t i = 0; i < RegistryStore::ValueCount(source); ++i) {
    const RegistryStore::Value* v = RegistryStore::ValueAt(source, i);
    fresh.SetValue(key, RegistryStore::ValueName(v).ToUnits(), RegistryStore::ValueType(v), RegistryStore::ValueData(v),
                   RegistryStore::ValueSize(v));
  }
  return true;
}

}  // namespace

// A check to run before changes are made. It writes nothing and reports the first obstacle it
// meets.
bool CanWriteImage(std::string& error) {
  const std::shared_ptr<const Machine> machine = CurrentMachine();
  if (!machine->image) {
    error = "the machine is not an offline installation";
    return false;
  }
  if (!machine->dirtyHives.empty()) {
    error = machine->dirtyHives.front() +
            ": the hive was not closed cleanly and holds changes only in its .LOG1/.LOG2 files; "
            "start that Windows once (or replay its logs) before fixing it";
    return false;
  }
  for (const auto& [mountPath, file] : machine->hiveFiles) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    // Write permission is asked of the folder, since putting a new file in an old one's place
    // changes the folder's entry. The file itself must be readable because WriteBackImage reads it
    // again. errno belongs to the access call that failed.
    if (access(folder.c_str(), W_OK) != 0 || access(file.c_str(), R_OK) != 0) {
      error = file + ": the hive cannot be replaced (" + std::strerror(errno) + ")";
      return false;
    }
  }
  return true;
}

// Goes through four stages: find the hive of each change, read those hives again, apply the
// changes in memory, replace the files that differ. Errors in the first two return before a file
// is touched.
bool WriteBackImage(const std::vector<ImageChange>& keys, std::string& error) {
  error.clear();
  const std::shared_ptr<const Machine> machine = CurrentMachine();
  if (!machine->image) {
    error = "the machine is not an offline installation";
    return false;
  }
  std::vector<ChangeTarget> targets;
  for (const ImageChange& change : keys) {
    if (!ResolveChange(*machine, change, targets, error)) return false;
  }
  // Every hive to write is read afresh and checked before the first one is replaced.
  std::vector<std::unique_ptr<RegistryStore>> fresh(machine->hiveFiles.size());
  for (const ChangeTarget& target : targets) {
    const auto& [mountPath, file] = machine->hiveFiles[target.hive];
    // Several changes may fall into one hive. It is read once and they are applied to the same
    // tree.
    if (fresh[target.hive]) continue;
    HiveHeader header;
    if (!ReadHiveHeader(file, header, error)) return false;
    // Asked again although the load did so too: the file may have changed since, and a load
    // accepts such hives with a warning.
    if (header.Dirty()) {
      error = file + ": the hive was not closed cleanly and holds changes only in its .LOG1/.LOG2 files; "
                     "start that Windows once (or replay its logs) before fixing it; nothing was written";
      return false;
    }
    fresh[target.hive] = std::make_unique<RegistryStore>();
    // Mounted under the same key as at load, so that writePath finds its place in the fresh tree.
    if (!ImportHiveInto(*fresh[target.hive], mountPath, file, error)) return false;
  }
  std::vector<bool> changed(fresh.size(), false);
  {
    const std::shared_ptr<RegistryStore> current = CurrentRegistry();
    // Held across the whole loop, so that the targets see one and the same state of the registry.
    std::shared_lock<RegistryLock> reading(current->Mutex());
    for (const ChangeTarget& target : targets) {
      std::unique_lock<RegistryLock> writing(fresh[target.hive]->Mutex());
      // Set to true and not cleared again: a later change without effect must not cancel an
      // earlier one to the same hive.
      if (ApplyChange(*machine, *current, *fresh[target.hive], target)) changed[target.hive] = true;
    }
  }
  // A hive that already holds the state (a fix of the other part of a classes key) is left alone.
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (!changed[i]) continue;
    const auto& [mountPath, file] = machine->hiveFiles[i];
    // Hives are replaced one after another. A failure stops the loop, and those replaced before it
    // stay replaced.
    if (!ReplaceHiveFile(*fresh[i], mountPath, file, error)) return false;
  }
  return true;
}

// Clears both outputs first, so a caller may reuse them. On success, the warnings may still hold
// something to show.
bool LoadImage(const ImageOptions& options, std::string& error, std::vector<std::string>& warnings) {
  error.clear();
  warnings.clear();
  bool ok = LoadImageUnescaped(options, error, warnings);
  // Messages quote file names from the disk: none may steer the terminal showing them.
  error = EscapeForMessage(error);
  for (std::string& warning : warnings) warning = EscapeForMessage(warning);
  return ok;
}

}  // namespace hv
