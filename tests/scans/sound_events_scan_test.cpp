// The sound-events scan: the depth-first walk of AppEvents\Schemes\Apps, its progress driven by
// the applications, the wave-file check with the media folder, and the console user's branch.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_test_fixture.h"
#include "system_problems.h"

namespace hivora {
namespace {

using hv::test::ExpectedProblem;
using hv::test::ExpectMainProblems;
using hv::test::ResourceText;
using hv::test::RootUnderTest;
using hv::test::SetStringValue;

// The numeric value of HKEY_CURRENT_USER; an expected problem names its root key by number.
constexpr DWORD kCurrentUser = 0x80000001;
const std::wstring kApps = L"AppEvents\\Schemes\\Apps\\";

// The empty value name writes the key's default value, which is where a sound event keeps its
// file.
void Scheme(HKEY root, const std::wstring& path, const std::wstring& data, DWORD type = REG_SZ) {
  SetStringValue(root, (kApps + path).c_str(), L"", type, data);
}

class SoundEventsScanTest : public testing::Test {
 protected:
  // Only describes the machine. Loading is a separate step so that a test can still add ini
  // entries, as the console user test does, and registry writes wait until after Load.
  void SetUp() override {
    hv::test::UseScanDrives(machine_);
    machine_.File(L"C:\\Windows\\Media\\ding.wav").File(L"C:\\Windows\\Media\\chord.wav").Dir(L"C:\\Sounds\\dir.wav");
  }
  void Load() {
    ASSERT_TRUE(machine_.Load());
    SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"MediaPath", REG_SZ,
                   L"C:\\Windows\\Media");
  }
  // The key paths of the status lines 2062, in the order sent.
  static std::vector<std::string> WalkedKeys(const RootUnderTest& root) {
    std::vector<std::string> keys;
    // The prefix includes the opening quote, so the start line with text 2012 and other status
    // lines drop out.
    const std::string prefix = "status \"" + ResourceText(2062);
    std::string text = root.Sink().Text("status");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      // The last line has no newline: its end becomes the text size, and the next `at` lies past
      // it and ends the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      // The extra 1 takes off the closing quote, leaving only the key path.
      if (line.rfind(prefix, 0) == 0) keys.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
      at = end + 1;
    }
    return keys;
  }

  hv::test::TempMachine machine_;
};

TEST_F(SoundEventsScanTest, WalksDepthFirstWithProgressFromTheApplications) {
  Load();
  Scheme(HKEY_CURRENT_USER, L".Default\\SystemAsterisk\\.Current", L"C:\\Windows\\Media\\ding.wav");
  // The .Default subkey of an event is checked like .Current, so this missing file is reported.
  Scheme(HKEY_CURRENT_USER, L".Default\\SystemAsterisk\\.Default", L"C:\\Windows\\Media\\gone.wav");
  Scheme(HKEY_CURRENT_USER, L".Default\\SystemExit\\.Current", L"chord.wav");  // in the media folder
  // Expands with the SystemRoot of UseScanDrives to C:\Windows\Media\nav.wav, which does not
  // exist; the problem shows the expanded path.
  Scheme(HKEY_CURRENT_USER, L"Explorer\\Navigating\\.Current", L"%SystemRoot%\\Media\\nav.wav", REG_EXPAND_SZ);
  Scheme(HKEY_CURRENT_USER, L"Explorer\\Empty\\.Current", L"");
  Scheme(HKEY_CURRENT_USER, L"Player\\Open\\.Current", L"C:\\Windows\\Media\\open.mid");  // not a wave file
  // Reported as missing although .WAV is in capitals and not at the end of the name, while
  // open.mid above is passed over.
  Scheme(HKEY_CURRENT_USER, L"Player\\Close\\.Current", L"C:\\Windows\\Media\\close.WAV.bak");
  // Something exists at this path, if only a directory, so no problem is expected.
  Scheme(HKEY_CURRENT_USER, L"Player\\Folder\\.Current", L"C:\\Sounds\\dir.wav");  // a directory
  // On a network share, and the root runs without scan options: walked like the others but not
  // reported.
  Scheme(HKEY_CURRENT_USER, L"Player\\Share\\.Current", L"\\\\server\\media\\share.wav");
  RootUnderTest root(7);
  ASSERT_EQ(root.Scan(), S_OK);
  // Last added, first taken: the applications in reverse order, each with everything below it.
  const std::string a = "AppEvents\\Schemes\\Apps\\";
  // Three applications, eight events and nine sound keys make twenty lines. The Apps key itself
  // gets none.
  EXPECT_EQ(WalkedKeys(root), (std::vector<std::string>{
                                  a + "Player", a + "Player\\Share", a + "Player\\Share\\.Current", a + "Player\\Open",
                                  a + "Player\\Open\\.Current", a + "Player\\Folder", a + "Player\\Folder\\.Current",
                                  a + "Player\\Close", a + "Player\\Close\\.Current", a + "Explorer",
                                  a + "Explorer\\Navigating", a + "Explorer\\Navigating\\.Current",
                                  a + "Explorer\\Empty", a + "Explorer\\Empty\\.Current", a + ".Default",
                                  a + ".Default\\SystemExit", a + ".Default\\SystemExit\\.Current",
                                  a + ".Default\\SystemAsterisk", a + ".Default\\SystemAsterisk\\.Default",
                                  a + ".Default\\SystemAsterisk\\.Current"}));
  // 0, 33 and 66 for the first three keys taken (0 is never delivered first), 100 at the end.
  EXPECT_EQ(root.Sink().Text("progress"), "progress 33\nprogress 66\nprogress 100");
  std::string events = root.Sink().Text();
  // The cut falls just behind the opening quote of the first key line, which is why the expected
  // text ends in an open quote.
  EXPECT_EQ(events.substr(0, events.find(ResourceText(2062))),
            "options 0x0 -> 0x0\nstate 8\nstatus \"" + ResourceText(2012) + "\"\nstatus \"");
  // Newest first, so the order is the reverse of the walk: Player is walked first and its
  // close.WAV.bak comes last here.
  ExpectMainProblems({
      {7, 14, kCurrentUser, 1, "gone.wav", "", a + ".Default\\SystemAsterisk\\.Default", "",
       "C:\\Windows\\Media\\gone.wav", "C:\\Windows\\Media\\gone.wav",
       {a + ".Default\\SystemAsterisk\\.Default", "C:\\Windows\\Media\\gone.wav"}},
      {7, 14, kCurrentUser, 1, "nav.wav", "", a + "Explorer\\Navigating\\.Current", "", "C:\\Windows\\Media\\nav.wav",
       "C:\\Windows\\Media\\nav.wav", {}},
      {7, 14, kCurrentUser, 1, "close.WAV.bak", "", a + "Player\\Close\\.Current", "",
       "C:\\Windows\\Media\\close.WAV.bak", "C:\\Windows\\Media\\close.WAV.bak", {}},
  });
}

TEST_F(SoundEventsScanTest, TheMediaFolderComesFromTheValueTheClientLibraryNames) {
  Load();
  DWORD yes = 1;
  // This flag makes the scan read the media folder from the value of the same name instead of
  // MediaPath, which Load has set to a folder that does contain chord.wav.
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\Kbase", L"MediaPathUnexpanded", REG_DWORD, &yes,
                        sizeof(yes));
  // Taken as read, not expanded: only an absolute media folder finds a bare name.
  SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"MediaPathUnexpanded",
                 REG_EXPAND_SZ, L"%SystemRoot%\\Media");
  Scheme(HKEY_CURRENT_USER, L".Default\\Exit\\.Current", L"chord.wav");
  RootUnderTest root(7);
  root.Scan();
  // chord.wav exists in C:\Windows\Media, yet it is reported: the folder still reads
  // %SystemRoot%\Media, so the bare name stays unresolved and is also the path shown.
  ExpectMainProblems({{7, 14, kCurrentUser, 1, "chord.wav", "", "AppEvents\\Schemes\\Apps\\.Default\\Exit\\.Current",
                       "", "chord.wav", "chord.wav", {}}});
}

TEST_F(SoundEventsScanTest, TheConsoleUsersBranchIsWalkedAndProblemsStayUnderTheCurrentUser) {
  // Must come before Load, which reads the description of the machine.
  machine_.Ini("system", "user_name", "Service").Ini("processes", "2000", "explorer.exe, 1, Alice");
  Load();
  DWORD yes = 1;
  hv::test::SetRawValue(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\Kbase", L"ActForConsoleUser", REG_DWORD, &yes,
                        sizeof(yes));
  // A missing file in the service's own branch. It would show up as a second problem if that
  // branch were walked.
  Scheme(HKEY_CURRENT_USER, L".Default\\Mine\\.Current", L"C:\\Windows\\Media\\service.wav");
  SetStringValue(HKEY_USERS, (L"Alice\\" + kApps + L".Default\\Hers\\.Current").c_str(), L"", REG_SZ,
                 L"C:\\Windows\\Media\\alice.wav");
  RootUnderTest root(7);
  root.Scan();
  const std::string key = "AppEvents\\Schemes\\Apps\\.Default\\Hers\\.Current";
  // The key is given without the Alice prefix and under the current user, although the value was
  // read from HKEY_USERS.
  ExpectMainProblems({{7, 14, kCurrentUser, 1, "alice.wav", "", key, "", "C:\\Windows\\Media\\alice.wav",
                       "C:\\Windows\\Media\\alice.wav", {key}}});
}

TEST_F(SoundEventsScanTest, WithoutTheTreeNothingIsSentAndAStopDoesNotShortenTheWalk) {
  Load();
  {
    // The block ends this root before the next one is created.
    RootUnderTest root(7);
    root.Scan();
    EXPECT_EQ(root.Sink().Text(), "options 0x0 -> 0x0\nstate 8\nstate 3");
  }
  Scheme(HKEY_CURRENT_USER, L"A\\E\\.Current", L"C:\\Gone\\a.wav");
  Scheme(HKEY_CURRENT_USER, L"B\\E\\.Current", L"C:\\Gone\\b.wav");
  RootUnderTest root(7);
  // A stop as the walk starts: the abort flag is never looked at during the walk.
  const std::string start = "status \"" + ResourceText(2012) + "\"";
  // The callback runs inside Scan, so the stop arrives before the first key is taken.
  root.Sink().SetOnEvent([&](const std::string& line) {
    if (line == start) root.Control(kCommandStop);
  });
  root.Scan();
  // One problem for each application: both were walked in spite of the stop.
  EXPECT_EQ(MainProblemList().Count(), 2u);
}

}  // namespace
}  // namespace hivora
