// The help-files scan end to end: a scan root of category 5 with a recording sink, on a machine
// built inside the test. The problems of each case are compared with a table.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hvplatform/machine.h>

#include "core/category_items.h"
#include "core/resource_module.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "scan_test_fixture.h"
#include "scans/system/help_files_scan.h"
#include "support/expect_problems.h"

namespace hivora {
namespace {

using hv::test::ExpectedProblem;
using hv::test::Narrow;
using hv::test::RootUnderTest;
using hv::test::StatusEvent;

const wchar_t* const kHelpKey = L"SOFTWARE\\Microsoft\\Windows\\Help";

// A help-file problem: the entry's name and data as stored (expanded), and the path it names.
ExpectedProblem MissingHelpFile(const std::string& name, const std::string& data, const std::string& target) {
  return {.category = kCategoryHelpFiles,
          .categoryItem = 5,
          .rootKey = kRootLocalMachine,
          .valueFlag = kProblemIsValue,
          .fileName = name,
          .arguments = "",
          .keyPath = "SOFTWARE\\Microsoft\\Windows\\Help",
          .valueName = name,
          .data = data,
          .target = target,
          .inDescription = {target, "SOFTWARE\\Microsoft\\Windows\\Help"}};
}

class HelpFilesScanTest : public testing::Test {
 protected:
  void SetUp() override {
    hv::test::UseScanDrives(machine_);
    machine_.File(L"C:\\Windows\\Help\\a.hlp").File(L"C:\\Windows\\Help\\c.hlp").File(L"E:\\Help\\r.hlp");
    ASSERT_TRUE(machine_.Load());
  }
  void Help(const wchar_t* name, const std::wstring& data, DWORD type = REG_SZ) {
    hv::test::SetStringValue(HKEY_LOCAL_MACHINE, kHelpKey, name, type, data);
  }

  hv::test::TempMachine machine_;
};

// ---- The problems of each case, newest first ----

struct HelpEntry {
  std::wstring name = {};
  std::wstring data = {};
  DWORD type = REG_SZ;
};

struct HelpCase {
  const char* name = nullptr;
  std::vector<HelpEntry> entries = {};
  std::vector<ExpectedProblem> problems = {};
  DWORD scanOptions = 0;                  // 0x10: every drive
  std::vector<const wchar_t*> excluded = {};  // the user's exclusion list
  const char* progress = nullptr;         // the progress lines, where the case is about them
};

const std::wstring kLongestName(639, L'n');  // the longest name the 640-character buffer takes

const HelpCase kHelpCases[] = {
    {.name = "OneOfThreeBroken",
     .entries = {{L"a.hlp", L"C:\\Windows\\Help"},
                 {L"b.hlp", L"C:\\Windows\\Help"},
                 {L"c.hlp", L"C:\\Windows\\Help\\"}},  // a trailing backslash gives the same path
     .problems = {MissingHelpFile("b.hlp", "C:\\Windows\\Help", "C:\\Windows\\Help\\b.hlp")},
     .progress = "progress 33\nprogress 66\nprogress 100"},
    {.name = "ExpandedDataIsWhatTheProblemHolds",
     .entries = {{L"x.hlp", L"%SystemRoot%\\Help", REG_EXPAND_SZ},
                 {L"y.hlp", L"%SystemRoot%\\Help\\", REG_SZ},
                 {L"a.hlp", L"%SystemRoot%\\Help", REG_EXPAND_SZ}},  // present once expanded
     .problems = {MissingHelpFile("y.hlp", "C:\\Windows\\Help\\", "C:\\Windows\\Help\\y.hlp"),
                  MissingHelpFile("x.hlp", "C:\\Windows\\Help", "C:\\Windows\\Help\\x.hlp")}},
    {.name = "NetworkRemovableOpticalAndExcludedPathsAreNotChecked",
     .entries = {{L"n.hlp", L"\\\\server\\share\\help"},
                 {L"r.hlp", L"E:\\Help"},
                 {L"gone.hlp", L"E:\\Help"},
                 {L"o.hlp", L"D:\\Help"},
                 {L"x.hlp", L"C:\\Windows\\Help"}},
     .problems = {},
     .excluded = {L"c:\\windows\\help\\X.HLP"},
     .progress = "progress 20\nprogress 40\nprogress 60\nprogress 80\nprogress 100"},
    {.name = "EveryDriveAskedForLeavesOnlyTheExcludedAndThePresent",
     .entries = {{L"n.hlp", L"\\\\server\\share\\help"},
                 {L"r.hlp", L"E:\\Help"},
                 {L"gone.hlp", L"E:\\Help"},
                 {L"o.hlp", L"D:\\Help"},
                 {L"x.hlp", L"C:\\Windows\\Help"}},
     .problems = {MissingHelpFile("o.hlp", "D:\\Help", "D:\\Help\\o.hlp"),
                  MissingHelpFile("gone.hlp", "E:\\Help", "E:\\Help\\gone.hlp"),
                  MissingHelpFile("n.hlp", "\\\\server\\share\\help", "\\\\server\\share\\help\\n.hlp")},
     .scanOptions = 0x10,
     .excluded = {L"c:\\windows\\help\\X.HLP"}},
    {.name = "UnreadableEmptyAndOverlongEntriesArePassedOverButCounted",
     .entries = {{L"empty.hlp", L""},
                 {L"long.hlp", std::wstring(640, L'd')},  // does not fit the data buffer
                 // 639 characters of data: the join with the name does not fit, so no path is checked
                 {L"join.hlp", L"C:\\" + std::wstring(636, L'd')},
                 {L"b.hlp", L"C:\\Windows\\Help"}},
     .problems = {MissingHelpFile("b.hlp", "C:\\Windows\\Help", "C:\\Windows\\Help\\b.hlp")},
     .progress = "progress 25\nprogress 50\nprogress 75\nprogress 100"},
    {.name = "NamesAtTheEnumerationLimit",
     .entries = {{kLongestName, L"C:"},  // "C:\" + 639 characters does not fit one path: passed over
                 {L"b.hlp", L"C:\\Windows\\Help"},
                 {std::wstring(640, L'm'), L"C:\\Windows\\Help"},  // ends both passes
                 {L"z.hlp", L"C:\\Windows\\Help"}},                // never reached
     .problems = {MissingHelpFile("b.hlp", "C:\\Windows\\Help", "C:\\Windows\\Help\\b.hlp")},
     .progress = "progress 50\nprogress 100"},
};

class HelpFilesScanCases : public HelpFilesScanTest, public testing::WithParamInterface<HelpCase> {};

TEST_P(HelpFilesScanCases, ProblemsAreTheTable) {
  const HelpCase& c = GetParam();
  for (const HelpEntry& entry : c.entries) Help(entry.name.c_str(), entry.data, entry.type);
  for (const wchar_t* path : c.excluded) UserExclusionList().Add(path);
  {
    RootUnderTest root(kCategoryHelpFiles, c.scanOptions);
    EXPECT_EQ(root.Scan(), S_OK);
    if (c.progress) {
      EXPECT_EQ(root.Sink().Text("progress"), c.progress);
    }
    hv::test::ExpectMainProblems(c.problems, c.name);
  }
  UserExclusionList().Clear();
}

INSTANTIATE_TEST_SUITE_P(Table, HelpFilesScanCases, testing::ValuesIn(kHelpCases),
                         [](const testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.name); });

// ---- What the host sees, and what the problems answer ----

TEST_F(HelpFilesScanTest, StatusLinesNameEachEntryThenProgress) {
  Help(L"a.hlp", L"C:\\Windows\\Help");
  Help(L"b.hlp", L"C:\\Windows\\Help");
  Help(L"c.hlp", L"C:\\Windows\\Help\\");
  RootUnderTest root(5);
  EXPECT_EQ(root.Scan(), S_OK);
  std::string expected = "options 0x0 -> 0x0\nstate 8\n" + StatusEvent(2006) + "\n" + StatusEvent(2056, "a.hlp") +
                         "\nprogress 33\n" + StatusEvent(2056, "b.hlp") + "\nprogress 66\n" + StatusEvent(2056, "c.hlp") +
                         "\nprogress 100\nstate 3";
  EXPECT_EQ(root.Sink().Text(), expected);
}

TEST_F(HelpFilesScanTest, AProblemAnswersItsFileAndDescriptionExpanded) {
  Help(L"x.hlp", L"%SystemRoot%\\Help", REG_EXPAND_SZ);
  RootUnderTest root(5);
  root.Scan();
  auto problems = hv::test::MainProblems();
  ASSERT_EQ(problems.size(), 1u);
  BstrHolder file;
  ASSERT_EQ(problems[0]->get_File(file.Put()), S_OK);
  EXPECT_EQ(Narrow(file.Get()), "C:\\Windows\\Help\\x.hlp");
  BstrHolder description;
  ASSERT_EQ(problems[0]->GetDescription(description.Put()), S_OK);
  EXPECT_NE(Narrow(description.Get()).find("C:\\Windows\\Help\\x.hlp"), std::string::npos);
  EXPECT_EQ(Narrow(description.Get()).find("%SystemRoot%"), std::string::npos);
}

TEST_F(HelpFilesScanTest, NamesAtTheLimitAppearInTheStatusLines) {
  Help(kLongestName.c_str(), L"C:");
  RootUnderTest root(5);
  root.Scan();
  EXPECT_NE(root.Sink().Text("status").find(Narrow(kLongestName.c_str())), std::string::npos);
}

TEST_F(HelpFilesScanTest, WithoutTheKeyNothingIsSentAndAnEmptyKeySendsOnlyTheStartLine) {
  {
    RootUnderTest root(5);
    root.Scan();
    EXPECT_EQ(root.Sink().Text(), "options 0x0 -> 0x0\nstate 8\nstate 3");
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  RootUnderTest root(5);
  root.Scan();
  EXPECT_EQ(root.Sink().Text(), "options 0x0 -> 0x0\nstate 8\n" + StatusEvent(2006) + "\nstate 3");
}

TEST_F(HelpFilesScanTest, AbortDuringCountingEndsTheScanAfterThePause) {
  Help(L"b.hlp", L"C:\\Windows\\Help");
  Help(L"d.hlp", L"C:\\Windows\\Help");
  hv::test::ScanContextUnderTest scan(kCategoryHelpFiles);
  scan.Abort();
  DWORD before = GetTickCount();
  RunHelpFilesScan(scan.Context());
  EXPECT_EQ(GetTickCount() - before, 500u);  // the pause after the count (test clock)
  EXPECT_EQ(scan.Sink().Text(), StatusEvent(2006));
  EXPECT_EQ(MainProblemList().Count(), 0u);
}

// A root holds its PauseEvent, the scan opens the help key, the search lists directories and
// EnumProblems hands out an enumerator: once all of them are gone, every handle is closed.
TEST_F(HelpFilesScanTest, AScanAndASearchLeaveNoHandleOpen) {
  Help(L"a.hlp", L"C:\\Windows\\Help");
  Help(L"b.hlp", L"C:\\Windows\\Help");
  const hv::OpenHandleCounts before = hv::CountOpenHandles();
  {
    RootUnderTest root(5);
    EXPECT_GT(hv::CountOpenHandles().kernel, before.kernel);  // the root's PauseEvent
    EXPECT_EQ(root.Scan(), S_OK);
    EXPECT_EQ(root.Control(kCommandSearch), S_OK);
    IEnumUnknown* problems = nullptr;
    ASSERT_EQ(root.Root()->EnumProblems(0, &problems), S_OK);
    problems->Release();
  }
  const hv::OpenHandleCounts after = hv::CountOpenHandles();
  EXPECT_EQ(after.keys, before.keys);
  EXPECT_EQ(after.kernel, before.kernel);
}

}  // namespace
}  // namespace hivora
