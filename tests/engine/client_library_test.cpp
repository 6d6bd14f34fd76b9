// The client library Kbase70U as the component binds it: the search for its file, the late
// binding by ordinal, the log lines, the module directory and the impersonation switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_test_support.h"
#include "core/failed_call.h"
#include "engine/registration.h"

#ifndef _WIN32
#include "support/temp_machine.h"
#endif

namespace {

using hv::test::LogCapture;

// Every test binds the library afresh: on Linux against a machine of its own.
class ClientLibraryTest : public testing::Test {
 protected:
  // Drops a binding left by an earlier test, so that the next call which needs the library
  // searches for it again. TearDown does the same while machine_ still exists, because the members
  // of a fixture are destroyed after it has run.
  void SetUp() override {
    hivora::UnbindClientLibrary();
#ifdef _WIN32
    hv::test::UseBuiltClientLibrary();
#endif
  }
  void TearDown() override { hivora::UnbindClientLibrary(); }
#ifndef _WIN32
  hv::test::TempMachine machine_;
#endif
};

TEST_F(ClientLibraryTest, LogLinesCarryLevelSourceAndFormattedText) {
#ifndef _WIN32
  // The machine must be loaded before the capture is installed, since installing it binds the
  // library and the search reads the registry and files of the loaded machine.
  ASSERT_TRUE(machine_.Load());
#endif
  LogCapture capture;
  ASSERT_TRUE(capture.Installed());
  // The arguments follow printf rules with wide text for %s. A captured line is the level letter,
  // E or N, the source name and the formatted text, so 255 with %x ends as ff.
  hivora::LogError(L"CShellImpersonator::ImpersonateShell(83) : Shell Impersonation Error Code: %d", 1362);
  hivora::LogNotice(L"CShellImpersonator::Impersonate(117) : No active user session");
  hivora::LogNotice(L"%s and %u, %x", L"wide", 7u, 255u);
  std::vector<std::wstring> expected = {
      L"E Hivora CShellImpersonator::ImpersonateShell(83) : Shell Impersonation Error Code: 1362",
      L"N Hivora CShellImpersonator::Impersonate(117) : No active user session",
      L"N Hivora wide and 7, ff"};
  EXPECT_EQ(capture.Lines(), expected);
}

// A failed call travels as its HRESULT and one error line naming place, call, subject and
// reason; success writes nothing. The settings removal on a machine without the settings finds
// only absent keys, which are no failure: it writes nothing either.
TEST_F(ClientLibraryTest, AFailedCallIsLoggedWithItsReasonAndAbsenceStaysQuiet) {
#ifndef _WIN32
  ASSERT_TRUE(machine_.Load());
#endif
  LogCapture capture;
  ASSERT_TRUE(capture.Installed());
  // The result wraps the Win32 code as an HRESULT. The line names the code when it has a known
  // name, as with ERROR_ACCESS_DENIED (5), and otherwise gives the number alone, as with 1234.
  EXPECT_EQ(hivora::FailedCall(L"Registrar::Register", 12, L"RegCreateKeyExW", ERROR_ACCESS_DENIED, L"CLSID\\{1}"),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // Success must give S_OK and no line, which is why three calls leave two expected lines.
  EXPECT_EQ(hivora::FailedCall(L"Registrar::SetValue", 7, L"RegSetValueExW", ERROR_SUCCESS, L"x"), S_OK);
  // Without a subject the words "for ..." are left out of the line.
  EXPECT_EQ(hivora::FailedCall(L"Search::Walk", 40, L"FindFirstFileW", 1234), HRESULT_FROM_WIN32(1234));
  EXPECT_TRUE(hivora::IsAbsence(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(hivora::IsAbsence(ERROR_ACCESS_DENIED));
  std::vector<std::wstring> expected = {
      L"E Hivora Registrar::Register(12) : RegCreateKeyExW failed for CLSID\\{1}: ERROR_ACCESS_DENIED (5)",
      L"E Hivora Search::Walk(40) : FindFirstFileW failed: error (1234)"};
  EXPECT_EQ(capture.Lines(), expected);

  // Compared with the same two lines again, so anything the removal logged would make the lists
  // differ.
  hivora::RemoveComponentSettings();
  EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(ClientLibraryTest, LongLinesAreNotCut) {
#ifndef _WIN32
  ASSERT_TRUE(machine_.Load());
#endif
  LogCapture capture;
  // Far longer than usual log lines, so that a formatting buffer of fixed size would show itself
  // by cutting the text.
  std::wstring longText(3000, L'x');
  hivora::LogError(L"Test(1) : %s", longText.c_str());
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], L"E Hivora Test(1) : " + longText);
}

// Scans log from the threads they run on; the first calls also race to bind the library.
TEST_F(ClientLibraryTest, LinesFromSeveralThreadsWhileBinding) {
#ifndef _WIN32
  ASSERT_TRUE(machine_.Load());
#endif
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  // This round runs without a capture, because installing one would bind the library before the
  // threads could race for it.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) hivora::LogNotice(L"unbound %d %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Joined threads cannot be started again, so the vector is emptied for the second round.
  threads.clear();
  ASSERT_NE(hivora::ClientLibraryModule(), nullptr);

  // Installed after the first round has been joined, so the "unbound" lines are not counted.
  LogCapture capture;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) hivora::LogError(L"Worker(%d) : line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::wstring> lines = capture.Lines();
  // 4 threads with 50 lines each must give exactly 200 lines: none lost and none doubled.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    // The last line of a thread is number 49. Just its presence is checked, as the order between
    // threads is not fixed.
    std::wstring last = L"E Hivora Worker(" + std::to_wstring(t) + L") : line " + std::to_wstring(kLines - 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), last), lines.end());
  }
}

#ifndef _WIN32
// The log file is named by KBASE_LOG_FILE; each line has time, level, source and text.
TEST_F(ClientLibraryTest, LinesGoToTheLogFileOfTheSetting) {
  ASSERT_TRUE(machine_.Load());
  std::string file = testing::TempDir() + "kbase_log_test.log";
  // A file left by an earlier run would add its lines to the count of two expected below.
  std::remove(file.c_str());
  setenv("KBASE_LOG_FILE", file.c_str(), 1);
  hivora::LogError(L"Load_MUI_Resource(90) : Unable to GetModuleDirectory for Hivora resource file");
  hivora::LogNotice(L"Umlaut \u00fc");
  // The setting has to be looked up when a line is logged and not once at binding: the next notice
  // must not reach the file although the library is still bound.
  unsetenv("KBASE_LOG_FILE");
  hivora::LogNotice(L"not written");

  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // "YYYY-MM-DD HH:MM:SS.mmm "
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
  for (const std::string& line : lines) {
    // Ends the test on a short line, as the loop below would otherwise read past its end.
    ASSERT_GE(line.size(), shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == 'd') {
        EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
      } else {
        EXPECT_EQ(line[i], shape[i]) << line;
      }
    }
  }
  // Two spaces follow ERROR because the level is padded to the width of NOTICE, so the source
  // names line up.
  EXPECT_EQ(lines[0].substr(24),
            "ERROR  Hivora: Load_MUI_Resource(90) : Unable to GetModuleDirectory for Hivora resource file");
  // The wide character U+00FC is written to the file as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(lines[1].substr(24), "NOTICE Hivora: Umlaut \xC3\xBC");
  std::remove(file.c_str());
}

class ClientLibrarySearchTest : public ClientLibraryTest {
 protected:
  std::wstring Path(const char* name) {
    // The preset text would show up if the function reported success without filling the buffer.
    wchar_t path[MAX_PATH] = L"untouched";
    if (!hivora::ClientLibraryPath(name, path, MAX_PATH)) return L"(none)";
    return path;
  }
};

TEST_F(ClientLibrarySearchTest, InstalledAppsValueNamesTheFolder) {
  ASSERT_TRUE(machine_.Load());
  // The machine answers "Kbase Runtime" with the install folder.
  EXPECT_EQ(Path("Kbase70U.dll"), L"C:\\Program Files\\Hivora\\Kbase70U.dll");
  // The name keeps the caller's spelling and gains the extension when it has none.
  EXPECT_EQ(Path("kbase70u"), L"C:\\Program Files\\Hivora\\kbase70u.dll");
  // A folder in the request is dropped in favour of the installed one, and the extension is
  // rewritten as .dll in small letters.
  EXPECT_EQ(Path("C:\\Elsewhere\\KBASE70U.DLL"), L"C:\\Program Files\\Hivora\\KBASE70U.dll");
  HMODULE module = hivora::FindClientLibrary("Kbase70U.dll");
  ASSERT_NE(module, nullptr);
  // Gives back the reference that FindClientLibrary returned, so the binding tested next holds its
  // own.
  FreeLibrary(module);
  EXPECT_TRUE(hivora::BindClientLibrary());
  EXPECT_NE(hivora::ClientLibraryModule(), nullptr);
}

TEST_F(ClientLibrarySearchTest, OtherLibrariesAreLeftToTheDefaultSearch) {
  ASSERT_TRUE(machine_.Load());
  EXPECT_EQ(Path("Other.dll"), L"(none)");
  // One character more, and below it a shorter name: the base name must match as a whole and not
  // by its beginning.
  EXPECT_EQ(Path("Kbase70U2.dll"), L"(none)");
  EXPECT_EQ(Path("Kbase7.dll"), L"(none)");
  // Null here means that this search makes no claim on the name. Version.dll is treated alike,
  // although it is the name of a system library.
  EXPECT_EQ(hivora::FindClientLibrary("Other.dll"), nullptr);
  EXPECT_EQ(hivora::FindClientLibrary("Version.dll"), nullptr);
}

TEST_F(ClientLibrarySearchTest, FolderValueAsItStandsOrCommonFilesWithCorvaneShared) {
  struct Case {
    const char* reg;
    const wchar_t* expected;
  } cases[] = {
      // A REG_SZ or REG_EXPAND_SZ value is taken as it stands (expanded).
      {"\"Kbase Runtime\"=\"D:\\\\Kbase\"", L"D:\\Kbase\\Kbase70U.dll"},
      {"\"Kbase Runtime\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,00,00",
       L"C:\\Windows\\Kbase70U.dll"},
      // Any other type, or an empty text: the common files folder and "Corvane Shared".
      {"\"Kbase Runtime\"=dword:00000001", L"C:\\Program Files\\Common Files\\Corvane Shared\\Kbase70U.dll"},
      {"\"Kbase Runtime\"=\"\"", L"C:\\Program Files\\Common Files\\Corvane Shared\\Kbase70U.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    // Each case loads a machine of its own in place of the fixture's, which this test leaves
    // unloaded. Path asks for the location without binding the library, so no unbinding is needed
    // between cases.
    hv::test::TempMachine machine;
    machine.Reg(std::string("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps]\n") + c.reg + "\n");
    ASSERT_TRUE(machine.Load());
    EXPECT_EQ(Path("Kbase70U.dll"), c.expected);
  }
}

TEST_F(ClientLibrarySearchTest, WithoutTheCommonFilesFolderCommonFilesDirIsTheLastResort) {
  struct Case {
    const char* reg;
    const wchar_t* expected;
  } cases[] = {
      // Its trailing backslash goes before "Corvane Shared" is appended.
      {"\"CommonFilesDir\"=\"D:\\\\Shared Files\\\\\"", L"D:\\Shared Files\\Corvane Shared\\Kbase70U.dll"},
      {"\"CommonFilesDir\"=\"D:\\\\Shared Files\"", L"D:\\Shared Files\\Corvane Shared\\Kbase70U.dll"},
      {"\"Other\"=\"D:\\\\Shared Files\"", L"(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    hv::test::TempMachine machine;
    // A common files folder too long for MAX_PATH: the shell folder lookup fails.
    machine.Ini("folders", "common_files", "C:\\" + std::string(300, 'c'));
    machine.Reg(std::string("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps]\n\"Kbase Runtime\"=dword:1\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion]\n") +
                c.reg + "\n");
    ASSERT_TRUE(machine.Load());
    EXPECT_EQ(Path("Kbase70U.dll"), c.expected);
  }
}

TEST_F(ClientLibrarySearchTest, APathThatDoesNotFitGivesNoModule) {
  // Folder + "\Kbase70U.dll" (13 characters) must fit in 260 with the terminator.
  for (size_t folderLength : {246u, 247u}) {
    SCOPED_TRACE(folderLength);
    std::string folder = "C:\\" + std::string(folderLength - 3, 'k');
    hv::test::TempMachine machine;
    // The 3 taken off is the length of C:\, which the registry text writes with a doubled
    // backslash.
    machine.Reg("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps]\n\"Kbase Runtime\"=\"C:\\\\" +
                std::string(folderLength - 3, 'k') + "\"\n");
    ASSERT_TRUE(machine.Load());
    std::wstring path = Path("Kbase70U.dll");
    if (folderLength == 246) {
      EXPECT_EQ(path.size(), 259u);
    } else {
      // A path that is too long is refused rather than cut, and no module is found under a
      // shortened name either.
      EXPECT_EQ(path, L"(none)");
      EXPECT_EQ(hivora::FindClientLibrary("Kbase70U.dll"), nullptr);
    }
  }
}

TEST_F(ClientLibrarySearchTest, WithoutTheLibraryLogCallsDoNothing) {
  // Names a folder without the library. The value is text and so is taken as it stands, and the
  // search does not go on to the common files folder.
  machine_.Reg("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps]\n\"Kbase Runtime\"=\"C:\\\\Nowhere\"\n");
  ASSERT_TRUE(machine_.Load());
  EXPECT_FALSE(hivora::BindClientLibrary());
  EXPECT_EQ(hivora::ClientLibraryModule(), nullptr);
  // From here on each wrapper is called with nothing bound. They must return false or simply come
  // back, because the component makes these calls without asking first whether the library is
  // there.
  EXPECT_FALSE(hivora::SetLogLineCallback(nullptr, nullptr));
  hivora::LogError(L"nothing %d", 1);
  wchar_t directory[MAX_PATH];
  EXPECT_FALSE(hivora::ClientModuleDirectory(nullptr, directory, MAX_PATH));
  KbaseSessionContext context;
  // Creating and ending a context have to be harmless without the library, as a caller pairs them
  // regardless of the answer in between.
  hivora::ClientSessionCreate(&context);
  EXPECT_FALSE(hivora::ClientSessionActForConsoleUser(&context));
  hivora::ClientSessionEnd(&context);
  EXPECT_FALSE(hivora::ClientAskOption(1));
}

TEST_F(ClientLibrarySearchTest, ModuleDirectoryOfTheComponentsModule) {
  // Provides a second module outside the install folder, so the answer for a given handle can be
  // told from the one for null.
  machine_.File(L"C:\\Data\\Sub\\strings.loc", "HVSTRINGS 1\n1\tx\n");
  ASSERT_TRUE(machine_.Load());
  wchar_t directory[MAX_PATH];
  ASSERT_TRUE(hivora::ClientModuleDirectory(nullptr, directory, MAX_PATH));
  // Null stands for the component's own module, whose folder is the install folder here.
  EXPECT_EQ(std::wstring(directory), L"C:\\Program Files\\Hivora");
  HMODULE data = LoadLibraryExW(L"C:\\Data\\Sub\\strings.loc", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(hivora::ClientModuleDirectory(data, directory, MAX_PATH));
  EXPECT_EQ(std::wstring(directory), L"C:\\Data\\Sub");
  EXPECT_FALSE(hivora::ClientModuleDirectory(data, directory, 11));  // "C:\Data\Sub" needs 12
  FreeLibrary(data);
  // A number that is no loaded module must be answered with false instead of being used as an
  // address.
  EXPECT_FALSE(hivora::ClientModuleDirectory(reinterpret_cast<HMODULE>(0x4321), directory, MAX_PATH));
}

TEST_F(ClientLibrarySearchTest, ImpersonationSwitchesComeFromTheMachine) {
  {
    // This machine has neither setting, so both switches are off. It is the base against which the
    // second machine is compared.
    ASSERT_TRUE(machine_.Load());
    KbaseSessionContext context;
    hivora::ClientSessionCreate(&context);
    EXPECT_FALSE(hivora::ClientSessionActForConsoleUser(&context));
    hivora::ClientSessionEnd(&context);
    EXPECT_FALSE(hivora::ClientAskOption(1));
  }
  // Takes the place of the fixture's machine without unbinding the library, so the answers have to
  // follow the machine now loaded.
  hv::test::TempMachine service;
  service.Reg(
      "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Kbase]\n\"ActForConsoleUser\"=dword:00000001\n"
      "\"MediaPathUnexpanded\"=dword:00000001\n");
  ASSERT_TRUE(service.Load());
  KbaseSessionContext context;
  hivora::ClientSessionCreate(&context);
  EXPECT_TRUE(hivora::ClientSessionActForConsoleUser(&context));
  hivora::ClientSessionEnd(&context);
  EXPECT_FALSE(hivora::ClientSessionActForConsoleUser(&context));  // an ended context answers no
  EXPECT_TRUE(hivora::ClientAskOption(1));
  // Another option number stays off with the same settings, so an answer of yes is tied to option
  // 1 and not given to any number.
  EXPECT_FALSE(hivora::ClientAskOption(2));
}
#endif

}  // namespace
