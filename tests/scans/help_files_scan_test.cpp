// The help-files scan end to end: a scan root of category 5 with a recording sink, on a machine
// built inside the test.
#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <hvplatform/machine.h>

#include "core/category_items.h"
#include "core/event_source.h"
#include "core/resource_module.h"
#include "core/scan_context.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "scan_test_fixture.h"
#include "scans/system/help_files_scan.h"

namespace hivora {
namespace {

using hv::test::Narrow;
using hv::test::ResourceText;
using hv::test::RootUnderTest;

const wchar_t* const kHelpKey = L"SOFTWARE\\Microsoft\\Windows\\Help";

std::string Status(UINT id, const std::string& name = std::string()) {
  return "status \"" + ResourceText(id) + name + "\"";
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
  // The problems the scan put on the main list, newest first.
  std::vector<RegistryProblem*> Problems() const {
    std::vector<RegistryProblem*> found;
    for (DWORD i = 0; i < MainProblemList().Count(); ++i) found.push_back(MainProblemList().At(i));
    return found;
  }

  hv::test::TempMachine machine_;
};

TEST_F(HelpFilesScanTest, ThreeValuesOneBroken) {
  Help(L"a.hlp", L"C:\\Windows\\Help");
  Help(L"b.hlp", L"C:\\Windows\\Help");
  Help(L"c.hlp", L"C:\\Windows\\Help\\");  // a trailing backslash gives the same path
  RootUnderTest root(5);
  EXPECT_EQ(root.Scan(), S_OK);

  std::string expected = "options 0x0 -> 0x0\nstate 8\n" + Status(2006) + "\n" + Status(2056, "a.hlp") +
                         "\nprogress 33\n" + Status(2056, "b.hlp") + "\nprogress 66\n" + Status(2056, "c.hlp") +
                         "\nprogress 100\nstate 3";
  EXPECT_EQ(root.Sink().Text(), expected);

  auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  RegistryProblem* p = problems[0];
  EXPECT_EQ(p->rootKey, 0x80000002u);
  EXPECT_EQ(p->valueFlag, 1u);
  EXPECT_EQ(p->type, 15u);
  EXPECT_EQ(p->category, 5u);
  EXPECT_EQ(p->subKind, 5u);
  EXPECT_EQ(p->level, 3u);
  EXPECT_EQ(p->CategoryItem(), CategoryItem(5));
  EXPECT_EQ(Narrow(p->fileName.Get()), "b.hlp");
  EXPECT_EQ(Narrow(p->arguments.Get()), "");
  EXPECT_EQ(Narrow(p->keyPath.Get()), "SOFTWARE\\Microsoft\\Windows\\Help");
  EXPECT_EQ(Narrow(p->valueName.Get()), "b.hlp");
  EXPECT_EQ(Narrow(p->data.Get()), "C:\\Windows\\Help");
  EXPECT_EQ(Narrow(p->target.Get()), "C:\\Windows\\Help\\b.hlp");
  ASSERT_NE(p->description.Get(), nullptr);
  std::string description = Narrow(p->description.Get());
  EXPECT_NE(description.find("C:\\Windows\\Help\\b.hlp"), std::string::npos) << description;
  EXPECT_NE(description.find("SOFTWARE\\Microsoft\\Windows\\Help"), std::string::npos) << description;
}

TEST_F(HelpFilesScanTest, ExpandedDataIsWhatTheProblemHolds) {
  Help(L"x.hlp", L"%SystemRoot%\\Help", REG_EXPAND_SZ);
  Help(L"y.hlp", L"%SystemRoot%\\Help\\", REG_SZ);
  Help(L"a.hlp", L"%SystemRoot%\\Help", REG_EXPAND_SZ);  // present once expanded
  RootUnderTest root(5);
  root.Scan();

  auto problems = Problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(Narrow(problems[0]->valueName.Get()), "y.hlp");  // newest in front
  EXPECT_EQ(Narrow(problems[0]->data.Get()), "C:\\Windows\\Help\\");
  EXPECT_EQ(Narrow(problems[0]->target.Get()), "C:\\Windows\\Help\\y.hlp");
  RegistryProblem* x = problems[1];
  EXPECT_EQ(Narrow(x->data.Get()), "C:\\Windows\\Help");
  BSTR file = nullptr;
  ASSERT_EQ(x->get_File(&file), S_OK);
  EXPECT_EQ(Narrow(file), "C:\\Windows\\Help\\x.hlp");
  SysFreeString(file);
  BSTR description = nullptr;
  ASSERT_EQ(x->GetDescription(&description), S_OK);
  EXPECT_NE(Narrow(description).find("C:\\Windows\\Help\\x.hlp"), std::string::npos);
  EXPECT_EQ(Narrow(description).find("%SystemRoot%"), std::string::npos);
  SysFreeString(description);
}

TEST_F(HelpFilesScanTest, NetworkRemovableOpticalAndExcludedPathsAreNotChecked) {
  Help(L"n.hlp", L"\\\\server\\share\\help");
  Help(L"r.hlp", L"E:\\Help");
  Help(L"gone.hlp", L"E:\\Help");
  Help(L"o.hlp", L"D:\\Help");
  Help(L"x.hlp", L"C:\\Windows\\Help");
  UserExclusionList().Add(L"c:\\windows\\help\\X.HLP");
  {
    RootUnderTest root(5);
    root.Scan();
    EXPECT_EQ(MainProblemList().Count(), 0u);
    EXPECT_NE(root.Sink().Text("progress").find("progress 100"), std::string::npos);
  }
  // With every drive asked for, only the excluded path and the present file give no problem.
  UserExclusionList().Add(L"c:\\windows\\help\\X.HLP");
  RootUnderTest root(5, 0x10);
  root.Scan();
  std::vector<std::string> names;
  for (RegistryProblem* p : Problems()) names.push_back(Narrow(p->valueName.Get()));
  EXPECT_EQ(names, (std::vector<std::string>{"o.hlp", "gone.hlp", "n.hlp"}));
  UserExclusionList().Clear();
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
  EXPECT_EQ(root.Sink().Text(), "options 0x0 -> 0x0\nstate 8\n" + Status(2006) + "\nstate 3");
}

TEST_F(HelpFilesScanTest, UnreadableEmptyAndOverlongEntriesArePassedOverButCounted) {
  Help(L"empty.hlp", L"");
  Help(L"long.hlp", std::wstring(640, L'd'));  // does not fit the data buffer
  // Data of 639 characters: the join with the name does not fit, so no path is checked.
  Help(L"join.hlp", L"C:\\" + std::wstring(636, L'd'));
  Help(L"b.hlp", L"C:\\Windows\\Help");
  RootUnderTest root(5);
  root.Scan();
  EXPECT_EQ(root.Sink().Text("progress"), "progress 25\nprogress 50\nprogress 75\nprogress 100");
  auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(Narrow(problems[0]->valueName.Get()), "b.hlp");
}

TEST_F(HelpFilesScanTest, NamesAtTheEnumerationLimit) {
  std::wstring longest(639, L'n');  // the longest name the 640-character buffer takes
  std::wstring tooLong(640, L'm');
  Help(longest.c_str(), L"C:");     // "C:\" + 639 characters does not fit one path: passed over
  Help(L"b.hlp", L"C:\\Windows\\Help");
  Help(tooLong.c_str(), L"C:\\Windows\\Help");  // ends both passes
  Help(L"z.hlp", L"C:\\Windows\\Help");         // never reached
  RootUnderTest root(5);
  root.Scan();
  EXPECT_EQ(root.Sink().Text("progress"), "progress 50\nprogress 100");
  EXPECT_NE(root.Sink().Text("status").find(Narrow(longest.c_str())), std::string::npos);
  auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(Narrow(problems[0]->valueName.Get()), "b.hlp");
}

TEST_F(HelpFilesScanTest, AbortDuringCountingEndsTheScanAfterThePause) {
  Help(L"b.hlp", L"C:\\Windows\\Help");
  Help(L"d.hlp", L"C:\\Windows\\Help");
  Load_MUI_Resource();
  std::recursive_mutex lock;
  {
    EventSource events(lock);
    hv::test::RecordingSink* sink = hv::test::RecordingSink::Create();
    DWORD cookie = 0;
    ASSERT_EQ(events.Connect(sink, &cookie), S_OK);  // the source takes the reference
    std::atomic<bool> abort{true};
    HANDLE pause = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ScanContext context{events, abort, pause, 0, 5};
    DWORD before = GetTickCount();
    RunHelpFilesScan(context);
    EXPECT_EQ(GetTickCount() - before, 500u);  // the pause after the count (test clock)
    EXPECT_EQ(sink->Text(), Status(2006));
    EXPECT_EQ(MainProblemList().Count(), 0u);
    CloseHandle(pause);
  }
  Free_MUI_Resource();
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
