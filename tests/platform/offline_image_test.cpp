// Offline Windows installations: hive files written by our own writer and read back through
// hivex, a synthetic system drive loaded as the machine, and the errors for damaged input.
#include <gtest/gtest.h>
#include <hivex.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"
#include "platform/linux/hive_file.h"
#include "platform/linux/registry_store.h"
#include "support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using hv::RegistryStore;

// A file that can't be opened gives an empty string, just as an empty file does, so tests about a
// file's presence ask fs::exists instead.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, so a test can name a path deep in the image, and replaces a file
// that is already there. The stream closes on return, so the next step reads the complete bytes.
void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own, removed at the end.
class TempDir {
 public:
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
  // zero, not the string itself. An unset and an empty TMPDIR both fall back to /tmp.
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/hv_offline_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    path_ = mkdtemp(buffer.data());
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing file errors out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The .reg export of one key tree of a store, as text to compare.
std::string ExportText(const RegistryStore& store, const wchar_t* keyPath, const std::string& file) {
  std::string error;
  // The exporter writes to a file, so the text takes a detour through `file`. It is read back
  // before returning, which lets a loop pass the same name each round.
  EXPECT_TRUE(hv::ExportRegistryFrom(store, file, keyPath, error)) << error;
  return ReadBytes(file);
}

std::string RegText(const std::string& body) { return "Windows Registry Editor Version 5.00\n\n" + body; }

// Imports .reg text into a new store.
std::unique_ptr<RegistryStore> StoreFrom(const TempDir& dir, const std::string& regBody) {
  // The store is independent of the loaded machine. in.reg is overwritten by the next call with
  // the same folder, which does no harm because the import is over by then.
  auto store = std::make_unique<RegistryStore>();
  std::string file = dir.Path() + "/in.reg";
  WriteBytes(file, RegText(regBody));
  std::string error;
  EXPECT_TRUE(hv::ImportRegFileInto(*store, file, error)) << error;
  return store;
}

// Writes `keyPath` of `store` as a hive file.
void WriteHive(const RegistryStore& store, const wchar_t* keyPath, const std::string& file) {
  std::string error;
  fs::create_directories(fs::path(file).parent_path());
  // Each wchar_t becomes one UTF-16 unit with no surrogate handling, which is enough for the plain
  // ASCII key paths used here.
  std::wstring path(keyPath);
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_TRUE(hv::WriteHiveFile(store, std::u16string(path.begin(), path.end()), file, error)) << error;
}

// Registry text goes into a store, from there into a hive file, and through the import into a
// second store. Equal exports of the two stores prove that names, types and data survived the
// trip.
TEST(HiveFile, WrittenHiveReadsBackThroughHivexUnchanged) {
  TempDir dir;
  // The data lengths 1, 4 and 5 lie on both sides of the four bytes a hive can keep inside the
  // value record itself; longer data needs a cell of its own. The names cover both storage forms,
  // one byte per character for Latin-1 and UTF-16 for the rest.
  std::string body =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n"
      "@=\"default\"\n"
      "\"empty\"=\"\"\n"
      "\"dword\"=dword:00000010\n"
      "\"one\"=hex:01\n"
      "\"four\"=hex:01,02,03,04\n"
      "\"five\"=hex:01,02,03,04,05\n"
      "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
      "\"expand\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"none\"=hex(0):\n"
      "\"\xC3\xA9t\xC3\xA9\"=\"latin-1 name\"\n"
      "\"\xE2\x82\xAC\"=\"wide name\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Zeta]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\_under]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\[bracket]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\alpha\\deeper\\deepest]\n"
      "\"v\"=\"x\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\\xD0\x96\xD1\x83\xD0\xBA]\n";
  // Data beyond one cell's limit goes into big-data segments; many subkeys into several lists.
  body += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Big]\n\"blob\"=hex:";
  // Bytes 0, 1, 2 are cd, ab, cd and so on, with a comma before each byte but the first. 40,000
  // bytes are well over the 16,344 that a single data cell may hold.
  for (int i = 0; i < 40000; ++i) {
    if (i > 0) body += ',';
    body += i % 2 ? "ab" : "cd";
  }
  body += "\n";
  // Name order differs from creation order here: k10 sorts before k2, so the writer can't simply
  // emit the subkeys as they were numbered.
  for (int i = 0; i < 1300; ++i) body += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Many\\k" + std::to_string(i) + "]\n";
  auto original = StoreFrom(dir, body);
  const std::string hive = dir.Path() + "/T.hive";
  WriteHive(*original, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\T", hive);

  hv::HiveHeader header;
  std::string error;
  ASSERT_TRUE(hv::ReadHiveHeader(hive, header, error)) << error;
  // A finished write has to leave matching sequence numbers, or the program would treat its own
  // output as a hive left open by a crash.
  EXPECT_FALSE(header.Dirty());
  EXPECT_EQ(header.major, 1u);

  // This store starts empty, so whatever it exports below must have come from the hive file.
  RegistryStore copy;
  ASSERT_TRUE(hv::ImportHiveInto(copy, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\T", hive, error)) << error;
  EXPECT_EQ(ExportText(copy, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\T", dir.Path() + "/b.reg"),
            ExportText(*original, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\T", dir.Path() + "/a.reg"));
}

TEST(HiveFile, SubkeysAreWrittenInWindowsOrder) {
  // Windows keeps subkeys in the order of their upper-cased names: "[" and "_" sort after "Z".
  TempDir dir;
  // Upper-cased, the names start with A (0x41), Z (0x5A), [ (0x5B) and _ (0x5F), which gives
  // apple, Zed, [a, _b. Comparing the names as written would put apple last, and comparing them in
  // lower case would put Zed last, so either mistake shows.
  auto store = StoreFrom(dir,
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\O\\_b]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\O\\Zed]\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\O\\[a]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\O\\apple]\n");
  const std::string hive = dir.Path() + "/O.hive";
  WriteHive(*store, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\O", hive);
  // hivex lists the children in the order the file holds them.
  std::unique_ptr<hive_h, int (*)(hive_h*)> h(hivex_open(hive.c_str(), 0), hivex_close);
  ASSERT_TRUE(h);
  // hivex returns a malloc'ed array that ends with a zero handle. The array and each name belong
  // to the caller, hence the free calls; push_back has copied the name before it is released.
  hive_node_h* children = hivex_node_children(h.get(), hivex_root(h.get()));
  ASSERT_NE(children, nullptr);
  std::vector<std::string> names;
  for (size_t i = 0; children[i]; ++i) {
    char* name = hivex_node_name(h.get(), children[i]);
    names.push_back(name);
    free(name);
  }
  free(children);
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Zed", "[a", "_b"}));
  // And the tools that read hives take it whole.
  std::string command = "hivexregedit --export --prefix 'HKEY_LOCAL_MACHINE\\O' '" + hive + "' '\\' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  // pclose returns the tool's exit status, so a complaint about the hive fails the test here, with
  // the tool's own messages (2>&1) as the explanation.
  ASSERT_EQ(pclose(pipe), 0) << out;
  // The closing bracket ties the match to the end of a key line, so a longer key name that merely
  // starts the same way doesn't count.
  for (const char* key : {"\\apple]", "\\Zed]", "\\[a]", "\\_b]"}) EXPECT_NE(out.find(key), std::string::npos) << out;
}

// Rewrites a hive's sequence numbers and header checksum, as a crash in the middle of a write
// leaves them.
void MakeDirty(const std::string& hive) {
  std::string bytes = ReadBytes(hive);
  // The header holds two sequence numbers, at offsets 4 and 8, which are equal after a clean
  // close. Raising the low byte of the second makes them differ, even when it wraps from 0xFF to
  // 0.
  bytes[8] = static_cast<char>(bytes[8] + 1);
  uint32_t sum = 0;
  // The checksum is the XOR of the 127 little-endian words before offset 0x1FC (508 bytes) and is
  // stored right there. It has to be recomputed after the change, or the header would be damaged
  // rather than merely dirty.
  for (size_t i = 0; i < 0x1FC; i += 4) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + i, 4);
    sum ^= v;
  }
  std::memcpy(bytes.data() + 0x1FC, &sum, 4);
  WriteBytes(hive, bytes);
}

// A Windows system drive built from registry text: SOFTWARE, SYSTEM, two profiles (one of them
// the Default template, which is never a user) and a user's classes.
class OfflineImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The padding spreads SOFTWARE over several bins, so that a cut file ends inside one.
    std::string padding = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Padding]\n\"p\"=hex:";
    for (int i = 0; i < 9000; ++i) padding += i ? ",00" : "00";
    // One store supplies all the hives; Alice, Alice_Classes and Template are just places to build
    // them. Select names set 2, and the sets differ on purpose: set 1 has the Path "old" and no
    // computer name, so a loader that picked the wrong set is caught.
    auto source = StoreFrom(dir_, padding + "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
        "\"SystemRoot\"=\"C:\\\\WINDOWS\"\n"
        "\"CurrentMajorVersionNumber\"=dword:0000000a\n"
        "\"CurrentMinorVersionNumber\"=dword:00000000\n"
        "\"CurrentVersion\"=\"6.3\"\n"
        "\"CurrentBuildNumber\"=\"22631\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\n"
        "\"ProfilesDirectory\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,44,00,72,00,69,00,76,00,65,00,25,\\\n"
        "  00,5c,00,55,00,73,00,65,00,72,00,73,00,00,00\n"
        "\"ProgramData\"=\"C:\\\\ProgramData\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n"
        "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
        "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.machineext]\n@=\"machine\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.both]\n@=\"machine\"\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n\"Current\"=dword:00000002\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment]\n"
        "\"Path\"=\"old\"\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\ComputerName\\ComputerName]\n"
        "\"ComputerName\"=\"OFFLINE-PC\"\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Session Manager\\Environment]\n"
        "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,5c,00,73,00,\\\n"
        "  79,00,73,00,74,00,65,00,6d,00,33,00,32,00,00,00\n"
        "\"windir\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,00,00\n"
        "[HKEY_USERS\\Alice\\Environment]\n\"Path\"=\"C:\\\\Tools\"\n"
        "[HKEY_USERS\\Alice\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
        "\"Fonts\"=\"D:\\\\MyFonts\"\n"
        "[HKEY_USERS\\Alice\\Software\\Marker]\n"
        "[HKEY_USERS\\Alice_Classes\\.userext]\n@=\"user\"\n"
        "[HKEY_USERS\\Alice_Classes\\.both]\n@=\"user\"\n"
        "[HKEY_USERS\\Template\\Software\\Template]\n");
    root_ = dir_.Path() + "/image";
    // The folder and file names differ in case from Windows\System32\config, so on a
    // case-sensitive file system the loader has to find them by comparing without case.
    WriteHive(*source, L"HKEY_LOCAL_MACHINE\\SOFTWARE", root_ + "/WINDOWS/system32/Config/SOFTWARE");
    WriteHive(*source, L"HKEY_LOCAL_MACHINE\\SYSTEM", root_ + "/WINDOWS/system32/Config/SYSTEM");
    WriteHive(*source, L"HKEY_USERS\\Alice", root_ + "/Users/Alice/NTUSER.DAT");
    WriteHive(*source, L"HKEY_USERS\\Alice_Classes", root_ + "/Users/Alice/AppData/Local/Microsoft/Windows/UsrClass.dat");
    WriteHive(*source, L"HKEY_USERS\\Template", root_ + "/Users/Default/NTUSER.DAT");
    // A profile folder without an NTUSER.DAT, which must not be counted as a user.
    fs::create_directories(root_ + "/Users/Public");
    WriteBytes(root_ + "/WINDOWS/notepad.exe", "MZ");
  }
  // The Reg functions take no machine argument: what is loaded is shared by the whole process and
  // would leak into the next test. This runs before the fixture's members are destroyed, so the
  // machine is let go before the image folder is deleted.
  void TearDown() override { hv::ResetMachine(); }

  bool Load(hv::ImageOptions options, std::string& error, std::vector<std::string>& warnings) {
    return hv::LoadImage(options, error, warnings);
  }

  // Any failure to open counts as absent. The handle is closed at once, so a check leaves no key
  // open for the steps that follow.
  static bool KeyExists(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  static std::wstring DefaultValue(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<missing>";
    wchar_t buffer[64] = {};
    // One character is held back from the size, so the zeroed last element still ends the string
    // if the stored data has no terminator. A value that doesn't fit in the other 63 characters
    // makes the query fail and reads as "<missing>".
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    LONG result = RegQueryValueExW(key, L"", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? buffer : L"<missing>";
  }
  static std::wstring Expand(const wchar_t* text) {
    wchar_t buffer[1024];
    DWORD n = ExpandEnvironmentStringsW(text, buffer, 1024);
    // The returned length counts the terminating zero. A result above 1024 means the buffer was
    // too small, and 0 means failure; both become an empty string, which no expectation in these
    // tests matches.
    return n == 0 || n > 1024 ? std::wstring() : std::wstring(buffer);
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(OfflineImage, HivesAreMountedAsWindowsMountsThem) {
  std::string error;
  std::vector<std::string> warnings;
  // The empty second field is the user name. It leaves the choice to the loader, which works only
  // as long as the image has a single profile.
  ASSERT_TRUE(Load({root_, "", {}, {}}, error, warnings)) << error;
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Marker"));  // the only profile, chosen by itself
  // The Default folder has an NTUSER.DAT too, so the choice can't rest on that file alone.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Template"));
  // HKEY_CLASSES_ROOT: the user's classes over the machine's.
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, L".machineext"), L"machine");
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, L".userext"), L"user");
  // Both hives define .both with different text, which makes the precedence visible; the two lines
  // above only show that each side is merged in.
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, L".both"), L"user");
  // CurrentControlSet is the set Select\Current names.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet001"));

  OSVERSIONINFOW version{};
  // GetVersionExW reads this size to learn which structure it was given and fails if it isn't set.
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExW(&version));
  // The 10 comes from CurrentMajorVersionNumber (0x0a). The older CurrentVersion text says 6.3 and
  // must not win.
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwMinorVersion, 0u);
  EXPECT_EQ(version.dwBuildNumber, 22631u);

  // The first half comes from ControlSet002, the set Select names; had set 1 been used, the result
  // would start with "old".
  EXPECT_EQ(Expand(L"%PATH%"), L"C:\\WINDOWS\\system32;C:\\Tools");  // the user's Path follows the system's
  // Each name tests another source: the system environment, the chosen profile's folder,
  // ProgramFilesDir in SOFTWARE, and the computer name in the current control set.
  EXPECT_EQ(Expand(L"%windir%|%USERPROFILE%|%ProgramFiles%|%COMPUTERNAME%"),
            L"C:\\WINDOWS|C:\\Users\\Alice|C:\\Program Files|OFFLINE-PC");
  wchar_t fonts[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, 0, fonts), S_OK);
  // The image has no drive D. The path is expected just as the user's Shell Folders value gives
  // it, in place of a default below C:\WINDOWS.
  EXPECT_STREQ(fonts, L"D:\\MyFonts");

  // Drive C is the image, its names matched without case.
  EXPECT_NE(GetFileAttributesW(L"C:\\WINDOWS\\NOTEPAD.EXE"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
}

TEST_F(OfflineImage, ProfilesAreChosenOrListed) {
  std::string error;
  std::vector<std::string> warnings;
  hv::ImageOptions unknown{root_, "Bob", {}, {}};
  EXPECT_FALSE(Load(unknown, error, warnings));
  EXPECT_NE(error.find("--user Bob: no such profile"), std::string::npos) << error;
  // The list offers Alice alone: neither Default nor Public is a name the user could choose.
  EXPECT_NE(error.find("(profiles: Alice)"), std::string::npos) << error;

  // With Bob's hive in place, the empty user name that worked before becomes ambiguous and has to
  // be refused. The file name is in lower case this time, so it too is matched without case.
  auto second = StoreFrom(dir_, "[HKEY_USERS\\Bob\\Software\\BobMarker]\n");
  WriteHive(*second, L"HKEY_USERS\\Bob", root_ + "/Users/Bob/ntuser.dat");
  EXPECT_FALSE(Load({root_, "", {}, {}}, error, warnings));
  EXPECT_NE(error.find("several user profiles (Alice, Bob); choose one with --user NAME"), std::string::npos) << error;
  // "bob" finds the folder Bob, and %USERPROFILE% below then shows the folder's own spelling, not
  // the one that was typed.
  ASSERT_TRUE(Load({root_, "bob", {}, {}}, error, warnings)) << error;
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\BobMarker"));
  EXPECT_EQ(Expand(L"%USERPROFILE%"), L"C:\\Users\\Bob");
}

TEST_F(OfflineImage, DirtyHiveIsReadWithAWarningThatNamesIt) {
  const std::string ntuser = root_ + "/Users/Alice/NTUSER.DAT";
  MakeDirty(ntuser);
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(Load({root_, "", {}, {}}, error, warnings)) << error;
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can only match at the start, so this means "begins with". The warning
  // has to open with the path, or the user couldn't tell which hive it is about.
  EXPECT_EQ(warnings[0].rfind(ntuser + ": the hive was not closed cleanly", 0), 0u) << warnings[0];
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Marker"));
}

TEST_F(OfflineImage, BadInputIsAnErrorNamingTheFileAndLeavesTheMachine) {
  const std::string software = root_ + "/WINDOWS/system32/Config/SOFTWARE";
  const std::string good = ReadBytes(software);
  struct Case {
    const char* what;
    std::string bytes;  // written in place of SOFTWARE; empty: removed
    const char* expected;
  };
  // This drops 3,996 bytes, so 100 bytes remain of the final 4,096. The header is untouched and
  // still states the full length; only a check against the real file size or the bins can notice.
  std::string truncated = good.substr(0, good.size() - 4096 + 100);  // the last bin cut short
  std::string badBin = good;
  // The bins begin at 0x1000, right after the header block, each with an "hbin" signature. The
  // header checksum covers only the first 508 bytes and stays valid, so the error has to come from
  // checking the bins.
  badBin[0x1000] = 'X';
  const Case cases[] = {
      {"missing", "", "not the root of a Windows system drive (no Windows\\System32\\config\\SOFTWARE)"},
      {"text", std::string(9000, 'x'), "not a registry hive (no \"regf\" signature)"},
      {"short", "regf", "too short to be a registry hive"},
      {"truncated", truncated, "not a readable registry hive"},
      {"damaged bin", badBin, "not a readable registry hive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the file, so nothing of the previous case remains, and the
    // "missing" case simply writes nothing back.
    fs::remove(software);
    if (!c.bytes.empty()) WriteBytes(software, c.bytes);
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(Load({root_, "", {}, {}}, error, warnings));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // When SOFTWARE is absent the message is about the drive, as there is no file to name. In the
    // other cases it has to begin with the file's path.
    if (!c.bytes.empty()) {
      EXPECT_EQ(error.rfind(software, 0), 0u) << error;
    }
    // Alice's own hive is intact in all the cases, so her marker would appear if the loader
    // mounted hives before it had accepted SOFTWARE.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Marker"));  // nothing of it was used
  }
  // A FIFO in place of a hive cannot hold the load.
  fs::remove(software);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The loader has to look at the file type first, or this test would hang rather than fail.
  ASSERT_EQ(mkfifo(software.c_str(), 0600), 0);
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_FALSE(Load({root_, "", {}, {}}, error, warnings));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(OfflineImage, SingleHivesMountWithoutADisk) {
  std::string error;
  std::vector<std::string> warnings;
  hv::ImageOptions options;
  // Each entry is KEY=FILE. The two spell the key differently, once as a short root name and once
  // in full with a trailing backslash, and both must be accepted.
  options.hives = {"HKCU=" + root_ + "/Users/Alice/NTUSER.DAT",
                   "HKEY_CLASSES_ROOT\\=" + root_ + "/Users/Alice/AppData/Local/Microsoft/Windows/UsrClass.dat"};
  ASSERT_TRUE(Load(options, error, warnings)) << error;
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Marker"));
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, L".userext"), L"user");
  // Without a disk there is no SOFTWARE hive, yet what was mounted at HKEY_CLASSES_ROOT must also
  // be visible as the machine's classes.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.userext"));

  // In turn: no "=", an unknown root, and an empty file name. The message must begin by repeating
  // the option as it was typed.
  for (const char* bad : {"HKCU", "HKXX\\Software=/x", "HKLM\\SOFTWARE="}) {
    SCOPED_TRACE(bad);
    options.hives = {bad};
    EXPECT_FALSE(Load(options, error, warnings));
    EXPECT_EQ(error.rfind(std::string("--hive ") + bad, 0), 0u) << error;
  }
}

}  // namespace

namespace {

// The hives of public test suites kept in tests/data/hives: each opens, or fails with a message
// naming it; the dirty one is told apart.
TEST(HiveFile, RealHivesOpenOrFailClearly) {
  const std::string data = std::string(HV_SOURCE_DIR) + "/tests/data/hives";
  TempDir dir;
  // The counts are compared only for hives that open. When `error` is set, it is the exact text
  // expected after the file's path.
  struct Case {
    const char* name;
    bool opens;
    bool dirty;
    size_t keys;    // with the root, as hivexregedit --export lists them
    size_t values;
    const char* error;
  };
  const Case cases[] = {
      {"hivex__minimal", true, false, 1, 0, nullptr},
      {"hivex__special", true, false, 4, 3, nullptr},
      {"hivex__rlenvalue_test_hive", true, false, 2, 6, nullptr},
      {"ez__NTUSER1.DAT", true, false, 595, 878, nullptr},
      {"regipy__UsrClass.dat", true, true, 6205, 12369, nullptr},
      {"regipy__corrupted_system_hive", false, false, 0, 0,
       ": not a readable registry hive (its bins or cells are damaged)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Path() + "/" + c.name;
    // Unpacks into the test's own folder, so the source tree stays unchanged. A missing xz or data
    // file gives a nonzero status and stops the test at the next line.
    std::string command = "xz -dc '" + data + "/" + c.name + ".xz' > '" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    hv::HiveHeader header;
    std::string error;
    // The header must be readable even for the damaged hive, whose fault lies further in; only the
    // import below is allowed to reject it.
    ASSERT_TRUE(hv::ReadHiveHeader(file, header, error)) << error;
    EXPECT_EQ(header.Dirty(), c.dirty);
    RegistryStore store;
    EXPECT_EQ(hv::ImportHiveInto(store, u"HKEY_USERS\\X", file, error), c.opens) << error;
    if (c.error) {
      EXPECT_EQ(error, file + c.error);
    } else {
      // The lock is held for the whole walk, since the key pointers lead straight into the store's
      // own data.
      std::shared_lock<hv::RegistryLock> lock(store.Mutex());
      const RegistryStore::Key* x = store.FindPath(store.RootKey(RegistryStore::Root::Users), u"X");
      ASSERT_NE(x, nullptr);
      size_t keys = 0, values = 0;
      // A walk with its own stack instead of recursion, so deep trees can't exhaust the call
      // stack. The hive's root is the first entry and is counted, which is why the minimal hive
      // has 1 key and 0 values.
      std::vector<const RegistryStore::Key*> work{x};
      while (!work.empty()) {
        const RegistryStore::Key* key = work.back();
        work.pop_back();
        ++keys;
        values += RegistryStore::ValueCount(key);
        for (uint32_t i = 0; i < RegistryStore::ChildCount(key); ++i) work.push_back(RegistryStore::ChildAt(key, i));
      }
      EXPECT_EQ(keys, c.keys);
      EXPECT_EQ(values, c.values);
    }
  }
}

}  // namespace

namespace {

// The exit status is dropped and a failed popen gives empty text. Callers add 2>&1, so a tool's
// complaint ends up in the text they compare.
std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe) {
    size_t n = fread(buffer, 1, sizeof(buffer), pipe);
    if (n == 0) break;
    out.append(buffer, n);
  }
  if (pipe) pclose(pipe);
  return out;
}

// The lines of a hivexregedit export that differ between two hives.
std::vector<std::string> ExportDifference(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& hive) {
    std::string text = RunCommand("hivexregedit --export --prefix HKEY_USERS\\\\X '" + hive + "' '\\' 2>&1");
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline is kept as well: "a\nb" gives "a", then "b", and start ends
      // up past the text, which stops the loop.
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  // Lines are looked up anywhere in the other export, so a line that only moved, or whose number
  // of copies changed, isn't reported. A removed value shows only if its line is unique, which is
  // why the fixture below gives each key its own path.
  std::vector<std::string> a = lines(before), b = lines(after), diff;
  for (const std::string& line : a)
    if (std::find(b.begin(), b.end(), line) == b.end()) diff.push_back("-" + line);
  for (const std::string& line : b)
    if (std::find(a.begin(), a.end(), line) == a.end()) diff.push_back("+" + line);
  return diff;
}

// The hive on disk and the store disagree on purpose: the file is written and remembered first,
// and only then does App7 lose its Path in the store. Each test asks ReplaceHiveFile to bring the
// file up to the store's state.
class HiveReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string body;
    for (int i = 0; i < 600; ++i) {
      body += "[HKEY_USERS\\X\\Software\\App" + std::to_string(i) + "]\n\"Path\"=\"C:\\\\Program Files\\\\App" +
              std::to_string(i) + "\\\\app.exe\"\n";
    }
    store_ = StoreFrom(dir_, body);
    hive_ = dir_.Path() + "/NTUSER.DAT";
    WriteHive(*store_, L"HKEY_USERS\\X", hive_);
    original_ = ReadBytes(hive_);
    // The change a fix makes: one value removed.
    std::unique_lock<hv::RegistryLock> lock(store_->Mutex());
    // Deleting a value needs the exclusive lock taken above. It is released when SetUp returns, so
    // the tests call ReplaceHiveFile without holding it.
    RegistryStore::Key* app = store_->FindPath(store_->RootKey(RegistryStore::Root::Users), u"X\\Software\\App7");
    ASSERT_TRUE(store_->DeleteValue(app, u"Path"));
  }

  TempDir dir_;
  std::unique_ptr<RegistryStore> store_;
  std::string hive_;
  std::string original_;
};

TEST_F(HiveReplace, WritesANewHiveWithExactlyTheChangeAndKeepsTheOriginal) {
  const std::string before = dir_.Path() + "/before.hive";
  // ExportDifference needs two files to read, and hive_ is about to be replaced.
  WriteBytes(before, original_);
  std::string error;
  ASSERT_TRUE(hv::ReplaceHiveFile(*store_, u"HKEY_USERS\\X", hive_, error)) << error;
  EXPECT_EQ(ReadBytes(hive_ + ".hivora-backup"), original_);
  EXPECT_FALSE(fs::exists(hive_ + ".hivora-new"));
  // One removed line and no added one: had the writer changed a type or lost another key, more
  // entries would appear here.
  EXPECT_EQ(ExportDifference(before, hive_),
            (std::vector<std::string>{"-\"Path\"=hex(1):43,00,3a,00,5c,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,20,"
                                      "00,46,00,69,00,6c,00,65,00,73,00,5c,00,41,00,70,00,70,00,37,00,5c,00,61,00,70,"
                                      "00,70,00,2e,00,65,00,78,00,65,00,00,00"}));

  // A second fix keeps the first original as the backup.
  ASSERT_TRUE(hv::ReplaceHiveFile(*store_, u"HKEY_USERS\\X", hive_, error)) << error;
  // By now hive_ holds the changed version. Backing it up again would overwrite the only copy of
  // the state before the first change.
  EXPECT_EQ(ReadBytes(hive_ + ".hivora-backup"), original_);
}

TEST_F(HiveReplace, ADirtyHiveIsRefusedAndLeftAsItWas) {
  MakeDirty(hive_);
  const std::string dirty = ReadBytes(hive_);
  std::string error;
  EXPECT_FALSE(hv::ReplaceHiveFile(*store_, u"HKEY_USERS\\X", hive_, error));
  EXPECT_NE(error.find("was not closed cleanly"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes(hive_), dirty);
  // The refusal has to come before the first step that touches the disk, so not even a backup may
  // appear.
  EXPECT_FALSE(fs::exists(hive_ + ".hivora-backup"));
}

// A process killed at any moment of the replacement leaves the old hive or the new one whole.
TEST_F(HiveReplace, AKillAtAnyMomentLeavesTheOldOrTheNewHive) {
  std::string error;
  const std::string expectedNew = dir_.Path() + "/expected.hive";
  // The expected result goes through the same write and import as the real one, and the rounds
  // compare exported text, so only registry content counts, not the bytes of the file.
  WriteHive(*store_, L"HKEY_USERS\\X", expectedNew);
  RegistryStore wanted;
  ASSERT_TRUE(hv::ImportHiveInto(wanted, u"HKEY_USERS\\X", expectedNew, error)) << error;
  const std::string wantedText = ExportText(wanted, L"HKEY_USERS\\X", dir_.Path() + "/wanted.reg");

  // Measured in a forked child, so the time includes the fork and the wait that the rounds below
  // also have. _exit ends the child without running the test program's exit handlers or flushing
  // output buffers copied from the parent.
  auto timeOneReplace = [&] {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      std::string e;
      _exit(hv::ReplaceHiveFile(*store_, u"HKEY_USERS\\X", hive_, e) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  };
  // The lower bound of 1,000 microseconds keeps the range of delays useful when one replacement is
  // very quick.
  const long full = std::max<long>(1000, timeOneReplace());
  int sawOld = 0, sawNew = 0;
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    // Each round must start from the same state. A backup left by an earlier round would make this
    // one a second replacement, which takes another path, and a leftover .hivora-new could hide
    // what this round did.
    WriteBytes(hive_, original_);
    fs::remove(hive_ + ".hivora-new");
    fs::remove(hive_ + ".hivora-backup");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string e;
      _exit(hv::ReplaceHiveFile(*store_, u"HKEY_USERS\\X", hive_, e) ? 0 : 1);
    }
    // Delays reach a quarter beyond the measured time: with 8,000 microseconds they run from 0 to
    // 9,999, so some children finish before the kill and both outcomes can occur.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (full + full / 4)));
    kill(child, SIGKILL);
    int status = 0;
    // Only after the child is reaped is it certain that it writes no more. One that had already
    // finished keeps its process id until this call, so the kill above can't hit a stranger.
    waitpid(child, &status, 0);
    const std::string now = ReadBytes(hive_);
    // A byte-for-byte match is the old hive. Anything else has to import without error and hold
    // exactly the wanted content; a half-written file fails one of the two checks.
    if (now == original_) {
      ++sawOld;
      continue;
    }
    RegistryStore read;
    ASSERT_TRUE(hv::ImportHiveInto(read, u"HKEY_USERS\\X", hive_, error)) << "round " << round << ": " << error;
    ASSERT_EQ(ExportText(read, L"HKEY_USERS\\X", dir_.Path() + "/now.reg"), wantedText) << "round " << round;
    ++sawNew;
  }
  std::printf("200 kills during the replacement: %d left the old hive, %d the new one\n", sawOld, sawNew);
  // Both outcomes occur, so the kills did land inside the replacement.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace

namespace {

// The value's text in a hive file, read back through hivex; "<missing>" when absent.
std::string HiveText(const std::string& hive, const std::u16string& key, const std::u16string& value) {
  // Imports the file into a store of its own on each call, so the answer shows what is on disk and
  // not what the loaded machine has in memory.
  RegistryStore store;
  std::string error;
  if (!hv::ImportHiveInto(store, u"HKEY_USERS\\H", hive, error)) return "<unreadable: " + error + ">";
  std::shared_lock<hv::RegistryLock> lock(store.Mutex());
  const RegistryStore::Key* k = store.FindPath(store.RootKey(RegistryStore::Root::Users), u"H\\" + key);
  if (!k) return "<no key>";
  const RegistryStore::Value* v = store.FindValue(k, value);
  if (!v) return "<missing>";
  std::string text;
  // Takes the low byte of each UTF-16 unit, which is right for the ASCII text tested here, and
  // stops at the terminator. The i + 1 bound keeps a stray odd byte at the end from being read as
  // half a unit.
  for (uint32_t i = 0; i + 1 < RegistryStore::ValueSize(v); i += 2) {
    char c = static_cast<char>(RegistryStore::ValueData(v)[i]);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

bool HiveHasKey(const std::string& hive, const std::u16string& key) {
  // The value asked for isn't expected to exist. Only the "<no key>" answer matters, and
  // "<missing>" means that the key is there without that value.
  return HiveText(hive, key, u"\x01none") != "<no key>";
}

TEST_F(OfflineImage, FixesAreWrittenIntoTheirHivesAndNothingElse) {
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(Load({root_, "", {}, {}}, error, warnings)) << error;
  const std::string ntuser = root_ + "/Users/Alice/NTUSER.DAT";
  const std::string usrclass = root_ + "/Users/Alice/AppData/Local/Microsoft/Windows/UsrClass.dat";
  const std::string system = root_ + "/WINDOWS/system32/Config/SYSTEM";
  const std::string software = root_ + "/WINDOWS/system32/Config/SOFTWARE";
  // Taken before the changes, to show later that SOFTWARE is untouched and that NTUSER.DAT's
  // backup is the earlier file.
  const std::string softwareBefore = ReadBytes(software);
  const std::string ntuserBefore = ReadBytes(ntuser);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, L"Path"), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L".userext"), ERROR_SUCCESS);  // the user's part holds it
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const wchar_t name[] = L"RENAMED";
  // The size is in bytes and, as name is an array, includes the terminating zero that REG_SZ data
  // should carry.
  ASSERT_EQ(RegSetValueExW(key, L"ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // What a scan creates for itself is not among the changes and must not reach the disk.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ScanSettings", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Each entry gives a key, whether its whole tree is meant, and otherwise the names of the values
  // concerned. It carries no data: the write-back takes the current state from the loaded machine,
  // so what is gone there is removed from the hive.
  std::vector<hv::ImageChange> changes{
      {L"HKEY_CURRENT_USER\\Environment", false, {L"Path"}},
      {L"HKEY_CLASSES_ROOT\\.userext", true, {}},
      {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", false, {L"ComputerName"}},
  };
  ASSERT_TRUE(hv::WriteBackImage(changes, error)) << error;

  EXPECT_EQ(HiveText(ntuser, u"Environment", u"Path"), "<missing>");
  // The key exists in the loaded machine, in the same hive as the Path change. Its absence here
  // shows that only the listed changes are carried over, not the whole mounted tree.
  EXPECT_FALSE(HiveHasKey(ntuser, u"Software\\ScanSettings"));
  EXPECT_TRUE(HiveHasKey(ntuser, u"Software\\Marker"));
  EXPECT_FALSE(HiveHasKey(usrclass, u".userext"));
  EXPECT_TRUE(HiveHasKey(usrclass, u".both"));
  // CurrentControlSet is only a view: the change lands in the control set it shows.
  EXPECT_EQ(HiveText(system, u"ControlSet002\\Control\\ComputerName\\ComputerName", u"ComputerName"), "RENAMED");
  // The link must stay a link: a real CurrentControlSet key in the file would be a second copy
  // beside ControlSet002.
  EXPECT_FALSE(HiveHasKey(system, u"CurrentControlSet"));
  EXPECT_EQ(ReadBytes(software), softwareBefore);  // no change there, so never rewritten
  EXPECT_FALSE(fs::exists(software + ".hivora-backup"));
  EXPECT_EQ(ReadBytes(ntuser + ".hivora-backup"), ntuserBefore);
}

TEST_F(OfflineImage, ADirtyHiveRefusesTheWholeWriteBack) {
  const std::string system = root_ + "/WINDOWS/system32/Config/SYSTEM";
  MakeDirty(system);
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(Load({root_, "", {}, {}}, error, warnings)) << error;
  const std::string ntuser = root_ + "/Users/Alice/NTUSER.DAT";
  const std::string before = ReadBytes(ntuser);
  // The clean hive's change comes first on purpose. Writing hive by hive would already have
  // altered NTUSER.DAT by the time the dirty SYSTEM was met, so all the hives have to be checked
  // before the first write.
  std::vector<hv::ImageChange> changes{
      {L"HKEY_CURRENT_USER\\Environment", false, {L"Path"}},
      {L"HKEY_LOCAL_MACHINE\\SYSTEM\\Select", false, {L"Current"}},
  };
  EXPECT_FALSE(hv::WriteBackImage(changes, error));
  EXPECT_NE(error.find(system + ": the hive was not closed cleanly"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes(ntuser), before);
  EXPECT_FALSE(fs::exists(ntuser + ".hivora-backup"));

  // A key outside all the mounted hives has nowhere to go and is reported by name rather than
  // skipped.
  changes = {{L"HKEY_USERS\\Nobody", true, {}}};
  EXPECT_FALSE(hv::WriteBackImage(changes, error));
  EXPECT_EQ(error, "HKEY_USERS\\Nobody: no hive of the installation holds this key");
}

}  // namespace

namespace {

TEST_F(OfflineImage, ATreeWrittenBackLeavesAHiveMountedInsideItToItself) {
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(Load({root_, "", {}, {}}, error, warnings)) << error;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Added", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The tree flag is set for a key that still exists, so the tree is written as it now stands:
  // Added appears, and Marker, which nobody changed, has to survive. In the loaded machine the
  // user's classes lie inside this very tree.
  std::vector<hv::ImageChange> changes{{L"HKEY_CURRENT_USER\\Software", true, {}}};
  ASSERT_TRUE(hv::WriteBackImage(changes, error)) << error;
  const std::string ntuser = root_ + "/Users/Alice/NTUSER.DAT";
  EXPECT_TRUE(HiveHasKey(ntuser, u"Software\\Added"));
  EXPECT_TRUE(HiveHasKey(ntuser, u"Software\\Marker"));
  // The user's classes live in UsrClass.dat: none of them is copied into NTUSER.DAT.
  EXPECT_FALSE(HiveHasKey(ntuser, u"Software\\Classes\\.userext"));
}

}  // namespace
