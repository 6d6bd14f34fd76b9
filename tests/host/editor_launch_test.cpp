// The editor launcher HVEDIT.EXE on a machine: it waits, a bounded time, for the navigation
// value to change, then opens the registry editor at the new key, started by its full name.
#include <gtest/gtest.h>

#include "editor_launch.h"

#ifndef _WIN32
#include <hvplatform/machine.h>

#include "support/temp_machine.h"

namespace hivora::hvedit {
namespace {

// Writes the value the launcher watches, or deletes it for null. The key is created in both cases,
// so a null start means an existing key without the value.
void SetNavigation(const wchar_t* value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (value) {
    RegSetValueExW(key, L"NavigateTo", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, L"NavigateTo");
  }
  RegCloseKey(key);
}

// The two markers tell apart an editor key that was never created and one that exists without a
// LastKey value, so a failure shows how far the launcher got.
std::wstring EditorLastKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kEditorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t data[1024] = {};
  // One character is held back from the size, so the zeroed buffer stays terminated even if the
  // stored data has no terminator.
  DWORD size = sizeof(data) - sizeof(wchar_t);
  LSTATUS status = RegQueryValueExW(key, L"LastKey", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? data : L"<absent>";
}

TEST(EditorLauncher, OpensTheEditorAtTheKeyOnceTheValueChanges) {
  struct Case {
    const char* name;
    const wchar_t* before;                   // null: no value yet
    std::vector<const wchar_t*> writes;      // written at the first polls, one each (null deletes)
    int exitCode;
    const wchar_t* lastKey;
  } cases[] = {
      {"a new key after two polls", L"HKEY_CURRENT_USER\\Old", {nullptr, L"HKEY_CURRENT_USER\\Old",
                                                                L"HKEY_CLASSES_ROOT\\CLSID\\X"},
       kEditorStarted, L"Computer\\HKEY_CLASSES_ROOT\\CLSID\\X"},
      {"the first value ever written", nullptr, {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\App"}, kEditorStarted,
       L"Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE\\App"},
      {"the same key written again", L"HKEY_CURRENT_USER\\Same", {L"HKEY_CURRENT_USER\\Same"}, kValueNeverChanged,
       L"<no key>"},
      {"a value that never changes", L"HKEY_CURRENT_USER\\Old", {}, kValueNeverChanged, L"<no key>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hv::test::TempMachine machine;
    machine.File(L"C:\\Windows\\regedit.exe", "MZ");
    ASSERT_TRUE(machine.Load());
    SetNavigation(c.before);
    // Empties the list of started processes, so that what is taken after the run belongs to this
    // case alone.
    hv::TakeStartedProcesses();
    const hv::OpenHandleCounts handles = hv::CountOpenHandles();
    size_t polls = 0;
    DWORD idled = 0;
    // Stands in for sleeping: it adds up the requested time and makes the next planned write, so
    // the test takes no real time and each change falls on a known poll.
    auto idle = [&](DWORD milliseconds) {
      idled += milliseconds;
      if (polls < c.writes.size()) SetNavigation(c.writes[polls]);
      ++polls;
    };
    EXPECT_EQ(RunLauncher(idle, 1000, 50), c.exitCode);
    EXPECT_EQ(EditorLastKey(), c.lastKey);
    std::vector<hv::StartedProcess> started = hv::TakeStartedProcesses();
    if (c.exitCode == kEditorStarted) {
      // The launcher stops at the very poll that brings the change. In the first case it goes on
      // after the deletion and after the old key returns, and ends at the third poll.
      EXPECT_EQ(polls, c.writes.size());
      ASSERT_EQ(started.size(), 1u);
      EXPECT_TRUE(hv::EqualsNoCaseAZ(started[0].program.c_str(), L"C:\\Windows\\regedit.exe"))
          << hv::ToUtf8(started[0].program);
      EXPECT_EQ(started[0].commandLine, L"\"" + started[0].program + L"\"");
    } else {
      EXPECT_EQ(idled, 1000u) << "the wait is bounded";
      // A limit of 1000 in steps of 50 gives 20 polls.
      EXPECT_EQ(polls, 20u);
      EXPECT_TRUE(started.empty());
    }
    // Equal counts before and after show that the launcher closes every handle it opened, on the
    // path that gives up as well.
    EXPECT_EQ(hv::CountOpenHandles(), handles);
  }
}

TEST(EditorLauncher, AnEditorThatCannotStartIsSaidSo) {
  hv::test::TempMachine machine;  // no regedit.exe on the machine
  machine.Dir(L"C:\\Windows");
  ASSERT_TRUE(machine.Load());
  SetNavigation(L"HKEY_CURRENT_USER\\Old");
  auto idle = [](DWORD) { SetNavigation(L"HKEY_CURRENT_USER\\New"); };
  EXPECT_EQ(RunLauncher(idle, 1000, 50), kEditorNotStarted);
  // The key is stored before the editor is started, so it is there even though the start fails.
  EXPECT_EQ(EditorLastKey(), L"Computer\\HKEY_CURRENT_USER\\New");
}

}  // namespace
}  // namespace hivora::hvedit
#endif
