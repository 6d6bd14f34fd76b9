// machine.ini: sections [system], [drives], [environment], [folders] and [protection] of
// `key = value` lines. Lines starting with ';' or '#' are comments, as is the rest of a line
// from a ';' that follows a blank. Unknown sections and keys are errors with file and line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "host_text.h"
#include "windows_path.h"
#include "machine_state.h"

namespace hv {

namespace {

// The set includes '\r', so files with CRLF line ends read like those with LF. Text of blanks
// alone gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Folds ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Takes decimal digits and nothing else: from_chars accepts no sign for an unsigned type and no
// leading blank, the test of `end` refuses a rest such as in "12a", and 4294967296 fails as out of
// range. `out` may already be set when the rest is refused ("12a" leaves 12), so callers use it
// only after true.
bool ParseNumber(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at ';', trims blanks and tabs and drops items left empty: "a; ;b;" gives "a" and "b". A
// ';' that follows a blank never arrives here from machine.ini, since ParseMachineIni has already
// cut the value there as a comment; a list has to be written "a; b", not "a ; b".
std::vector<std::wstring> SplitList(const std::wstring& text) {
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring item = text.substr(start, end - start);
    size_t b = item.find_first_not_of(L" \t");
    if (b != std::wstring::npos) {
      size_t e = item.find_last_not_of(L" \t");
      items.push_back(item.substr(b, e - b + 1));
    }
    start = end + 1;
  }
  return items;
}

// What the handlers of one parse share. A handler reports a fault by returning Fail(...), which
// stores the text and gives false; ParseMachineIni then puts the file and line in front of it, so
// the handlers need to know neither.
struct IniContext {
  Machine& machine;
  std::string fault;
  std::vector<std::string> seen;  // section/key pairs given, for duplicates

  bool Fail(std::string text) {
    fault = std::move(text);
    return false;
  }
};

// `key` arrives in lower case and `value` trimmed but in its own case, so the values that are
// fixed words are lowered here, while names and messages keep the spelling of the file.
bool SystemKey(IniContext& c, const std::string& key, const std::string& value) {
  Machine& m = c.machine;
  uint32_t n = 0;
  if (key == "platform") {
    std::string v = Lower(value);
    if (v == "nt") m.platformId = VER_PLATFORM_WIN32_NT;
    else if (v == "9x") m.platformId = VER_PLATFORM_WIN32_WINDOWS;
    else return c.Fail("platform must be nt or 9x, not '" + value + "'");
  } else if (key == "version") {
    // Split at the first dot, with both halves numbers in full: "6.1" gives 6 and 1, while "6" has
    // no dot and "6.1.2" leaves "1.2" for the minor part, so both are refused.
    size_t dot = value.find('.');
    uint32_t major = 0, minor = 0;
    if (dot == std::string::npos || !ParseNumber(value.substr(0, dot), major) ||
        !ParseNumber(value.substr(dot + 1), minor)) {
      return c.Fail("version must be major.minor, not '" + value + "'");
    }
    m.major = major;
    m.minor = minor;
  } else if (key == "build") {
    if (!ParseNumber(value, n)) return c.Fail("build must be a number, not '" + value + "'");
    m.build = n;
  } else if (key == "safe_mode") {
    std::string v = Lower(value);
    if (v == "no") m.cleanBoot = 0;
    else if (v == "yes") m.cleanBoot = 1;
    else if (v == "network") m.cleanBoot = 2;
    else return c.Fail("safe_mode must be yes, no or network, not '" + value + "'");
  } else if (key == "ui_language") {
    // LANGID has 16 bits: the upper bound keeps the cast below from silently turning a larger
    // number into another language.
    if (!ParseNumber(value, n) || n == 0 || n > 0xFFFF) {
      return c.Fail("ui_language must be a decimal language id, not '" + value + "'");
    }
    m.uiLanguage = static_cast<LANGID>(n);
  } else if (key == "acp") {
    if (!ParseNumber(value, n) || n == 0 || n > 65535) return c.Fail("acp must be a code page number, not '" + value + "'");
    m.acp = n;
  } else if (key == "console_session") {
    if (Lower(value) == "none") m.consoleSession = 0xFFFFFFFFu;
    else if (ParseNumber(value, n)) m.consoleSession = n;
    else return c.Fail("console_session must be a number or none, not '" + value + "'");
  } else if (key == "user_name") {
    if (value.empty()) return c.Fail("user_name is empty");
    m.userName = HostToWide(value);
  } else if (key == "computer_name") {
    if (value.empty()) return c.Fail("computer_name is empty");
    m.computerName = HostToWide(value);
  } else if (key == "current_directory") {
    // Only checked for being absolute here and stored as written; LoadMachineDirectory normalizes
    // it once the drives and the defaults are in place.
    if (!IsAbsoluteWindowsPath(HostToWide(value))) return c.Fail("current_directory must be a full path");
    m.currentDirectory = HostToWide(value);
  } else {
    return c.Fail("unknown key '" + key + "' in [system]");
  }
  return true;
}

// `<letter> = <type>[, mounted]`
bool DriveKey(IniContext& c, const std::string& key, const std::string& value) {
  // The key is already in lower case, so "C" and "c" both arrive as 'c' and select drives[2].
  if (key.size() != 1 || key[0] < 'a' || key[0] > 'z') return c.Fail("unknown key '" + key + "' in [drives]: a drive letter is expected");
  // Without a comma substr(0, npos) takes the whole value as the type. With one, everything after
  // the first comma must be the single word, so "fixed, mounted, x" is refused.
  const size_t comma = value.find(',');
  std::string v = Lower(Trim(value.substr(0, comma)));
  bool mounted = false;
  if (comma != std::string::npos) {
    if (Lower(Trim(value.substr(comma + 1))) != "mounted")
      return c.Fail("drive must be '<type>' or '<type>, mounted', not '" + value + "'");
    mounted = true;
  }
  UINT type;
  if (v == "fixed") type = DRIVE_FIXED;
  else if (v == "removable") type = DRIVE_REMOVABLE;
  else if (v == "cdrom") type = DRIVE_CDROM;
  else if (v == "remote") type = DRIVE_REMOTE;
  else if (v == "ramdisk") type = DRIVE_RAMDISK;
  else return c.Fail("drive type must be fixed, removable, cdrom, remote or ramdisk, not '" + value + "'");
  // The sections are parsed before LoadDrives looks at the folders. It keeps a type set here and
  // makes a drive fixed only when none was given, and `mounted` is what lets a drive's folder lead
  // outside the machine directory.
  c.machine.drives[key[0] - 'a'].type = type;
  c.machine.drives[key[0] - 'a'].mounted = mounted;
  return true;
}

// `<letter> = <file system>[, <total bytes>, <free bytes>][, <label>]`
bool VolumeKey(IniContext& c, const std::string& key, const std::string& value) {
  // The number of fields decides their meaning: one is the file system alone, two add a label,
  // three add both sizes, four add sizes and label. So "NTFS, Data" sets a label, "NTFS, 1000,
  // 400" sets sizes, and a label cannot contain a comma.
  if (key.size() != 1 || key[0] < 'a' || key[0] > 'z') return c.Fail("unknown key '" + key + "' in [volumes]: a drive letter is expected");
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    fields.push_back(Trim(value.substr(start, end - start)));
    start = end + 1;
  }
  DriveInfo& drive = c.machine.drives[key[0] - 'a'];
  if (fields.empty() || fields[0].empty() || fields.size() > 4) {
    return c.Fail("volume must be '<file system>[, <total bytes>, <free bytes>][, <label>]'");
  }
  drive.fileSystem = HostToWide(fields[0]);
  if (fields.size() >= 3) {
    uint64_t total = 0, free = 0;
    // ParseNumber holds 32 bits, too few for the bytes of a volume above 4 GiB; this applies the
    // same strict rule in 64 bits.
    auto parse = [](const std::string& t, uint64_t& out) {
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
      return !t.empty() && ec == std::errc() && end == t.data() + t.size();
    };
    if (!parse(fields[1], total) || !parse(fields[2], free) || free > total) {
      return c.Fail("volume sizes must be numbers of bytes, the free ones no more than the total");
    }
    // Set together with both sizes and only after they passed the check, so a volume line without
    // sizes leaves the flag and the figures as they were.
    drive.fixedFigures = true;
    drive.totalBytes = total;
    drive.freeBytes = free;
  }
  if (fields.size() == 2 || fields.size() == 4) drive.label = HostToWide(fields.back());
  return true;
}

// `<process id> = <image>, <session>[, <user>][, no_open][, no_token][, no_impersonate][, no_profile]`
bool ProcessKey(IniContext& c, const std::string& key, const std::string& value) {
  uint32_t id = 0;
  if (!ParseNumber(key, id) || id == 0) return c.Fail("unknown key '" + key + "' in [processes]: a process id is expected");
  // The check for repeated keys in ParseMachineIni compares text, and "7" and "07" differ there
  // though they name one process; this one compares the parsed ids.
  if (c.machine.Process(id)) return c.Fail("process " + key + " given twice");
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    fields.push_back(Trim(value.substr(start, end - start)));
    start = end + 1;
  }
  MachineProcess p;
  p.id = id;
  uint32_t session = 0;
  if (fields.size() < 2 || fields[0].empty() || !ParseNumber(fields[1], session)) {
    return c.Fail("process must be '<image>, <session>[, <user>][, flags]'");
  }
  p.image = HostToWide(fields[0]);
  p.session = session;
  // Flags are matched before the user, so the third field is a user name only when it is no flag:
  // "a.exe, 1, no_open" has no user, "a.exe, 1, bob, no_open" has both. Any later field must be a
  // flag, and an empty field is an error. A user called like a flag cannot be given.
  for (size_t i = 2; i < fields.size(); ++i) {
    std::string flag = Lower(fields[i]);
    if (flag == "no_open") p.openDenied = true;
    else if (flag == "no_token") p.tokenDenied = true;
    else if (flag == "no_impersonate") p.impersonationDenied = true;
    else if (flag == "no_profile") p.profileFails = true;
    else if (i == 2 && !fields[i].empty()) p.user = HostToWide(fields[i]);
    else return c.Fail("unknown process flag '" + fields[i] + "'");
  }
  c.machine.processes.push_back(std::move(p));
  return true;
}

// `<class name> = <title>`
bool WindowKey(IniContext& c, const std::string& className, const std::string& title) {
  c.machine.windows.emplace_back(HostToWide(className), HostToWide(title));
  return true;
}

// The name comes in its own case. Repeats are found by asking the machine itself, which is why
// ParseMachineIni leaves this section out of its own check. '%' is refused because it delimits
// names in Windows text such as %PATH%.
bool EnvironmentKey(IniContext& c, const std::string& rawKey, const std::string& value) {
  std::wstring name = HostToWide(rawKey);
  if (name.find(L'=') != std::wstring::npos || name.find(L'%') != std::wstring::npos) {
    return c.Fail("invalid environment variable name '" + rawKey + "'");
  }
  if (c.machine.Environment(name)) return c.Fail("environment variable '" + rawKey + "' given twice");
  c.machine.environment.emplace_back(name, HostToWide(value));
  return true;
}

// A machine may hold paths longer than the file functions take (they then fail on them, as on
// Windows): only a path that names nothing is wrong in machine.ini.
bool DescribesAPath(PathFault fault) { return fault == PathFault::None || fault == PathFault::TooLong; }

bool FolderKey(IniContext& c, const std::string& key, const std::string& value) {
  if (!IsKnownFolderKey(key)) return c.Fail("unknown key '" + key + "' in [folders]");
  std::wstring path = HostToWide(value);
  if (!IsAbsoluteWindowsPath(path)) return c.Fail("folder " + key + " must be a full path");
  WindowsPath normal;
  // Normalizing against a fresh Machine keeps the result independent of the sections read so far,
  // so [folders] may stand before or after [drives].
  Machine empty;
  if (!DescribesAPath(NormalizePath(empty, path, normal))) return c.Fail("folder " + key + " is not a valid path");
  c.machine.folders.push_back({key, 0, normal.Text()});
  return true;
}

// Both lists are appended to, so a key may be repeated over several lines and the items add up.
// Entries are stored in canonical upper case: files as normalized full paths, keys as
// CanonicalKeyPath spells them.
bool ProtectionKey(IniContext& c, const std::string& key, const std::string& value) {
  if (key == "files") {
    Machine empty;
    for (const std::wstring& item : SplitList(HostToWide(value))) {
      WindowsPath normal;
      if (!IsAbsoluteWindowsPath(item) || !DescribesAPath(NormalizePath(empty, item, normal))) {
        return c.Fail("protected file '" + WideToHost(item) + "' is not a full path");
      }
      c.machine.protectedFiles.push_back(UpcaseName(normal.Text()));
    }
  } else if (key == "keys") {
    for (std::wstring item : SplitList(HostToWide(value))) {
      ProtectedKey entry;
      // The ending has to come off before the path is made canonical, or '*' would stay in it as
      // the name of a key. "HKLM\Software\*" becomes HKEY_LOCAL_MACHINE\SOFTWARE with `subtree`
      // set; without the ending the same path is stored with the flag left alone.
      if (item.size() >= 2 && item.compare(item.size() - 2, 2, L"\\*") == 0) {
        entry.subtree = true;
        item.resize(item.size() - 2);
      }
      if (!CanonicalKeyPath(item, entry.upperPath)) {
        return c.Fail("protected key '" + WideToHost(item) + "' has no known root key");
      }
      c.machine.protectedKeys.push_back(std::move(entry));
    }
  } else {
    return c.Fail("unknown key '" + key + "' in [protection]");
  }
  return true;
}

}  // namespace

// Gives one spelling for each key, so that paths can be compared as plain text: upper case, the
// root's long name, no separator at the end. HKCR is mapped to the machine's classes key. False
// for an unknown root or an empty path, with `out` left untouched.
bool CanonicalKeyPath(std::wstring_view path, std::wstring& out) {
  std::wstring upper = UpcaseName(path);
  while (!upper.empty() && upper.back() == L'\\') upper.pop_back();
  size_t slash = upper.find(L'\\');
  std::wstring root = upper.substr(0, slash);
  std::wstring rest = slash == std::wstring::npos ? std::wstring() : upper.substr(slash);
  if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE") out = L"HKEY_LOCAL_MACHINE";
  else if (root == L"HKCU" || root == L"HKEY_CURRENT_USER") out = L"HKEY_CURRENT_USER";
  else if (root == L"HKU" || root == L"HKEY_USERS") out = L"HKEY_USERS";
  else if (root == L"HKCC" || root == L"HKEY_CURRENT_CONFIG") out = L"HKEY_CURRENT_CONFIG";
  else if (root == L"HKCR" || root == L"HKEY_CLASSES_ROOT") out = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES";
  else return false;
  // Empty names between separators name nothing.
  std::wstring cleaned;
  // Keeps the first separator of each run. For "hklm\\\\Software\\" in C++ spelling, the rest is
  // two separators and SOFTWARE; the first is kept, the second dropped, and the result is
  // HKEY_LOCAL_MACHINE\SOFTWARE.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == L'\\' && (cleaned.empty() || cleaned.back() == L'\\')) {
      if (cleaned.empty()) cleaned += L'\\';
      continue;
    }
    cleaned += rest[i];
  }
  if (cleaned == L"\\") cleaned.clear();
  out += cleaned;
  return true;
}

// Knows the five predefined roots; any other handle gives an empty string. HKEY_CLASSES_ROOT keeps
// its own name here, and it is CanonicalKeyPath that turns it into the key below
// HKEY_LOCAL_MACHINE.
std::wstring RootKeyName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
  if (root == HKEY_USERS) return L"HKEY_USERS";
  if (root == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG";
  return std::wstring();
}

// `text` is complete only when this returns true; after a read error or an oversized file it holds
// the part read so far.
bool ReadRegularFile(const std::string& file, size_t maxBytes, std::string& text, std::string& error) {
  text.clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is then
  // checked on the descriptor, so the check holds for the very file that is read, even if the name
  // changes meanwhile.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = file + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok || !S_ISREG(st.st_mode)) {
    error = file + (ok && S_ISDIR(st.st_mode) ? ": is a directory, not a file" : ": not a regular file");
    close(fd);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file + ": read error (" + std::strerror(errno) + ")";
      ok = false;
      break;
    }
    if (n == 0) break;
    // Counted while reading instead of trusting the size from fstat, since a file can grow in
    // between. A file of exactly maxBytes is accepted.
    if (text.size() + static_cast<size_t>(n) > maxBytes) {
      error = file + ": larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// Fills `machine` line by line and stops at the first fault, so after false it holds the settings
// read before that line. LoadMachineDirectory therefore passes a new Machine and drops it on
// failure.
bool ParseMachineIni(const std::string& file, Machine& machine, std::string& error) {
  // Settings, not data: a megabyte is far more than any machine needs.
  constexpr size_t kMaxIniBytes = 1 << 20;
  std::string text;
  if (!ReadRegularFile(file, kMaxIniBytes, text, error)) return false;
  // A UTF-8 byte order mark would otherwise become part of the first line, and a "[system]" there
  // would not be seen as a header.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    error = file + ":1: machine.ini must be UTF-8 text, not UTF-16";
    return false;
  }

  IniContext context{machine, {}, {}};
  std::string section;
  size_t lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    auto fail = [&](const std::string& fault) {
      error = file + ":" + std::to_string(lineNumber) + ": " + fault;
      return false;
    };
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Comments are cut from values only, so a header must end its line: "[system] ; note" is
      // refused here. A lone "[" fails too, as its last character is not ']'.
      if (line.back() != ']') return fail("section header without ']'");
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      if (section != "system" && section != "drives" && section != "environment" && section != "folders" &&
          section != "protection" && section != "volumes" && section != "processes" &&
          section != "windows") {
        return fail("unknown section [" + section + "]");
      }
      // The header alone counts, so an empty [processes] section differs from none at all.
      if (section == "processes") machine.processesGiven = true;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected 'key = value'");
    if (section.empty()) return fail("key outside a section");
    std::string rawKey = Trim(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    // Runs on the untrimmed value, so that in "key = ;note" the blank after '=' still marks the
    // comment and the value is empty. A ';' right after '=' or after other text stays: "C:\a;C:\b"
    // is kept whole, "C:\a ;note" becomes "C:\a".
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
        value.resize(i);
        break;
      }
    }
    value = Trim(value);
    if (rawKey.empty()) return fail("empty key");
    std::string key = section == "environment" || section == "windows" ? rawKey : Lower(rawKey);
    // `seen` lasts for the whole file, so a key repeated under a second header of the same section
    // is caught as well. [protection] is left out because its lists may be continued.
    if (section != "environment" && section != "protection") {
      std::string id = section + "/" + key;
      for (const std::string& s : context.seen) {
        if (s == id) return fail("key '" + rawKey + "' given twice in [" + section + "]");
      }
      context.seen.push_back(id);
    }
    // The last branch takes whatever the others do not, and is right only because the header check
    // admits known names. A new section needs its name there and a branch here, or its keys would
    // go to ProtectionKey.
    bool ok = section == "system"        ? SystemKey(context, key, value)
              : section == "drives"      ? DriveKey(context, key, value)
              : section == "volumes"     ? VolumeKey(context, key, value)
              : section == "processes"   ? ProcessKey(context, key, value)
              : section == "windows"     ? WindowKey(context, rawKey, value)
              : section == "environment" ? EnvironmentKey(context, rawKey, value)
              : section == "folders"     ? FolderKey(context, key, value)
                                         : ProtectionKey(context, key, value);
    if (!ok) return fail(context.fault);
  }
  return true;
}

}  // namespace hv
