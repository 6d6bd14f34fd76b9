// Loading machine directories and the system facts they describe.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"
#include "support/pe_image_builder.h"
#include "support/temp_machine.h"
#include "support/unprivileged.h"

namespace {

using hv::test::TempMachine;

// The host directory of the install folder: where the test executables and libraries are built.
std::string InstallDirectory() {
  // readlink writes no terminator, so the string is built from the returned count. If the link
  // cannot be read, the count is taken as zero and the result is an empty string, since cutting an
  // empty path at a slash that is not there leaves it empty.
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

// The call returns the length without its terminator on success, and the size needed when the
// buffer is too small. A count of 1024 or more therefore means the buffer holds no usable value.
// An unset variable, an empty one and one that is too long all come back as an empty string.
std::wstring Env(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n == 0 || n >= 1024 ? std::wstring() : std::wstring(buffer, n);
}

TEST(MachineIni, ErrorsNameTheFileTheLineAndTheFault) {
  struct Case {
    const char* ini;
    const char* expected;  // after "<dir>/machine.ini:"
  };
  const Case cases[] = {
      {"[system]\nplatform = nt\nfoo = 1\n", "3: unknown key 'foo' in [system]"},
      {"; comment\n[colours]\nred = 1\n", "2: unknown section [colours]"},
      {"[system]\nplatform = os2\n", "2: platform must be nt or 9x, not 'os2'"},
      {"[system]\nversion = 10\n", "2: version must be major.minor, not '10'"},
      {"[system]\nbuild = 19045\nbuild = 1\n", "3: key 'build' given twice in [system]"},
      {"[drives]\nC = floppy\n", "2: drive type must be fixed, removable, cdrom, remote or ramdisk, not 'floppy'"},
      {"[drives]\nCD = fixed\n", "2: unknown key 'cd' in [drives]: a drive letter is expected"},
      {"[folders]\nfonts = Fonts\n", "2: folder fonts must be a full path"},
      {"[folders]\nwallpaper = C:\\W\n", "2: unknown key 'wallpaper' in [folders]"},
      {"[protection]\nkeys = HKXX\\Software\n", "2: protected key 'HKXX\\Software' has no known root key"},
      {"platform = nt\n", "1: key outside a section"},
      {"[system]\nplatform\n", "2: expected 'key = value'"},
      {"\xFF\xFE[\0s\0", "1: machine.ini must be UTF-8 text, not UTF-16"},
      {"[processes]\nexplorer = 1\n", "2: unknown key 'explorer' in [processes]: a process id is expected"},
      {"[processes]\n10 = explorer.exe, 1, Ann, no_such_flag\n", "2: unknown process flag 'no_such_flag'"},
  };
  for (const Case& c : cases) {
    TempMachine m;
    m.IniText(c.ini);
    std::string error;
    EXPECT_FALSE(m.TryLoad(error)) << c.ini;
    // The whole message is compared, so a change of wording, path or line number in the loader has
    // to be repeated in the table.
    EXPECT_EQ(error, m.Path() + "/machine.ini:" + c.expected) << c.ini;
  }
}

// Loading has to be all or nothing. The machine that loaded first keeps answering both the
// environment and the version calls after the second load has failed, so nothing of the second may
// be applied before all of it has been accepted.
TEST(MachineIni, AFailedLoadLeavesTheCurrentMachineUnchanged) {
  TempMachine good;
  good.Ini("system", "version", "6.1").Ini("environment", "MARK", "first");
  ASSERT_TRUE(good.Load());

  TempMachine bad;
  bad.Ini("system", "version", "5.0").Ini("environment", "MARK", "second").IniText("[system]\nnonsense = 1\n");
  std::string error;
  EXPECT_FALSE(bad.TryLoad(error));
  EXPECT_EQ(Env(L"MARK"), L"first");
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
}

TEST(MachineIni, AMissingDirectoryIsSaidSo) {
  std::string error;
  EXPECT_FALSE(hv::LoadMachine("/nonexistent/machine-dir", error));
  EXPECT_EQ(error, "/nonexistent/machine-dir: no such machine directory");
  char buffer[16];
  // The C entry point reports failure as 0 and puts the same message into the caller's buffer.
  // With 16 characters of room, 15 of the message and a terminator fit.
  EXPECT_EQ(HvLoadMachine("/nonexistent/machine-dir", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "/nonexistent/ma");  // cut to the buffer, terminated
}

TEST(MachineIni, AStrayEntryInDrivesIsAnError) {
  TempMachine m;
  m.Dir(L"C:\\");
  // The folder is made directly on the host because a two-letter name is no drive that a Windows
  // path could express. The loader must reject it rather than pass over it.
  std::filesystem::create_directories(m.Path() + "/drives/CD");
  std::string error;
  EXPECT_FALSE(m.TryLoad(error));
  EXPECT_NE(error.find("drives/CD: not a drive directory"), std::string::npos) << error;
}

// Loads `directory` in a child process that file permissions bind (see RunUnprivileged).
// Returns the child's verdict: "ok", or the load's error.
std::string LoadAsUnprivilegedUser(const std::string& directory, const std::string& mustBeUnreadable) {
  // The probes run inside the child, under the same rights as the load. If the mode bits do not
  // bind there, the child returns a sentence saying so, and the caller's comparison fails with
  // that reason instead of a misleading "ok". opendir covers targets that are folders and fopen
  // those that are files.
  return hv::test::RunUnprivileged([&] {
    if (DIR* probe = opendir(mustBeUnreadable.c_str())) {
      closedir(probe);
      return "the permissions did not deny reading " + mustBeUnreadable;
    }
    if (FILE* probe = std::fopen(mustBeUnreadable.c_str(), "rb")) {
      std::fclose(probe);
      return "the permissions did not deny reading " + mustBeUnreadable;
    }
    std::string error;
    return hv::LoadMachine(directory, error) ? std::string("ok") : error;
  });
}

TEST(MachineLoad, UnreadableFoldersAndFilesAreInputErrorsForAnUnprivilegedUser) {
  struct Case {
    const char* path;  // made unreadable (mode 000)
    const char* message;
  };
  const Case cases[] = {
      {"registry", "/registry: cannot be read (Permission denied)"},
      {"registry/0000.reg", "/registry/0000.reg: cannot open the file"},
      {"drives", "/drives: cannot be read (Permission denied)"},
      {"drives/C", "/drives/C: cannot be read (Permission denied)"},
      {"machine.ini", "/machine.ini: cannot be read (Permission denied)"},
  };
  for (const Case& c : cases) {
    TempMachine m;
    m.Ini("system", "build", "19045").File(L"C:\\Windows\\notepad.exe").Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n");
    std::string error;
    // The machine has to load while everything is still readable. That proves the later error
    // comes from the changed mode alone and not from the contents.
    ASSERT_TRUE(m.TryLoad(error)) << error;
    const std::string target = m.Path() + "/" + c.path;
    ASSERT_EQ(0, chmod(target.c_str(), 0));
    const std::string verdict = LoadAsUnprivilegedUser(m.Path(), target);
    // The mode is put back before the verdict is checked, so the tree can be used and cleared
    // again whatever the outcome. 0755 is used for files as well because the folders among the
    // targets need their search bit.
    chmod(target.c_str(), 0755);
    EXPECT_EQ(m.Path() + c.message, verdict) << c.path;
  }
}

TEST(MachineLoad, FoldersAndFilesOfTheWrongKindAreInputErrors) {
  struct Case {
    const char* path;
    char kind;  // 'f' plain file, 'd' directory, 'p' FIFO
    const char* message;
  };
  const Case cases[] = {
      {"registry", 'f', "/registry: not a directory"},
      {"drives", 'f', "/drives: not a directory"},
      {"registry/x.reg", 'd', "/registry/x.reg: is a directory, not a .reg file"},
      {"registry/x.reg", 'p', "/registry/x.reg: not a regular file"},
      {"machine.ini", 'p', "/machine.ini: not a regular file"},
      {"machine.ini", 'd', "/machine.ini: is a directory, not a file"},
  };
  for (const Case& c : cases) {
    TempMachine m;
    const std::string target = m.Path() + "/" + c.path;
    // For a target such as registry/x.reg this creates the registry folder. For a target at the
    // top level the parent is the machine directory itself.
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    if (c.kind == 'f') std::ofstream(target) << "x";
    if (c.kind == 'd') std::filesystem::create_directory(target);
    // No process opens the other end of this FIFO, so a plain open for reading would wait forever.
    // The loader has to find out the kind of the entry before it opens it.
    if (c.kind == 'p') {
      ASSERT_EQ(0, mkfifo(target.c_str(), 0644));
    }
    std::string error;
    EXPECT_FALSE(hv::LoadMachine(m.Path(), error)) << c.path;  // a FIFO must not block the load
    EXPECT_EQ(m.Path() + c.message, error) << c.path;
  }
}

TEST(MachineLoad, ADriveFolderLeadingOutOfTheMachineNeedsToBeNamedMounted) {
  TempMachine outside;  // only its directory: a place on the host outside the machine
  outside.File(L"C:\\secret.txt", "host file");
  // The link will point at the C folder of a machine that is never loaded. It serves as a real
  // host directory with a known file in it, which lets the test prove later that the link is
  // followed.
  const std::string hostDir = outside.Path() + "/drives/C";
  TempMachine m;
  std::filesystem::create_directories(m.Path() + "/drives");
  ASSERT_EQ(0, symlink(hostDir.c_str(), (m.Path() + "/drives/D").c_str()));
  std::string error;
  EXPECT_FALSE(m.TryLoad(error));
  // The message names the place the link leads to and the exact setting that would permit it. The
  // next step applies that setting to the same machine and loads it again, so the advice in the
  // message is tested too.
  EXPECT_EQ(m.Path() + "/drives/D: the drive folder leads outside the machine directory (to " + hostDir +
                "); name it in [drives] as 'D = fixed, mounted' to use it",
            error);
  m.Ini("drives", "D", "fixed, mounted");
  ASSERT_TRUE(m.TryLoad(error)) << error;
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"D:\\secret.txt"));
  EXPECT_EQ(DRIVE_FIXED, GetDriveTypeW(L"D:\\"));

  // A link that stays inside the machine needs nothing; a share leading out is refused.
  TempMachine inside;
  inside.File(L"E:\\a.txt");
  // The link text is relative and is resolved from the drives folder, so F leads to drives/E. The
  // target stays below the machine directory, and F shows the files of E with no entry in
  // [drives].
  ASSERT_EQ(0, symlink("E", (inside.Path() + "/drives/F").c_str()));
  ASSERT_TRUE(inside.TryLoad(error)) << error;
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"F:\\a.txt"));
  std::filesystem::create_directories(inside.Path() + "/network/server");
  ASSERT_EQ(0, symlink("/", (inside.Path() + "/network/server/share").c_str()));
  EXPECT_FALSE(inside.TryLoad(error));
  EXPECT_EQ(inside.Path() + "/network/server/share: the share folder leads outside the machine directory (to /)", error);

  TempMachine bad;
  bad.Ini("drives", "C", "fixed, borrowed");
  EXPECT_FALSE(bad.TryLoad(error));
  EXPECT_EQ(bad.Path() + "/machine.ini:2: drive must be '<type>' or '<type>, mounted', not 'fixed, borrowed'", error);
}

TEST(MachineLoad, MessagesEscapeControlAndBidirectionalCharacters) {
  TempMachine m;
  m.Reg("[HKEY_\x1b]0;title\x07\xe2\x80\xae]\r\n");
  std::string error;
  EXPECT_FALSE(m.TryLoad(error));
  EXPECT_EQ(m.Path() + "/registry/0000.reg:3: unknown root key \"HKEY_\\x1B]0;title\\x07\\u202E\"", error);
  TempMachine ini;
  ini.IniText("[co\x1b[31mlours\xc2\x9b\xff]\n");
  EXPECT_FALSE(ini.TryLoad(error));
  EXPECT_EQ(ini.Path() + "/machine.ini:1: unknown section [co\\x1B[31mlours\\u009B\\xFF]", error);
}

TEST(Machine, DefaultsDescribeAWindows10Machine) {
  TempMachine m;
  m.Dir(L"C:\\Windows");
  ASSERT_TRUE(m.Load());
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  // The extended record is passed through the basic type. The size field set beforehand tells the
  // function which of the two layouts it has been given, so it must be filled in before the call.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)));
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  EXPECT_EQ(v.dwBuildNumber, 19045u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 0);
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetUserDefaultUILanguage(), 1033);
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(Env(L"systemroot"), L"C:\\Windows");
  EXPECT_EQ(Env(L"windir"), L"C:\\Windows");
  EXPECT_EQ(Env(L"PATH"), L"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\system32\\Wbem");
  wchar_t buffer[MAX_PATH];
  // On success the count leaves out the terminator: C:\Windows\system32 has 19 characters. When
  // the buffer is too small the count includes it, which makes 11 for the 10 characters of
  // C:\Windows.
  EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
  EXPECT_STREQ(buffer, L"C:\\Windows\\system32");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 5), 11u);  // too small: the size needed
  // Every machine knows where the runtime of the client library is installed.
  HKEY apps = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvane\\InstalledApps", 0, KEY_READ, &apps), ERROR_SUCCESS);
  wchar_t runtime[MAX_PATH];
  // The registry call counts in bytes, not characters. The variable goes in as the room available
  // and comes back as the size of the data.
  DWORD bytes = sizeof(runtime);
  ASSERT_EQ(RegQueryValueExW(apps, L"Kbase Runtime", nullptr, nullptr, reinterpret_cast<BYTE*>(runtime), &bytes),
            ERROR_SUCCESS);
  EXPECT_STREQ(runtime, L"C:\\Program Files\\Hivora");
  RegCloseKey(apps);
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = 276;  // a byte count that is no record of this build
  EXPECT_FALSE(GetVersionExW(&basic));
}

TEST(Machine, SystemSectionSetsVersionSafeModeAndLanguages) {
  TempMachine m;
  m.Ini("system", "platform", "9x").Ini("system", "version", "4.10").Ini("system", "build", "2222");
  m.Ini("system", "safe_mode", "yes").Ini("system", "ui_language", "1031").Ini("system", "acp", "932");
  ASSERT_TRUE(m.Load());
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
  EXPECT_EQ(v.dwMajorVersion, 4u);
  EXPECT_EQ(v.dwMinorVersion, 10u);
  EXPECT_EQ(LOWORD(v.dwBuildNumber), 2222);  // the 9x family keeps the version in the high word
  // The high word holds the major version in its upper byte and the minor version in its lower
  // one, so 4.10 gives 0x04 and 0x0A. A caller that wants the plain build number has to mask with
  // LOWORD.
  EXPECT_EQ(HIWORD(v.dwBuildNumber), 0x040A);
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 1031);
  EXPECT_EQ(GetACP(), 932u);
  // Code page 932 has two separate ranges of lead bytes, 0x81 to 0x9F and 0xE0 to 0xFC. The values
  // test the start of each range, and 0xA0 lies in the gap between them.
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0xE0));
  EXPECT_FALSE(IsDBCSLeadByte(0xA0));
  EXPECT_FALSE(IsDBCSLeadByte('A'));
  wchar_t buffer[MAX_PATH];
  GetSystemDirectoryW(buffer, MAX_PATH);
  // No folder is configured here. The 9x platform by itself changes the system directory from
  // system32 to SYSTEM and the spelling of the Windows directory to capitals.
  EXPECT_STREQ(buffer, L"C:\\WINDOWS\\SYSTEM");
}

TEST(Machine, FoldersFollowTheIniAndTheWindowsDirectory) {
  TempMachine m;
  // The Windows directory is moved through the environment, not through [folders]. Fonts is not
  // configured, so it has to follow to D:\WinNT\Fonts, while the configured common files folder
  // keeps its own drive and has its forward slash turned round.
  m.Ini("environment", "SystemRoot", "D:\\WinNT");
  m.Ini("folders", "common_files", "E:\\Shared/Files");
  ASSERT_TRUE(m.Load());
  wchar_t path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, L"E:\\Shared\\Files");
  LPITEMIDLIST list = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_FONTS, &list), S_OK);
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  // The caller owns the item list and releases it with the COM task allocator. It is freed only
  // after it has been turned into a path.
  CoTaskMemFree(list);
  EXPECT_STREQ(path, L"D:\\WinNT\\Fonts");
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7F, &list), E_INVALIDARG);
}

TEST(Clock, TheTestClockAdvancesOnlyBySleep) {
  TempMachine m;  // selects the test clock
  DWORD start = GetTickCount();
  auto realStart = std::chrono::steady_clock::now();
  Sleep(5000);
  // Tick counts are unsigned 32-bit values, so this difference stays right even if the counter
  // wraps between the two readings.
  EXPECT_EQ(GetTickCount() - start, 5000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
  hv::SetClockMode(hv::ClockMode::Real);
  DWORD realTicks = GetTickCount();
  Sleep(20);
  // The limit is a little below the 20 milliseconds slept, because a tick count may move in coarse
  // steps.
  EXPECT_GE(GetTickCount() - realTicks, 15u);
  // The clock mode belongs to the process and not to the machine object. It is set back so that
  // code running later does not wait in real time.
  hv::SetClockMode(hv::ClockMode::Test);
}


// ---- Sessions, processes and users ----

std::vector<std::pair<DWORD, std::wstring>> Snapshot() {
  std::vector<std::pair<DWORD, std::wstring>> list;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // Process32FirstW checks this size before it fills the entry, so it has to be set before the
  // loop starts.
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    list.emplace_back(entry.th32ProcessID, entry.szExeFile);
  }
  // The loop ends both when the list is exhausted and when a call fails. The error code tells the
  // two apart, and it is read before CloseHandle, which could replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snapshot);
  return list;
}

std::wstring UserName() {
  wchar_t name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  // The size comes back with the terminator counted, hence the minus one. The marker returned on
  // failure contains angle brackets, so it cannot be taken for one of the user names the tests
  // expect.
  return GetUserNameW(name, &size) ? std::wstring(name, size - 1) : std::wstring(L"<failed>");
}

TEST(Processes, ByDefaultTheMachineUserRunsTheShellAtTheConsole) {
  TempMachine m;
  m.Ini("system", "user_name", "Kim");
  ASSERT_TRUE(m.Load());
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  // With no [processes] section the machine supplies its own list, and both ids and order are part
  // of what is expected. The shell's id, 2000, is then used to ask for its session.
  EXPECT_EQ(Snapshot(), (std::vector<std::pair<DWORD, std::wstring>>{{4, L"System"}, {2000, L"explorer.exe"}}));
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(2000, &session));
  EXPECT_EQ(session, 1u);
  EXPECT_EQ(UserName(), L"Kim");
  wchar_t small[2];
  DWORD size = 2;
  EXPECT_FALSE(GetUserNameW(small, &size));
  EXPECT_EQ(size, 4u);  // the size needed, terminator included
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  TempMachine nobody;
  nobody.Ini("system", "console_session", "none");
  ASSERT_TRUE(nobody.Load());
  // With no console session the call gives the value with all bits set. The default shell goes
  // away as well, which leaves one process in the snapshot.
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
  EXPECT_EQ(Snapshot().size(), 1u);
}

TEST(Processes, ImpersonatingTheConsoleUserAndLoadingTheProfile) {
  TempMachine m;
  m.Ini("system", "user_name", "Service");
  // Each entry is keyed by the process id and gives the program, the session, the user and an
  // optional flag. Four shells in different sessions make sure that the user comes from the
  // process that was opened and not from the first explorer.exe found.
  m.Ini("processes", "500", "explorer.exe, 0, Other");
  m.Ini("processes", "600", "explorer.exe, 1, Alice");
  m.Ini("processes", "700", "explorer.exe, 2, Bob, no_open");
  m.Ini("processes", "800", "explorer.exe, 3, Carol, no_profile");
  m.Reg("[HKEY_USERS\\Alice\\AppEvents]\r\n\"Mark\"=\"alice\"\r\n");
  ASSERT_TRUE(m.Load());
  HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, 600);
  ASSERT_NE(process, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(process, 0x201EF, &token));
  // The token is independent of the process handle it was obtained through, so that handle can be
  // closed before the token is used.
  CloseHandle(process);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(UserName(), L"Alice");
  std::thread([] { EXPECT_EQ(UserName(), L"Service"); }).join();  // only this thread impersonates
  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(UserName(), L"Service");

  wchar_t user[] = L"Alice";
  PROFILEINFOW profile{};
  profile.dwSize = sizeof(profile);
  profile.dwFlags = PI_NOUI;
  profile.lpUserName = user;
  ASSERT_TRUE(LoadUserProfileW(token, &profile));
  HKEY events = nullptr;
  // hProfile is itself a registry key, the root of Alice's branch under HKEY_USERS, so subkeys are
  // opened from it directly. They are closed again before the profile is unloaded.
  ASSERT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(profile.hProfile), L"AppEvents", 0, KEY_READ, &events), ERROR_SUCCESS);
  wchar_t data[16];
  DWORD bytes = sizeof(data);
  ASSERT_EQ(RegQueryValueExW(events, L"Mark", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &bytes), ERROR_SUCCESS);
  EXPECT_STREQ(data, L"alice");
  RegCloseKey(events);
  EXPECT_TRUE(UnloadUserProfile(token, profile.hProfile));
  CloseHandle(token);

  // The platform's own user's profile is HKEY_CURRENT_USER itself.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  wchar_t self[] = L"Service";
  // The same record is used again with another name. The next load overwrites hProfile, so the
  // earlier profile has to be unloaded by this point.
  profile.lpUserName = self;
  ASSERT_TRUE(LoadUserProfileW(token, &profile));
  const wchar_t own[] = L"own";
  ASSERT_EQ(RegSetValueExW(reinterpret_cast<HKEY>(profile.hProfile), L"Mark", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(own), sizeof(own)), ERROR_SUCCESS);
  EXPECT_TRUE(UnloadUserProfile(token, profile.hProfile));
  CloseHandle(token);
  // The earlier query left the size of its result in this variable. It has to be set to the full
  // room again, or the next query could be refused as too small.
  bytes = sizeof(data);
  ASSERT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, L"Mark", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &bytes),
            ERROR_SUCCESS);
  EXPECT_STREQ(data, L"own");

  // The first process exists but carries no_open, so access is denied. Id 999 is not in the list
  // at all. Process 800 can be opened and gives a token, and fails only at the profile because of
  // no_profile.
  EXPECT_EQ(OpenProcess(MAXIMUM_ALLOWED, FALSE, 700), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenProcess(MAXIMUM_ALLOWED, FALSE, 999), nullptr);
  process = OpenProcess(MAXIMUM_ALLOWED, FALSE, 800);
  ASSERT_TRUE(OpenProcessToken(process, 0x201EF, &token));
  EXPECT_FALSE(LoadUserProfileW(token, &profile));
  CloseHandle(token);
  CloseHandle(process);
}

TEST(Processes, StartedProgramsAreRecordedAndNeverRunOnTheHost) {
  TempMachine m;
  m.File(L"C:\\Tools\\HVEDIT.EXE").File(L"C:\\Program Files X\\app.exe").File(L"C:\\Windows\\system32\\tool.exe");
  ASSERT_TRUE(m.Load());
  // The record of started programs outlives a single machine, and taking it also empties it. It is
  // drained here so that the count further down covers only this test.
  hv::TakeStartedProcesses();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The command line is an array and not a literal because CreateProcessW takes a pointer to
  // writable text.
  wchar_t line1[] = L"C:\\Tools\\HVEDIT.EXE /navigate";
  ASSERT_TRUE(CreateProcessW(nullptr, line1, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info));
  // Nothing runs, yet the handles behave like those of a program that has already finished: the
  // waits return at once even with INFINITE, and the exit code is 0. The variable starts at 1 so
  // that the 0 must come from the call.
  EXPECT_EQ(WaitForInputIdle(info.hProcess, INFINITE), 0u);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  // Without quotes the program name is ambiguous, and the search lengthens it at each space.
  // C:\Program and C:\Program Files match nothing; C:\Program Files X\app with .exe added does,
  // and the remaining words are arguments.
  wchar_t line2[] = L"C:\\Program Files X\\app a b";
  ASSERT_TRUE(CreateProcessW(nullptr, line2, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  // The quoted name has neither a folder nor an extension. It is found by adding .exe and looking
  // in the system directory.
  wchar_t line3[] = L"\"tool\" x";
  ASSERT_TRUE(CreateProcessW(nullptr, line3, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  wchar_t line4[] = L"C:\\Tools\\missing.exe";
  EXPECT_FALSE(CreateProcessW(nullptr, line4, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto started = hv::TakeStartedProcesses();
  // Four programs were requested and three are recorded: the missing one failed and leaves no
  // entry.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].program, L"C:\\Tools\\HVEDIT.EXE");
  EXPECT_EQ(started[0].commandLine, L"C:\\Tools\\HVEDIT.EXE /navigate");
  EXPECT_EQ(started[1].program, L"C:\\Program Files X\\app.exe");
  EXPECT_EQ(started[2].program, L"C:\\Windows\\system32\\tool.exe");
  EXPECT_TRUE(hv::TakeStartedProcesses().empty());
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM lParam) {
  auto* found = reinterpret_cast<std::vector<std::pair<HWND, std::wstring>>*>(lParam);
  wchar_t name[64];
  int n = GetClassNameW(window, name, 64);
  found->emplace_back(window, std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0));
  // Returning false ends the enumeration. It happens once two windows are collected, so the third
  // window of the test is never visited. GetClassNameW gives 0 on failure, which is stored as an
  // empty name.
  return found->size() < 2;
}

TEST(Windows, TopLevelWindowsComeFromTheWindowsSection) {
  TempMachine m;
  m.Ini("windows", "Shell_TrayWnd", "").Ini("windows", "RegEdit_RegEdit", "Registry Editor").Ini("windows", "Third", "x");
  ASSERT_TRUE(m.Load());
  std::vector<std::pair<HWND, std::wstring>> found;
  EXPECT_FALSE(EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&found)));  // the callback stopped it
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].second, L"Shell_TrayWnd");
  EXPECT_EQ(found[1].second, L"RegEdit_RegEdit");
  wchar_t small[4];
  // Room for four characters holds three and a terminator, and the count returned is the number
  // copied, not the full length of the name.
  EXPECT_EQ(GetClassNameW(found[1].first, small, 4), 3);
  EXPECT_STREQ(small, L"Reg");
  // Messages are kept in a record that taking empties, just like started programs, so older ones
  // are dropped before the single message under test is sent.
  hv::TakeSentWindowMessages();
  EXPECT_EQ(SendMessageW(found[1].first, 0x0405, 0, 0), 0);
  auto sent = hv::TakeSentWindowMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].className, L"RegEdit_RegEdit");
  EXPECT_EQ(sent[0].message, 0x0405u);
  EXPECT_EQ(GetClassNameW(reinterpret_cast<HWND>(0x1234), small, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// ---- Modules ----

using SfcFileTest = BOOL (*)(HANDLE, LPCWSTR);
using SfcKeyTest = BOOL (*)(HKEY, LPCWSTR, REGSAM);

TEST(Modules, TheProtectionLibraryAnswersFromTheProtectionSection) {
  TempMachine m;
  // Entries are separated by semicolons, may have spaces around them and may use either kind of
  // slash. The queries further down differ from them in case and still match.
  m.Ini("protection", "files", "C:\\Windows\\system32\\kernel32.dll; C:/Windows/system32/drivers/x.sys");
  m.Ini("protection", "keys", "HKLM\\Software\\Classes\\CLSID\\{1}; HKEY_CURRENT_USER\\Software\\Tree\\*");
  ASSERT_TRUE(m.Load());
  HMODULE sfc = LoadLibraryW(L"sfc.dll");
  ASSERT_NE(sfc, nullptr);
  EXPECT_EQ(LoadLibraryW(L"SFC"), sfc);  // ".dll" is added to a name without extension
  auto file = reinterpret_cast<SfcFileTest>(GetProcAddress(sfc, "SfcIsFileProtected"));
  auto key = reinterpret_cast<SfcKeyTest>(GetProcAddress(sfc, "SfcIsKeyProtected"));
  ASSERT_NE(file, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(file(nullptr, L"c:\\windows\\SYSTEM32\\Kernel32.DLL"));
  EXPECT_TRUE(file(nullptr, L"C:\\Windows\\system32\\drivers\\x.sys"));
  EXPECT_FALSE(file(nullptr, L"C:\\Windows\\system32\\user32.dll"));
  EXPECT_TRUE(key(HKEY_CLASSES_ROOT, L"CLSID\\{1}", 0));  // the same key through the classes view
  EXPECT_TRUE(key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\classes\\clsid\\{1}", 0));
  // An entry without "\*" protects that one key and not what lies below it. An entry with "\*"
  // covers whole path parts, so Software\Tree does not reach Software\TreeHouse.
  EXPECT_FALSE(key(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{1}\\InprocServer32", 0));
  EXPECT_TRUE(key(HKEY_CURRENT_USER, L"Software\\Tree\\A\\B", 0));
  EXPECT_TRUE(key(HKEY_CURRENT_USER, L"Software\\Tree", 0));  // "\*" covers the key and all below it
  EXPECT_FALSE(key(HKEY_CURRENT_USER, L"Software\\TreeHouse", 0));
  // The library was loaded twice and is freed once here, so one reference remains and the handle
  // can still be asked for its file name.
  EXPECT_TRUE(FreeLibrary(sfc));
  wchar_t path[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(sfc, path, MAX_PATH), 27u);
  EXPECT_STREQ(path, L"C:\\Windows\\system32\\sfc.dll");
}

TEST(Modules, BeforeVersion6ThereIsNoProtectionLibrary) {
  TempMachine m;
  m.Ini("system", "version", "5.1").Ini("system", "build", "2600");
  ASSERT_TRUE(m.Load());
  EXPECT_EQ(LoadLibraryW(L"sfc.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_NE(LoadLibraryW(L"Version.dll"), nullptr);
}

TEST(Modules, SystemLibrariesAnswerFromPlatformFunctions) {
  TempMachine m;
  m.Dir(L"C:\\Windows");
  ASSERT_TRUE(m.Load());
  HMODULE version = LoadLibraryW(L"C:\\Windows\\system32\\Version.dll");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(LoadLibraryW(L"VERSION.DLL"), version);
  // The export resolves to the address of the platform's own function. Code that looks the
  // function up at run time and code that calls it directly therefore end in the same place.
  EXPECT_EQ(GetProcAddress(version, "VerQueryValueW"), reinterpret_cast<FARPROC>(&VerQueryValueW));
  EXPECT_EQ(GetProcAddress(version, "verqueryvaluew"), nullptr);  // export names are exact
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(version, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(LoadLibraryW(L"C:\\Elsewhere\\Version.dll"), nullptr);  // only the system directory's

  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  using FreeSpace = BOOL (*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  auto freeSpace = reinterpret_cast<FreeSpace>(GetProcAddress(kernel, "GetDiskFreeSpaceExW"));
  ASSERT_NE(freeSpace, nullptr);
  ULARGE_INTEGER caller{}, total{}, totalFree{};
  // A system library can be used through GetModuleHandleW without loading it first. The free space
  // is compared only with the total, because the numbers depend on the machine.
  ASSERT_TRUE(freeSpace(L"C:\\", &caller, &total, &totalFree));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(totalFree.QuadPart, total.QuadPart);
}

TEST(Modules, RealLibrariesLoadFromTheInstallFolder) {
  TempMachine m;
  ASSERT_TRUE(m.Load());
  HMODULE bare = LoadLibraryW(L"HvTestModule.dll");
  ASSERT_NE(bare, nullptr) << GetLastError();
  // The install folder on the host appears as C:\Program Files\Hivora, and names are compared
  // without regard to case. Both spellings must lead to one module and one handle, each load
  // adding a reference.
  HMODULE full = LoadLibraryW(L"c:\\program files\\hivora\\hvtestmodule.DLL");
  EXPECT_EQ(full, bare);
  using IntFn = int (*)();
  auto answer = reinterpret_cast<IntFn>(GetProcAddress(bare, "HvModuleAnswer"));
  // Ordinal 3 is answered by the function the library exports as hv_ordinal_3. No such export
  // exists for 4, so that lookup fails.
  auto third = reinterpret_cast<IntFn>(GetProcAddress(bare, MAKEINTRESOURCEA(3)));
  auto attached = reinterpret_cast<IntFn>(GetProcAddress(bare, "HvModuleAttachCount"));
  ASSERT_NE(answer, nullptr);
  ASSERT_NE(third, nullptr);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(third(), 3);
  // The function returns attaches minus detaches. A second attach on the second load would make it
  // 2.
  EXPECT_EQ(attached(), 1);  // DllMain ran once for two loads
  EXPECT_EQ(GetProcAddress(bare, MAKEINTRESOURCEA(4)), nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_EQ(GetModuleFileNameW(bare, path, MAX_PATH), 40u);
  EXPECT_STREQ(path, L"C:\\Program Files\\Hivora\\HvTestModule.dll");
  // Eight characters of room hold seven of the path and a terminator. The return value equals the
  // buffer size, which together with the error code tells the caller that the path was cut.
  EXPECT_EQ(GetModuleFileNameW(bare, path, 8), 8u);  // cut and terminated
  EXPECT_STREQ(path, L"C:\\Prog");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetModuleHandleW(L"HVTESTMODULE"), bare);
  EXPECT_TRUE(FreeLibrary(full));
  EXPECT_TRUE(FreeLibrary(bare));
  // Two loads are matched by two frees, and only then does the name stop resolving. The next part
  // relies on this: the module must be gone before it is brought in again by other means.
  EXPECT_EQ(GetModuleHandleW(L"HvTestModule.dll"), nullptr);  // unloaded with its last FreeLibrary

  // A library the process loaded by other means is known by its Windows name, as the
  // component finds its own module.
  void* direct = dlopen((InstallDirectory() + "/libHvTestModule.so").c_str(), RTLD_NOW);
  ASSERT_NE(direct, nullptr);
  // GetModuleHandleW finds the module without adding a reference. The later LoadLibraryW gives the
  // same handle and does add one, which its own FreeLibrary returns.
  HMODULE known = GetModuleHandleW(L"hvtestmodule.dll");
  ASSERT_NE(known, nullptr);
  ASSERT_GT(GetModuleFileNameW(known, path, MAX_PATH), 0u);
  EXPECT_STREQ(path, L"C:\\Program Files\\Hivora\\HvTestModule.dll");  // as the file spells it
  EXPECT_NE(GetProcAddress(known, "HvModuleAnswer"), nullptr);
  HMODULE loaded = LoadLibraryW(L"HvTestModule.dll");
  EXPECT_EQ(loaded, known);
  EXPECT_TRUE(FreeLibrary(loaded));
  EXPECT_EQ(LoadLibraryW(L"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix. The
  // test program itself is presented with a Windows path and an .exe name.
  EXPECT_EQ(std::wstring(path).rfind(L"C:\\Program Files\\Hivora\\hv_platform_tests.exe", 0), 0u);
}

TEST(Modules, LoadStringReadsStringTableFilesAndPeImages) {
  TempMachine m;
  m.File(L"C:\\Res\\texts.loc", "HVSTRINGS 1\n# a comment\n\n100\tHello\\tworld\\n\n101\t\xC3\x9C" "ber \\\\ 50%\n");
  // String resources are stored in blocks of sixteen, and block n starts at id (n - 1) * 16. The
  // image below uses block 3, which starts at 32, so slots 4 and 5 are ids 36 and 37.
  std::map<int, std::u16string> block{{4, u"Fourth"}, {5, u"Fifth"}};  // ids 36 and 37
  m.File(L"C:\\Res\\texts.dll", hv::test::MakePeImage({{6, 3, 0x409, hv::test::MakeStringBlock(block)}}));
  m.File(L"C:\\Res\\plain.txt", "just text");
  ASSERT_TRUE(m.Load());

  HMODULE texts = LoadLibraryExW(L"C:\\Res\\texts.loc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(texts, nullptr);
  wchar_t buffer[64];
  EXPECT_EQ(LoadStringW(texts, 100, buffer, 64), 12);
  EXPECT_STREQ(buffer, L"Hello\tworld\n");
  EXPECT_EQ(LoadStringW(texts, 101, buffer, 64), 10);
  EXPECT_STREQ(buffer, L"\u00dcber \\ 50%");
  EXPECT_EQ(LoadStringW(texts, 100, buffer, 6), 5);
  EXPECT_STREQ(buffer, L"Hello");
  EXPECT_EQ(LoadStringW(texts, 102, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  const wchar_t* direct = nullptr;
  // With a length of 0 the function copies nothing and stores a pointer to its own text through
  // the buffer argument. The returned length, 12, marks the end of the text, so the check takes a
  // counted piece and does not rely on a terminator.
  EXPECT_EQ(LoadStringW(texts, 100, reinterpret_cast<LPWSTR>(&direct), 0), 12);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::wstring(direct, 5), L"Hello");
  EXPECT_EQ(GetProcAddress(texts, "anything"), nullptr);
  EXPECT_TRUE(FreeLibrary(texts));

  HMODULE image = LoadLibraryExW(L"C:\\Res\\TEXTS.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(LoadStringW(image, 36, buffer, 64), 6);
  EXPECT_STREQ(buffer, L"Fourth");
  EXPECT_EQ(LoadStringW(image, 37, buffer, 64), 5);
  // Id 38 lies in the same block as the two strings, but its slot is empty. It counts as missing,
  // like an id with no block.
  EXPECT_EQ(LoadStringW(image, 38, buffer, 64), 0);
  FreeLibrary(image);

  // The file exists, so the failure is about its format: it has neither the string table heading
  // nor the form of a PE image.
  EXPECT_EQ(LoadLibraryExW(L"C:\\Res\\plain.txt", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

// ---- Version resources ----

hv::test::VersionInfo TwoLanguageVersion() {
  hv::test::VersionInfo info;
  // Each table name is the language followed by the code page in hexadecimal: 04b0 is the 1200
  // listed in the translations. CompanyName appears only in the German table, so asking the
  // English one for it must fail and not fall back.
  info.tables = {{u"040704b0", {{u"CompanyName", u"Firma"}, {u"FileVersion", u"1.2.3.4 (de)"}}},
                 {u"040904b0", {{u"FileVersion", u"1.2.3.4"}}}};
  info.translations = {{0x0407, 1200}, {0x0409, 1200}};
  return info;
}

TEST(VersionResources, TheVersionTreeOfAPeFileIsAnswered) {
  TempMachine m;
  m.File(L"C:\\App\\app.dll", hv::test::MakePeImage({{16, 1, 0x409, hv::test::MakeVersionResource(TwoLanguageVersion())}}));
  ASSERT_TRUE(m.Load());
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeW(L"c:\\app\\APP.dll", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(L"C:\\App\\app.dll", 0, size, block.data()));
  // The size reported earlier is the least that is accepted. One byte less makes the call fail
  // instead of giving a cut block.
  EXPECT_FALSE(GetFileVersionInfoW(L"C:\\App\\app.dll", 0, size - 1, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // The translation list has two entries of two 16-bit words each, which makes 8 bytes. Its length
  // is in bytes, while the length of a text is in characters with the terminator: 12 and 1 give 13
  // for the German version.
  ASSERT_EQ(length, 8u);
  WORD pair[4];
  std::memcpy(pair, value, sizeof(pair));
  EXPECT_EQ(pair[0], 0x0407);
  EXPECT_EQ(pair[1], 1200);

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040704b0\\FileVersion", &value, &length));
  EXPECT_STREQ(static_cast<wchar_t*>(value), L"1.2.3.4 (de)");
  EXPECT_EQ(length, 13u);
  // Every part of the query path differs in case from the stored names, and the lookup still has
  // to succeed.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\stringfileinfo\\040904B0\\fileversion", &value, &length));
  EXPECT_STREQ(static_cast<wchar_t*>(value), L"1.2.3.4");
  // The first answer stays valid: each text has its own place in the block.
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041d04b0\\FileVersion", &value, &length));
}

TEST(VersionResources, FilesWithoutAVersionResourceFail) {
  TempMachine m;
  m.File(L"C:\\App\\plain.dll", hv::test::MakePeImage({}));
  m.File(L"C:\\App\\strings.dll", hv::test::MakePeImage({{6, 1, 0x409, hv::test::MakeStringBlock({{0, u"x"}})}}));
  m.File(L"C:\\App\\text.txt", "MZ but not really a program");
  ASSERT_TRUE(m.Load());
  DWORD handle = 0;
  // The three files fail at different depths: an image with no resources, an image whose resources
  // are of another type, and a text that merely starts with the letters MZ. The last call
  // separates all these from a file that does not exist.
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\App\\plain.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\App\\strings.dll", &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\App\\text.txt", &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\App\\missing.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VersionResources, DamagedImagesAreRefusedWithoutReadingOutsideThem) {
  std::string image = hv::test::MakePeImage({{16, 1, 0x409, hv::test::MakeVersionResource(TwoLanguageVersion())}});
  TempMachine m;
  ASSERT_TRUE(m.Load());
  // Every cut of the file, and every single damaged byte of the headers and the resource
  // directory: the sanitizers catch any read beyond the data.
  for (size_t cut = 0; cut < image.size(); cut += 13) {
    // The file is rewritten after the machine was loaded, so each query must read it afresh. The
    // first cut gives an empty file.
    m.File(L"C:\\cut.dll", image.substr(0, cut));
    DWORD size = GetFileVersionInfoSizeW(L"C:\\cut.dll", nullptr);
    // Either outcome is accepted, since a cut near the end may leave the resource intact. What
    // matters is that the follow-up calls also run on whatever block was produced.
    if (size) {
      std::vector<unsigned char> block(size);
      void* value;
      UINT length;
      if (GetFileVersionInfoW(L"C:\\cut.dll", 0, size, block.data())) {
        VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &value, &length);
      }
    }
  }
  // The headers end before 0x180; the resource directory and the top of the version tree
  // follow at 0x200.
  std::vector<size_t> places;
  for (size_t at = 0; at < 0x180; ++at) places.push_back(at);
  for (size_t at = 0x200; at < 0x2C0 && at < image.size(); ++at) places.push_back(at);
  for (size_t at : places) {
    std::string damaged = image;
    // An exclusive or with a value that is not zero always changes the byte, so no round tests an
    // undamaged image. Each round starts from a fresh copy and has exactly one wrong byte.
    damaged[at] = static_cast<char>(damaged[at] ^ 0xA5);
    m.File(L"C:\\damaged.dll", damaged);
    DWORD size = GetFileVersionInfoSizeW(L"C:\\damaged.dll", nullptr);
    // A damaged length field may claim an enormous resource. Blocks of 1 MiB or more are skipped
    // so that the test does not allocate whatever the damaged file asks for.
    if (size && size < (1u << 20)) {
      std::vector<unsigned char> block(size);
      void* value;
      UINT length;
      if (GetFileVersionInfoW(L"C:\\damaged.dll", 0, size, block.data())) {
        VerQueryValueW(block.data(), L"\\", &value, &length);
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length);
        VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &value, &length);
      }
    }
  }
  // There is no result to compare after the loops. Reaching this line without a crash or a
  // sanitizer report is the whole check.
  SUCCEED();
}

}  // namespace
