// The scans of the system area that follow the scan skeleton (application paths, fonts,
// start-up entries, shared usage, uninstall entries, shared libraries, static drivers), each
// through a scan root of its category with a recording sink, on machines built in the test.
#include <string>

#include <gtest/gtest.h>

#include "problems/process_state.h"
#include "scan_test_fixture.h"
#include "scans/system/static_drivers_scan.h"
#include "system_problems.h"

namespace hivora {
namespace {

using hv::test::ExpectedProblem;
using hv::test::ExpectMainProblems;
using hv::test::RootUnderTest;
using hv::test::StatusEvent;
using hv::test::SetStringValue;

// The numeric value of HKEY_LOCAL_MACHINE, the root of every problem expected in these tests.
constexpr DWORD kLocalMachine = 0x80000002;
// Goes to the recording sink as the scan options of RootUnderTest, not to Scan as a flag.
constexpr DWORD kScanAllDrives = 0x10;

// Writes under HKEY_LOCAL_MACHINE only; an empty name sets the default value of the key. A test
// that needs the user's own branch calls SetStringValue itself.
void Set(const std::wstring& keyPath, const wchar_t* name, const std::wstring& data, DWORD type = REG_SZ) {
  SetStringValue(HKEY_LOCAL_MACHINE, keyPath.c_str(), name, type, data);
}

class SystemAreaScanTest : public testing::Test {
 protected:
  // These files are what "present" means in the tests below; any other path on C: counts as
  // missing. Tests may add platform, folder or file entries before they call Load.
  void SetUp() override {
    hv::test::UseScanDrives(machine_);
    machine_.File(L"C:\\Tools\\app.exe")
        .File(L"C:\\Program Files\\App\\app.exe")
        .File(L"C:\\Windows\\system32\\rundll32.exe")
        .File(L"C:\\Windows\\Fonts\\arial.ttf")
        .File(L"C:\\Program Files\\Common\\common.dll")
        .File(L"C:\\Windows\\system32\\present.dll")
        .File(L"E:\\Apps\\gone.exe")
        .Dir(L"C:\\Program Files\\Folder");
  }
  void Load() { ASSERT_TRUE(machine_.Load()); }

  hv::test::TempMachine machine_;
};

const std::wstring kAppPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

TEST_F(SystemAreaScanTest, ApplicationPaths) {
  Load();
  Set(kAppPaths + L"app.exe", L"", L"C:\\Tools\\app.exe");
  Set(kAppPaths + L"gone.exe", L"", L"C:\\Tools\\gone.exe");
  Set(kAppPaths + L"gone.exe", L"Path", L"C:\\Tools");  // other values are not looked at
  // An existing directory satisfies the check, so this entry is not reported.
  Set(kAppPaths + L"folder.exe", L"", L"C:\\Program Files\\Folder");
  // Without a default value there is nothing to check: the key gets its status line and counts for
  // the progress, but the missing Path folder is no problem.
  Set(kAppPaths + L"nodefault.exe", L"Path", L"C:\\Nowhere");
  // The quotes mark where the path ends, so the space in Program Files does not cut it and " /x"
  // is taken as the arguments. The next entry has the same form with a missing file.
  Set(kAppPaths + L"quoted.exe", L"", L"\"C:\\Program Files\\App\\app.exe\" /x");
  Set(kAppPaths + L"qgone.exe", L"", L"\"C:\\Program Files\\Gone\\qgone.exe\" /x");
  // The file is missing, but E: is a removable drive and this root runs without scan options, so
  // nothing is reported.
  Set(kAppPaths + L"removable.exe", L"", L"E:\\Apps\\missing.exe");
  Set(kAppPaths + L"env.exe", L"", L"%SystemRoot%\\env.exe", REG_EXPAND_SZ);
  RootUnderTest root(2);
  ASSERT_EQ(root.Scan(), S_OK);
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  // Subkeys in sorted order; problems newest first.
  ExpectMainProblems({
      {2, 3, kLocalMachine, 0, "qgone.exe", " /x", key + "qgone.exe", "", "\"C:\\Program Files\\Gone\\qgone.exe\" /x",
       "\"C:\\Program Files\\Gone\\qgone.exe\" /x", {key + "qgone.exe"}},
      {2, 3, kLocalMachine, 0, "gone.exe", "", key + "gone.exe", "", "C:\\Tools\\gone.exe", "C:\\Tools\\gone.exe",
       {key + "gone.exe", "C:\\Tools\\gone.exe"}},
      {2, 3, kLocalMachine, 0, "env.exe", "", key + "env.exe", "", "C:\\Windows\\env.exe", "C:\\Windows\\env.exe", {}},
  });
  std::string status = root.Sink().Text("status");
  EXPECT_EQ(status.substr(0, status.find('\n')), StatusEvent(2004));
  EXPECT_NE(status.find(StatusEvent(2054, "nodefault.exe")), std::string::npos);
  // Eight subkeys, each counted whether or not it has a problem: 1 of 8 is 12.5 and is cut to 12,
  // 3 of 8 is 37.5 and becomes 37.
  EXPECT_EQ(root.Sink().Text("progress"),
            "progress 12\nprogress 25\nprogress 37\nprogress 50\nprogress 62\nprogress 75\nprogress 87\nprogress 100");
}

const std::wstring kFontsNt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const std::wstring kFonts9x = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts";

TEST_F(SystemAreaScanTest, FontsResolveBareNamesInTheFontsFolder) {
  // Gives the location of the fonts folder, against which bare names such as arial.ttf are
  // resolved. It has to be set before Load.
  machine_.Ini("folders", "fonts", "C:\\Windows\\Fonts");
  Load();
  Set(kFontsNt, L"Arial (TrueType)", L"arial.ttf");
  Set(kFontsNt, L"Gone (TrueType)", L"gone.ttf");
  Set(kFontsNt, L"serialnumber", L"nothing.ttf");  // never a font, whatever its case
  Set(kFontsNt, L"Full (TrueType)", L"C:\\Fonts\\full.ttf");
  // This share and the optical drive below are passed over by the first root and reported only by
  // the second, which scans all drives.
  Set(kFontsNt, L"Share (TrueType)", L"\\\\server\\fonts\\x.ttf");
  Set(kFontsNt, L"Optical (TrueType)", L"D:\\Fonts\\x.ttf");
  Set(kFonts9x, L"Other family", L"other.ttf");  // the 9x key is not read on NT
  {
    RootUnderTest root(3);
    root.Scan();
    const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    // For a bare name the problem keeps the data as stored, gone.ttf, next to the resolved path in
    // the fonts folder. A full path is the same in both places.
    ExpectMainProblems({
        {3, 4, kLocalMachine, 1, "full.ttf", "", key, "Full (TrueType)", "C:\\Fonts\\full.ttf", "C:\\Fonts\\full.ttf",
         {key, "Full (TrueType)", "C:\\Fonts\\full.ttf"}},
        {3, 4, kLocalMachine, 1, "gone.ttf", "", key, "Gone (TrueType)", "gone.ttf", "C:\\Windows\\Fonts\\gone.ttf",
         {"C:\\Windows\\Fonts\\gone.ttf"}},
    });
    // Every value counts for the progress, "SerialNumber" too, and gets its status line.
    EXPECT_EQ(root.Sink().Text("progress"), "progress 16\nprogress 33\nprogress 50\nprogress 66\nprogress 83\nprogress 100");
    EXPECT_NE(root.Sink().Text("status").find(StatusEvent(2055, "serialnumber")), std::string::npos);
  }
  // The first root has ended with its block and its problems with it, so the list holds only what
  // this scan finds.
  RootUnderTest root(3, kScanAllDrives);
  root.Scan();
  std::vector<std::string> names;
  for (auto* p : hv::test::MainProblems()) names.push_back(hv::test::Narrow(p->valueName.Get()));
  // Newest first, and the values were met in the order they were written: Gone, Full, Share,
  // Optical. They are not sorted by name as the subkeys of App Paths are.
  EXPECT_EQ(names, (std::vector<std::string>{"Optical (TrueType)", "Share (TrueType)", "Full (TrueType)",
                                             "Gone (TrueType)"}));
}

TEST_F(SystemAreaScanTest, FontsOfThe9xFamilyAreUnderTheirOwnKey) {
  // The platform entry decides which of the two Fonts keys is read. Both hold a missing font here,
  // so reading the wrong key would change the result.
  machine_.Ini("system", "platform", "9x").Ini("system", "version", "4.10").Ini("folders", "fonts", "C:\\Windows\\Fonts");
  Load();
  Set(kFonts9x, L"Arial (TrueType)", L"arial.ttf");
  Set(kFonts9x, L"Gone (TrueType)", L"gone.ttf");
  Set(kFontsNt, L"Other (TrueType)", L"other.ttf");
  RootUnderTest root(3);
  root.Scan();
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts";
  ExpectMainProblems({{3, 4, kLocalMachine, 1, "gone.ttf", "", key, "Gone (TrueType)", "gone.ttf",
                       "C:\\Windows\\Fonts\\gone.ttf", {}}});
}

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

TEST_F(SystemAreaScanTest, StartupEntriesWalkEachKeyWithItsOwnProgress) {
  Load();
  Set(kRun, L"App", L"\"C:\\Program Files\\App\\app.exe\" /min");
  Set(kRun, L"Gone", L"\"C:\\Program Files\\Gone\\gone.exe\" /min");
  // A bare program name: rundll32.exe lies in C:\Windows\system32, which is on the PATH set by
  // UseScanDrives, so the entry is fine.
  Set(kRunOnce, L"Control", L"rundll32.exe shell32.dll,Control_RunDLL");  // found on the search path
  Set(kRunOnce, L"Once", L"C:\\Setup\\once.exe -resume");
  // Neither the numbered subkeys of RunOnceEx nor the user's own Run key are looked at.
  Set(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx\\0001", L"1", L"C:\\Setup\\ex.exe");
  SetStringValue(HKEY_CURRENT_USER, kRun.c_str(), L"Mine", REG_SZ, L"C:\\Setup\\mine.exe");
  RootUnderTest root(6);
  root.Scan();
  // Appending "Once" to this path gives the RunOnce key, which the first expected problem uses.
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  ExpectMainProblems({
      {6, 6, kLocalMachine, 1, "once.exe", " -resume", run + "Once", "Once", "C:\\Setup\\once.exe -resume",
       "C:\\Setup\\once.exe -resume", {run + "Once", "C:\\Setup\\once.exe -resume"}},
      {6, 6, kLocalMachine, 1, "gone.exe", " /min", run, "Gone", "\"C:\\Program Files\\Gone\\gone.exe\" /min",
       "\"C:\\Program Files\\Gone\\gone.exe\" /min", {run, "Gone"}},
  });
  // Only the first walk sends a start line and per-entry lines.
  EXPECT_EQ(root.Sink().Text(), "options 0x0 -> 0x0\nstate 8\n" + StatusEvent(2007) + "\n" + StatusEvent(2057, "App") +
                                    "\nprogress 50\n" + StatusEvent(2057, "Gone") +
                                    "\nprogress 100\nprogress 50\nprogress 100\nstate 3");
}

TEST_F(SystemAreaScanTest, SharedUsageUninstallAndSharedLibraries) {
  Load();
  const std::wstring usage = L"SOFTWARE\\Corvane\\SharedUsage\\";
  // The default value holds the folder and the key name the file: together they give C:\Program
  // Files\Common\common.dll, which exists.
  Set(usage + L"common.dll", L"", L"C:\\Program Files\\Common");
  // A separator is added even when the folder already ends in one, so the expected path reads
  // Common\\gone.dll with two backslashes.
  Set(usage + L"gone.dll", L"", L"C:\\Program Files\\Common\\");  // the backslash is doubled
  Set(usage + L"gone.dll", L"Version", L"C:\\Nowhere");            // named values are ignored
  Set(usage + L"named.dll", L"Dir", L"C:\\Nowhere");
  // Points to a missing file on the removable drive and is left out for the same reason as in the
  // App Paths test.
  Set(usage + L"removable.dll", L"", L"E:\\Apps");
  const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // Of the three values of App only UninstallString is checked; the missing icon and the quiet
  // command give no problem.
  Set(uninstall + L"App", L"DisplayIcon", L"C:\\Gone\\icon.exe");
  Set(uninstall + L"App", L"UninstallString", L"C:\\WINDOWS\\unins000.exe /S");
  Set(uninstall + L"App", L"QuietUninstallString", L"C:\\Gone\\quiet.exe");
  // The lower-case name does not matter for the result: the program named between the quotes
  // exists.
  Set(uninstall + L"Present", L"uninstallstring", L"\"C:\\Program Files\\App\\app.exe\" /uninstall");
  const std::wstring libraries = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  DWORD count = 1;
  // Here the path is the name of the value and the data only a number. The name is not expanded,
  // so the last entry is reported although present.dll exists in system32. C:\Logs\VEXLOG.txt is
  // the one missing file that gives no problem.
  for (const wchar_t* name : {L"C:\\Windows\\system32\\present.dll", L"C:\\Windows\\system32\\gone.dll",
                              L"C:\\Logs\\VEXLOG.txt", L"C:\\Other\\vexlog.txt", L"%SystemRoot%\\system32\\present.dll"}) {
    hv::test::SetRawValue(HKEY_LOCAL_MACHINE, libraries.c_str(), name, REG_DWORD, &count, sizeof(count));
  }
  const std::string usageKey = "SOFTWARE\\Corvane\\SharedUsage\\";
  const std::string uninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::string librariesKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  // The problem lists live while a root lives.
  RootUnderTest usageRoot(8), uninstallRoot(9), librariesRoot(10);
  for (RootUnderTest* root : {&usageRoot, &uninstallRoot, &librariesRoot}) root->Scan();
  // Newest first, so the categories run 10, 9, 8 against the order of the scans. The shared
  // libraries have no text data, hence the empty field before the path.
  ExpectMainProblems({
      {10, 8, kLocalMachine, 1, "present.dll", "", librariesKey, "%SystemRoot%\\system32\\present.dll", "",
       "%SystemRoot%\\system32\\present.dll", {}},
      {10, 8, kLocalMachine, 1, "vexlog.txt", "", librariesKey, "C:\\Other\\vexlog.txt", "", "C:\\Other\\vexlog.txt",
       {librariesKey, "C:\\Other\\vexlog.txt"}},
      {10, 8, kLocalMachine, 1, "gone.dll", "", librariesKey, "C:\\Windows\\system32\\gone.dll", "",
       "C:\\Windows\\system32\\gone.dll", {}},
      {9, 10, kLocalMachine, 0, "unins000.exe", " /S", uninstallKey + "App", "UninstallString",
       "C:\\WINDOWS\\unins000.exe /S", "C:\\WINDOWS\\unins000.exe /S", {uninstallKey + "App", "UninstallString"}},
      {8, 7, kLocalMachine, 0, "gone.dll", "", usageKey + "gone.dll", "", "C:\\Program Files\\Common\\",
       "C:\\Program Files\\Common\\\\gone.dll", {usageKey + "gone.dll", "C:\\Program Files\\Common\\\\gone.dll"}},
  });
}

// A stop from the host, sent on the first per-entry status line: the walk in progress ends at
// its next abort test, and later walks of the start-up scan check nothing.
TEST_F(SystemAreaScanTest, AStopEndsTheWalkAtTheNextEntry) {
  Load();
  const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  for (const wchar_t* name : {L"A", L"B", L"C"}) {
    Set(uninstall + name, L"UninstallString", std::wstring(L"C:\\Gone\\") + name + L".exe");
  }
  Set(kRun, L"A", L"C:\\Gone\\a.exe");
  Set(kRun, L"B", L"C:\\Gone\\b.exe");
  Set(kRunOnce, L"C", L"C:\\Gone\\c.exe");
  // Each pair is a category and the status text of its entries. The uninstall scan has one key
  // with three entries, the start-up scan has Run with A and B and then RunOnce with C.
  for (auto [category, itemText] : {std::pair<DWORD, UINT>{9, 2059}, {6, 2057}}) {
    SCOPED_TRACE(category);
    RootUnderTest root(category);
    const std::string first = StatusEvent(itemText, "A");
    // Called from within Scan, as the status line for A is sent and before A itself has been
    // checked.
    root.Sink().SetOnEvent([&](const std::string& line) {
      if (line == first) root.Control(kCommandStop);
    });
    root.Scan();
    // A is still checked and reported after the stop; B and C are not.
    ASSERT_EQ(MainProblemList().Count(), 1u);
    EXPECT_EQ(hv::test::Narrow(MainProblemList().At(0)->valueName.Get()), category == 9 ? "UninstallString" : "A");
    // The progress of A is still sent: 1 of 3 gives 33, 1 of 2 gives 50. The walk of RunOnce that
    // follows adds none.
    EXPECT_EQ(root.Sink().Text("progress"), category == 9 ? "progress 33" : "progress 50");
  }
}

const std::wstring kVxd = L"System\\CurrentControlSet\\Services\\VxD\\";

// Shared by the 9x and the NT test, so that the same entries give one problem on the first and
// none on the second.
void PlantDrivers() {
  // Not a file path, and not expected as a problem.
  Set(kVxd + L"VMM", L"StaticVxd", L"*VMM");
  // Two paths in one value. Neither file exists on the test machine, yet the entry is not
  // reported.
  Set(kVxd + L"Pair", L"StaticVxd", L"C:\\WINDOWS\\SYSTEM\\a.vxd,C:\\WINDOWS\\SYSTEM\\b.vxd");
  Set(kVxd + L"Present", L"StaticVxd", L"C:\\WINDOWS\\SYSTEM\\present.vxd");
  Set(kVxd + L"Gone", L"Start", L"0");
  // The value name is matched whatever its case, and the problem repeats it as stored. With windir
  // set to C:\WINDOWS the data expands to C:\WINDOWS\SYSTEM\gone.vxd.
  Set(kVxd + L"Gone", L"staticvxd", L"%windir%\\SYSTEM\\gone.vxd", REG_EXPAND_SZ);
  Set(kVxd + L"Accented", L"StaticVxd", L"C:\\WINDOWS\\SYSTEM\\tr\u00e9ber.vxd");
  Set(kVxd + L"NoDriver", L"Start", L"0");
}

TEST_F(SystemAreaScanTest, StaticDriversOnThe9xFamily) {
  machine_.Ini("system", "platform", "9x").Ini("system", "version", "4.10");
  // The only driver file that exists. PlantDrivers also relies on this windir entry for the path
  // of gone.vxd.
  machine_.Ini("environment", "windir", "C:\\WINDOWS").File(L"C:\\WINDOWS\\SYSTEM\\present.vxd");
  Load();
  PlantDrivers();
  RootUnderTest root(4);
  root.Scan();
  const std::string key = "System\\CurrentControlSet\\Services\\VxD\\";
  // The accented name reads differently in the OEM code page: not checked.
  ExpectMainProblems({{4, 9, kLocalMachine, 1, "gone.vxd", "", key + "Gone", "staticvxd",
                       "C:\\WINDOWS\\SYSTEM\\gone.vxd", "C:\\WINDOWS\\SYSTEM\\gone.vxd",
                       {key + "Gone", "staticvxd", "C:\\WINDOWS\\SYSTEM\\gone.vxd"}}});
  std::string events = root.Sink().Text();
  EXPECT_NE(events.find(StatusEvent(2011)), std::string::npos);
  // VMM is the last of the six keys in sorted order, so its line is the one followed by 100.
  EXPECT_NE(events.find(StatusEvent(2061, "VMM") + "\nprogress 100"), std::string::npos);
}

TEST_F(SystemAreaScanTest, StaticDriversAreNotScannedOnNt) {
  // No platform is set, so the machine counts as NT.
  Load();
  PlantDrivers();
  RootUnderTest root(4);
  root.Scan();
  // Not even the start line with text 2011 is sent: the scan ends before it looks at a key, and
  // only the exchange of options and the two states remain.
  EXPECT_EQ(root.Sink().Text(), "options 0x0 -> 0x0\nstate 8\nstate 3");
  EXPECT_EQ(MainProblemList().Count(), 0u);
}

TEST_F(SystemAreaScanTest, OemTestTakesPlainAsciiAndRefusesWhatTheCodePageChanges) {
  // The code pages come from the machine, so it has to be loaded before the first conversion.
  Load();
  struct Case {
    const wchar_t* text;
    bool oem;
  } cases[] = {
      {L"C:\\WINDOWS\\SYSTEM\\vnetsup.vxd", true},
      {L"c:\\windows\\system\\Mixed Case~1.VXD", true},
      {L"C:\\WINDOWS\\SYSTEM\\tr\u00e9ber.vxd", false},  // 0xE9 in Windows-1252 is another letter in OEM 437
      {L"C:\\WINDOWS\\SYSTEM\\\u0416.vxd", false},       // not in the ANSI code page at all
      {L"C:\\WINDOWS\\SYSTEM\\\u2591.vxd", false},       // an OEM glyph the ANSI code page lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hv::test::Narrow(c.text));
    EXPECT_EQ(IsOemDriverText(c.text), c.oem);
    // Only accepted texts are converted. Being plain ASCII, they must come back unchanged, letter
    // case included.
    if (!c.oem) continue;
    wchar_t converted[640];
    ASSERT_TRUE(ConvertFromOem(c.text, converted));
    EXPECT_EQ(hv::test::Narrow(converted), hv::test::Narrow(c.text));
  }
}

}  // namespace
}  // namespace hivora
