// The parts of the scan skeleton that the help-files scan does not use: subkeys as entries, a
// walk with progress but no status lines and no pause after the count, entries passed over
// before the wait on the PauseEvent, and the walk of a subkey's values.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_source.h"
#include "core/resource_module.h"
#include "core/scan_context.h"
#include "problems/process_state.h"
#include "scan_test_fixture.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

using hv::test::Narrow;

// Stands in for a real area scan and keeps the entry and value names it is handed, in call order,
// so a test can compare whole walks at once.
class RecordingScan final : public SystemScan {
 public:
  RecordingScan(ScanContext& context, const ScanArea& area) : SystemScan(context, area) {}
  std::vector<std::string> checked;
  std::vector<std::string> values;

 private:
  // Matching ignores case. A name accepted here does not reach CheckEntry, so neither it nor its
  // values are recorded.
  bool PassOverUnchecked(const wchar_t* name) override { return hv::EqualsNoCaseAZ(name, L"SerialNumber"); }
  void CheckEntry(HKEY area, const wchar_t* name) override {
    // Recorded before the key is opened, so an entry whose key cannot be opened still shows up in
    // checked.
    checked.push_back(Narrow(name));
    HKEY subkey = nullptr;
    if (RegOpenKeyExW(area, name, 0, KEY_READ, &subkey) != ERROR_SUCCESS) return;
    // The walk only borrows the handle; it is closed here afterwards. Values from successive
    // subkeys run together in one list.
    ForEachValueOfSubkey(Context(), subkey, [&](const wchar_t* value) { values.push_back(Narrow(value)); });
    RegCloseKey(subkey);
  }
};

class SystemScanTest : public testing::Test {
 protected:
  void SetUp() override {
    hv::test::UseScanDrives(machine_);
    ASSERT_TRUE(machine_.Load());
    Load_MUI_Resource();
    sink_ = hv::test::RecordingSink::Create();
    DWORD cookie = 0;
    ASSERT_EQ(events_.Connect(sink_, &cookie), S_OK);
  }
  void TearDown() override {
    CloseHandle(pause_);
    Free_MUI_Resource();
  }

  hv::test::TempMachine machine_;
  std::recursive_mutex lock_;
  // Declared after lock_ because it is built from it. In the same way context_ comes last, since
  // it takes events_, abort_ and pause_.
  EventSource events_{lock_};
  hv::test::RecordingSink* sink_ = nullptr;  // owned by events_
  std::atomic<bool> abort_{false};
  // Manual-reset and initially set: a wait on it returns at once and does not reset it, so no scan
  // blocks here.
  HANDLE pause_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ScanContext context_{events_, abort_, pause_, 0, 6};
};

TEST_F(SystemScanTest, SubkeysWithProgressOnlyAndNoPause) {
  const wchar_t* area = L"SOFTWARE\\Area";
  hv::test::SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Area\\one", L"a", REG_SZ, L"1");
  hv::test::SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Area\\one", L"b", REG_SZ, L"2");
  hv::test::SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Area\\SerialNumber", L"c", REG_SZ, L"3");
  hv::test::SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Area\\two", L"", REG_SZ, L"4");
  ScanArea walk{HKEY_LOCAL_MACHINE, area, AreaEntries::Subkeys, 0, 0, 0};
  RecordingScan scan(context_, walk);
  DWORD before = GetTickCount();
  EXPECT_TRUE(scan.Run());
  // A sleep inside Run would move the tick count, so equality shows that there was no pause.
  EXPECT_EQ(GetTickCount(), before);
  // Subkeys in sorted order; the passed-over one still counts for the progress.
  EXPECT_EQ(scan.checked, (std::vector<std::string>{"one", "two"}));
  // The empty string is the default value of "two". "c" is absent because its subkey was passed
  // over.
  EXPECT_EQ(scan.values, (std::vector<std::string>{"a", "b", ""}));
  // Three entries in whole-number division: 100/3 = 33, 200/3 = 66, 300/3 = 100.
  EXPECT_EQ(sink_->Text(), "progress 33\nprogress 66\nprogress 100");

  ScanArea missing{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", AreaEntries::Subkeys, 2007, 2057};
  EXPECT_FALSE(RecordingScan(context_, missing).Run());
}

TEST_F(SystemScanTest, AbortEndsTheWalkOfASubkeysValues) {
  hv::test::SetStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Area\\one", L"a", REG_SZ, L"1");
  HKEY subkey = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Area\\one", 0, KEY_READ, &subkey), ERROR_SUCCESS);
  int seen = 0;
  // Set before the walk starts, so even the first value must not reach the callback.
  abort_ = true;
  ForEachValueOfSubkey(context_, subkey, [&](const wchar_t*) { ++seen; });
  EXPECT_EQ(seen, 0);
  RegCloseKey(subkey);
}

TEST(JoinDirectoryAndNameTest, AddsOneBackslashAndRefusesWhatDoesNotFit) {
  wchar_t path[kPathChars];
  ASSERT_TRUE(JoinDirectoryAndName(L"C:\\Windows\\Help", L"a.hlp", path));
  EXPECT_EQ(Narrow(path), "C:\\Windows\\Help\\a.hlp");
  ASSERT_TRUE(JoinDirectoryAndName(L"C:\\Windows\\Help\\", L"a.hlp", path));
  EXPECT_EQ(Narrow(path), "C:\\Windows\\Help\\a.hlp");
  ASSERT_TRUE(JoinDirectoryAndName(L"Help", L"a.hlp", path));
  EXPECT_EQ(Narrow(path), "Help\\a.hlp");
  std::wstring directory(633, L'd');  // 633 + 1 + 5 = 639: the longest that fits
  // With the terminator, 639 characters fill 640 places; one more character in the directory is
  // refused below.
  ASSERT_TRUE(JoinDirectoryAndName(directory.c_str(), L"a.hlp", path));
  EXPECT_EQ(std::wcslen(path), 639u);
  directory += L'd';
  EXPECT_FALSE(JoinDirectoryAndName(directory.c_str(), L"a.hlp", path));
  // The buffer still held the previous long path, so this proves that a refusal empties it.
  EXPECT_EQ(path[0], L'\0');
}

}  // namespace
}  // namespace hivora
