// Pause, resume, stop and cancel sent from a second thread while the help-files scan walks a
// large Help key on the scanning thread, the way a host drives a scan.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "problems/process_state.h"
#include "scan_test_fixture.h"
#include "scans/com/path_check.h"
#include "support/thread_sync.h"

namespace hivora {
namespace {

using namespace std::chrono_literals;
using hv::test::RootUnderTest;

const wchar_t* const kHelpKey = L"SOFTWARE\\Microsoft\\Windows\\Help";
constexpr int kValues = 3000;

size_t CountPrefix(const std::vector<std::string>& lines, size_t from, const std::string& prefix) {
  size_t n = 0;
  for (size_t i = from; i < lines.size(); ++i) n += lines[i].rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The scan's own end: one finished state, after its last status line and progress. (A state
// that Control sends on the other thread may still come after it.)
void ExpectFinishedLast(const std::vector<std::string>& lines) {
  EXPECT_EQ(CountPrefix(lines, 0, "state 3"), 1u);
  size_t finished = IndexOf(lines, "state 3");
  EXPECT_EQ(CountPrefix(lines, finished, "status"), 0u);
  EXPECT_EQ(CountPrefix(lines, finished, "progress"), 0u);
}

// Defined first, so that it runs before anything else of this process builds the list.
TEST(FixedDriveListThreadTest, FirstDriveTestsOnTwoThreadsBuildOneList) {
  hv::test::TempMachine machine;
  hv::test::UseScanDrives(machine);
  ASSERT_TRUE(machine.Load());
  SetScanAllDrives(0);
  ASSERT_TRUE(FixedDriveList().IsEmpty());
  std::atomic<int> skipped{0};
  auto test = [&] {
    for (int i = 0; i < 50; ++i) skipped += (IsSkippedDrive(L"C:\\x") ? 1 : 0) + (IsSkippedDrive(L"D:\\x") ? 0 : 1);
  };
  std::thread other(test);
  test();
  other.join();
  EXPECT_EQ(skipped.load(), 0);
  EXPECT_EQ(FixedDriveList().Count(), 1u);
  SetScanAllDrives(-1);
}

class HelpFilesScanControlTest : public testing::Test {
 protected:
  void SetUp() override {
    hv::test::UseScanDrives(machine_);
    ASSERT_TRUE(machine_.Load());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t data[] = L"C:\\Windows\\Help";
    for (int i = 0; i < kValues; ++i) {
      std::wstring name = L"file" + std::to_wstring(i) + L".hlp";
      ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data)),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  // Slows the scan down (on its own thread, between events) until `slow` is cleared, so that the
  // controlling thread acts while the walk is far from its end; counts the status lines.
  void Instrument(RootUnderTest& root) {
    root.Sink().SetOnEvent([this](const std::string& line) {
      if (line.rfind("status", 0) == 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++statusLines_;
        changed_.notify_all();
      }
      if (slow_.load()) std::this_thread::sleep_for(1ms);
    });
  }
  void WaitForStatusLines(size_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    ASSERT_TRUE(changed_.wait_for(hold, 30s, [&] { return statusLines_ >= n; }));
  }
  size_t StatusLines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return statusLines_;
  }
  // True when no status line arrives for a while: the scan is held.
  bool StaysStill() {
    size_t before = StatusLines();
    std::this_thread::sleep_for(150ms);
    return StatusLines() == before;
  }

  hv::test::TempMachine machine_;
  std::atomic<bool> slow_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t statusLines_ = 0;
};

TEST_F(HelpFilesScanControlTest, PauseHoldsTheScanAndResumeLetsItFinish) {
  RootUnderTest root(5);
  Instrument(root);
  std::thread scan([&] { EXPECT_EQ(root.Scan(), S_OK); });
  WaitForStatusLines(5);
  EXPECT_EQ(root.Control(2), S_OK);  // pause
  slow_ = false;
  // The entry under way may still finish; then the scan is held at the next one.
  EXPECT_TRUE(hv::test::WaitUntilHeldAt(kPauseEventName));
  EXPECT_TRUE(StaysStill());
  size_t held = StatusLines();
  EXPECT_LT(held, size_t(kValues));
  EXPECT_EQ(root.Control(3), S_OK);  // resume
  scan.join();

  std::vector<std::string> lines = root.Sink().Events();
  EXPECT_EQ(CountPrefix(lines, 0, "status"), size_t(kValues) + 1);  // the start line and every entry
  ExpectFinishedLast(lines);
  EXPECT_NE(IndexOf(lines, "progress 100"), lines.size());
  // Paused, then the saved running state again on resume.
  size_t paused = IndexOf(lines, "state 4");
  ASSERT_LT(paused, lines.size());
  EXPECT_EQ(CountPrefix(lines, paused, "state 8"), 1u);
}

TEST_F(HelpFilesScanControlTest, StopWhilePausedTakesEffectAfterResumeAtTheNextEntry) {
  RootUnderTest root(5);
  Instrument(root);
  std::thread scan([&] { root.Scan(); });
  WaitForStatusLines(5);
  EXPECT_EQ(root.Control(2), S_OK);  // pause
  slow_ = false;
  EXPECT_TRUE(hv::test::WaitUntilHeldAt(kPauseEventName));
  EXPECT_TRUE(StaysStill());
  size_t held = StatusLines();
  EXPECT_EQ(root.Control(0), S_OK);  // stop while paused: the scan stays held
  EXPECT_TRUE(StaysStill());
  EXPECT_EQ(StatusLines(), held);
  EXPECT_EQ(root.Control(3), S_OK);  // resume: the held entry is finished, then the scan ends
  scan.join();

  std::vector<std::string> lines = root.Sink().Events();
  size_t stopped = IndexOf(lines, "state 5");
  ASSERT_LT(stopped, lines.size());
  EXPECT_EQ(CountPrefix(lines, stopped, "status"), 1u);
  EXPECT_EQ(CountPrefix(lines, 0, "status"), held + 1);
  ExpectFinishedLast(lines);
  EXPECT_EQ(IndexOf(lines, "progress 100"), lines.size());
}

TEST_F(HelpFilesScanControlTest, CancelEndsTheWalkAtTheNextEntry) {
  RootUnderTest root(5);
  Instrument(root);
  std::thread scan([&] { root.Scan(); });
  WaitForStatusLines(5);
  EXPECT_EQ(root.Control(1), S_OK);  // cancel while running
  slow_ = false;
  scan.join();

  std::vector<std::string> lines = root.Sink().Events();
  size_t cancelled = IndexOf(lines, "state 2");
  ASSERT_LT(cancelled, lines.size());
  // At most the entry under way when the flag was set still reports.
  EXPECT_LE(CountPrefix(lines, cancelled, "status"), 1u);
  EXPECT_LT(CountPrefix(lines, 0, "status"), size_t(kValues));
  EXPECT_EQ(IndexOf(lines, "progress 100"), lines.size());
  // The flag is set before the cancelled state goes out, so the scan's end may come first.
  ExpectFinishedLast(lines);
}

}  // namespace
}  // namespace hivora
