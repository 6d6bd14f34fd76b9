// Control across threads: a scan waiting at the PauseEvent until another thread sets it or
// resumes it, a stop given while it waits, and connections made and broken while another
// thread delivers. Also run under the thread sanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/category_items.h"
#include "core/module_lock.h"
#include "engine/scan_root.h"
#include "engine_test_support.h"
#include "frame_object.h"
#include "problems/process_state.h"
#include "support/recording_sink.h"
#include "support/thread_sync.h"

namespace hv::test {
namespace {

using namespace hivora;

// Waits (without time limit) until the sink has recorded a line equal to `line`.
class LineWaiter {
 public:
  explicit LineWaiter(RecordingSink* sink) {
    sink->SetOnEvent([this](const std::string& seen) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(seen);
      changed_.notify_all();
    });
  }
  void WaitFor(const std::string& line) {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] {
      for (const std::string& seen : lines_)
        if (seen == line) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A root of category 11, which runs no scanner: its Scan is only the frame around one.
class PausedScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = CoVexRSRoot::Create();
    root_->AddRef();
    ASSERT_EQ(root_->Initialize(kCategoryReserved9x), S_OK);
    sink_ = RecordingSink::Create();
    DWORD cookie = 0;
    ASSERT_EQ(root_->Point().Advise(sink_, &cookie), S_OK);
  }
  void TearDown() override {
    root_->Release();  // the last root: resets the process-wide state, PauseEvent signalled
    sink_->Release();
  }
  // Enough time for the scan thread to move from its question to the wait, or, when it was
  // not held, to send its states.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

  CoVexRSRoot* root_ = nullptr;
  RecordingSink* sink_ = nullptr;
};

TEST_F(PausedScanTest, ScanWaitsAtAResetPauseEventUntilAnotherThreadSetsIt) {
  LineWaiter waiter(sink_);
  root_->Control(kCommandPause, 0);
  std::thread scan([&] { root_->Scan(0); });
  waiter.WaitFor("options 0x0 -> 0x0");  // asked before the wait
  EXPECT_TRUE(hv::test::WaitUntilHeldAt(kPauseEventName));
  EXPECT_EQ(sink_->Text("state"), "state 4");

  // Another holder of the named event lets it go on.
  HANDLE pause = OpenEventW(0x1F0003 /* EVENT_ALL_ACCESS */, FALSE, kPauseEventName);
  ASSERT_NE(pause, nullptr);
  std::thread setter([&] { SetEvent(pause); });
  setter.join();
  scan.join();
  CloseHandle(pause);
  EXPECT_EQ(sink_->Text(), "state 4\noptions 0x0 -> 0x0\nstate 8\nstate 3");
}

TEST_F(PausedScanTest, StopWhileWaitingDoesNotReleaseTheScanButResumeDoes) {
  LineWaiter waiter(sink_);
  root_->Control(kCommandPause, 0);
  std::thread scan([&] { root_->Scan(0); });
  waiter.WaitFor("options 0x0 -> 0x0");
  // Past its abort test and into the wait: a stop before that would skip the wait.
  EXPECT_TRUE(hv::test::WaitUntilHeldAt(kPauseEventName));
  root_->Control(kCommandStop, 0);
  Settle();  // time enough for a scan wrongly let go by the stop to show it
  EXPECT_TRUE(hv::test::WaitUntilHeldAt(kPauseEventName));
  EXPECT_EQ(sink_->Text("state"), "state 4\nstate 5");
  root_->Control(kCommandResume, 0);  // the resumed state goes out before the scan moves on
  scan.join();
  EXPECT_EQ(sink_->Text(), "state 4\noptions 0x0 -> 0x0\nstate 5\nstate 0\nstate 8\nstate 3");
  EXPECT_TRUE(root_->Aborted());
}

// Hosts make and release roots on any thread: the category items and the reset follow the
// count of live roots whatever the interleaving.
TEST(RootThreadsTest, RootsMadeAndReleasedOnSeveralThreads) {
  auto churn = [] {
    for (int i = 0; i < 100; ++i) {
      CoVexRSRoot* root = CoVexRSRoot::Create();
      root->AddRef();
      EXPECT_EQ(root->Initialize(kCategoryReserved9x), S_OK);
      EXPECT_NE(CategoryItem(5), nullptr);
      root->Release();
    }
  };
  std::thread a(churn);
  std::thread b(churn);
  a.join();
  b.join();
  EXPECT_EQ(LiveRootCount(), 0);
  EXPECT_EQ(CategoryItem(5), nullptr);
  EXPECT_EQ(SearchCountdown(), 0);
}

// One thread delivers while another connects and disconnects sinks and a third lists the
// connections: a sink connected throughout gets every event exactly once.
TEST(EventThreadsTest, ConnectionsChangeWhileAnotherThreadDelivers) {
  FrameObject* object = FrameObject::Create();
  RecordingSink* steady = RecordingSink::Create();
  DWORD steadyCookie = 0;
  ASSERT_EQ(object->Point().Advise(steady, &steadyCookie), S_OK);
  constexpr int kEvents = 300;

  std::thread deliver([&] {
    for (int i = 1; i <= kEvents; ++i) object->Events().FireProgress(static_cast<DWORD>(i));
  });
  std::thread churn([&] {
    for (int i = 0; i < kEvents; ++i) {
      RecordingSink* passing = RecordingSink::Create();
      DWORD cookie = 0;
      EXPECT_EQ(object->Point().Advise(passing, &cookie), S_OK);
      EXPECT_EQ(object->Point().Unadvise(cookie), S_OK);
      passing->Release();
    }
  });
  std::thread list([&] {
    for (int i = 0; i < kEvents; ++i) {
      ComRef<IEnumConnections> connections;
      ASSERT_EQ(object->Point().EnumConnections(connections.Out()), S_OK);
      CONNECTDATA record{};
      ULONG fetched = 0;
      while (connections->Next(1, &record, &fetched) == S_OK) record.pUnk->Release();
    }
  });
  deliver.join();
  churn.join();
  list.join();
  EXPECT_EQ(steady->Count(), static_cast<size_t>(kEvents));
  EXPECT_EQ(steady->Events().back(), std::string("progress ") + std::to_string(kEvents));
  object->Release();
  EXPECT_EQ(steady->RefCount(), 1u);
  steady->Release();
}

}  // namespace
}  // namespace hv::test
