// Loading machine directories and the system facts they describe.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"
#include "support/temp_machine.h"

namespace {

using hv::test::TempMachine;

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
  };
  for (const Case& c : cases) {
    TempMachine m;
    m.IniText(c.ini);
    std::string error;
    EXPECT_FALSE(m.TryLoad(error)) << c.ini;
    EXPECT_EQ(error, m.Path() + "/machine.ini:" + c.expected) << c.ini;
  }
}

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
  EXPECT_EQ(HvLoadMachine("/nonexistent/machine-dir", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "/nonexistent/ma");  // cut to the buffer, terminated
}

TEST(MachineIni, AStrayEntryInDrivesIsAnError) {
  TempMachine m;
  m.Dir(L"C:\\");
  std::filesystem::create_directories(m.Path() + "/drives/CD");
  std::string error;
  EXPECT_FALSE(m.TryLoad(error));
  EXPECT_NE(error.find("drives/CD: not a drive directory"), std::string::npos) << error;
}

TEST(Machine, DefaultsDescribeAWindows10Machine) {
  TempMachine m;
  m.Dir(L"C:\\Windows");
  ASSERT_TRUE(m.Load());
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof(v);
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
  EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
  EXPECT_STREQ(buffer, L"C:\\Windows\\system32");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 5), 11u);  // too small: the size needed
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
  EXPECT_EQ(HIWORD(v.dwBuildNumber), 0x040A);
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 1031);
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0xE0));
  EXPECT_FALSE(IsDBCSLeadByte(0xA0));
  EXPECT_FALSE(IsDBCSLeadByte('A'));
  wchar_t buffer[MAX_PATH];
  GetSystemDirectoryW(buffer, MAX_PATH);
  EXPECT_STREQ(buffer, L"C:\\WINDOWS\\SYSTEM");
}

TEST(Machine, FoldersFollowTheIniAndTheWindowsDirectory) {
  TempMachine m;
  m.Ini("environment", "SystemRoot", "D:\\WinNT");
  m.Ini("folders", "common_files", "E:\\Shared/Files");
  ASSERT_TRUE(m.Load());
  wchar_t path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, L"E:\\Shared\\Files");
  LPITEMIDLIST list = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_FONTS, &list), S_OK);
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  CoTaskMemFree(list);
  EXPECT_STREQ(path, L"D:\\WinNT\\Fonts");
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7F, &list), E_INVALIDARG);
}

TEST(Clock, TheTestClockAdvancesOnlyBySleep) {
  TempMachine m;  // selects the test clock
  DWORD start = GetTickCount();
  auto realStart = std::chrono::steady_clock::now();
  Sleep(5000);
  EXPECT_EQ(GetTickCount() - start, 5000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
  hv::SetClockMode(hv::ClockMode::Real);
  DWORD realTicks = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - realTicks, 15u);
  hv::SetClockMode(hv::ClockMode::Test);
}

}  // namespace
