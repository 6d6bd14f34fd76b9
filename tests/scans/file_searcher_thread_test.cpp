// Pause, resume and stop sent from a second thread while the file-system search walks a large
// tree on the thread of the search request, the way a host drives it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <hivora/com_holders.h>

#include "core/category_items.h"
#include "problems/process_state.h"
#include "engine/scan_root.h"
#include "problems/registry_problem.h"
#include "scan_test_fixture.h"
#include "scans/system/file_searcher.h"
#include "support/thread_sync.h"

namespace hivora {
namespace {

using namespace std::chrono_literals;
using hv::test::RootUnderTest;

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 10;

// Counts the status lines as they arrive and wakes the test at chosen counts.
class StatusCounter {
 public:
  void Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(FileSearchThreadTest, PauseResumeAndStopFromAnotherThreadDuringTheWalk) {
  hv::test::TempMachine machine;
  hv::test::UseScanDrives(machine);
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      std::wstring name = f == 0 ? L"app.exe" : L"file" + std::to_wstring(f) + L".dat";
      machine.File(L"C:\\Tree\\D" + std::to_wstring(d) + L"\\" + name, "x");
    }
  }
  ASSERT_TRUE(machine.Load());

  RootUnderTest root(2);
  RegistryProblem* problem =
      CreateProblem(kRootLocalMachine, 0, 15, 2, kSubKindOther, CategoryItem(3), 3);
  SetProblemTexts(problem, L"app.exe", L"", L"SOFTWARE\\Test", L"", L"", L"", L"app.exe");
  MainProblemList().PushFront(problem);

  // The search thread, at the status lines chosen, holds on in its delivery until the test's
  // command has taken effect, so the counts below are exact.
  constexpr int kPauseAt = 300, kStopAt = 400;  // past the listing of C:\Tree itself
  auto* searchRoot = static_cast<CoVexRSRoot*>(root.Root());
  HANDLE pause = OpenEventW(EVENT_ALL_ACCESS, FALSE, kPauseEventName);
  ASSERT_NE(pause, nullptr);
  StatusCounter status;
  root.Sink().SetOnEvent([&](const std::string& line) {
    if (line.rfind("status ", 0) != 0) return;
    status.Seen();
    if (status.Count() == kPauseAt) {
      while (WaitForSingleObject(pause, 0) == WAIT_OBJECT_0) std::this_thread::yield();
    } else if (status.Count() == kStopAt) {
      while (!searchRoot->Aborted()) std::this_thread::yield();
    }
  });

  // Held before the first directory until the test clock passed 200 ms: every entry reports.
  ResetEvent(pause);
  std::thread search([&] { root.Control(kCommandSearch); });
  ASSERT_TRUE(hv::test::WaitForWaiters(pause, 1));
  Sleep(FileSearcher::kReportAfterMs);
  SetEvent(pause);

  status.WaitFor(kPauseAt);
  root.Control(kCommandPause);
  ASSERT_TRUE(hv::test::WaitForWaiters(pause, 1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status.Count(), kPauseAt);  // nothing moves while paused

  root.Control(kCommandResume);
  status.WaitFor(kStopAt);
  root.Control(kCommandStop);
  search.join();
  CloseHandle(pause);

  // The walk ends at the next entry, and the final line is sent all the same.
  EXPECT_EQ(status.Count(), kStopAt + 1);
  const std::vector<std::string> lines = root.Sink().Events();
  auto finished = std::find(lines.begin(), lines.end(), "status \"Finished Scanning File System\"");
  ASSERT_NE(finished, lines.end());
  EXPECT_EQ(std::count_if(finished + 1, lines.end(), [](const std::string& l) { return l.rfind("status", 0) == 0; }), 0);
  // Stopped part way: fewer copies found than the tree holds.
  EXPECT_GT(problem->candidateCount, 0u);
  EXPECT_LT(problem->candidateCount, static_cast<DWORD>(kDirectories));
  EXPECT_EQ(problem->candidates.Count(), problem->candidateCount);
  const std::string states = root.Sink().Text("state");
  EXPECT_NE(states.find("state 4\nstate 8"), std::string::npos) << states;  // paused, then resumed
  EXPECT_NE(states.find("state 5"), std::string::npos) << states;
}

// The search puts candidates in front on its thread while the host reads the problem's
// solutions on another, as a host may during a scan: every solution keeps a whole path, the one
// it was made with, and the ThreadSanitizer build sees the candidates guarded.
TEST(CandidateThreadTest, SolutionsReadWhileTheSearchAddsCandidates) {
  constexpr int kCandidates = 400;
  ProblemList list;
  RegistryProblem* problem = CreateProblem(kRootLocalMachine, 1, 15, kCategoryStartup, kSubKindOther, nullptr, 3);
  SetProblemTexts(problem, L"tool.exe", L"", L"SOFTWARE\\Run", L"described", L"Tool", L"C:\\gone\\tool.exe",
                  L"C:\\gone\\tool.exe");
  list.PushFront(problem);
  CandidateMatcher matcher(list);
  std::atomic<bool> searching{true};
  std::thread search([&] {
    for (int i = 0; i < kCandidates; ++i) {
      matcher.Match(L"tool.exe", (L"D:\\Found" + std::to_wstring(i) + L"\\tool.exe").c_str());
    }
    searching = false;
  });
  size_t repairsSeen = 0;
  for (bool last = false; !last;) {
    last = !searching;  // one more pass after the search ended sees every candidate
    IEnumUnknown* solutions = nullptr;
    ASSERT_EQ(problem->EnumSolutions(0, &solutions), S_OK);
    size_t repairs = 0;
    for (IUnknown* item = nullptr; solutions->Next(1, &item, nullptr) == S_OK; item->Release()) {
      IHivoraSolutionPath* solution = nullptr;
      ASSERT_EQ(item->QueryInterface(IID_IHivoraSolutionPath, reinterpret_cast<void**>(&solution)), S_OK);
      BSTR raw = nullptr;
      if (solution->GetCandidatePath(&raw) == S_OK) {
        BstrHolder path = BstrHolder::Adopt(raw);
        std::wstring text = path.Get() ? path.Get() : L"";
        if (!text.empty()) {
          ++repairs;
          EXPECT_EQ(text.rfind(L"D:\\Found", 0), 0u);
          EXPECT_GE(text.size(), std::wcslen(L"D:\\Found0\\tool.exe"));
          EXPECT_EQ(text.substr(text.size() - 9), L"\\tool.exe");
        }
      }
      solution->Release();
    }
    solutions->Release();
    repairsSeen = repairs;
  }
  search.join();
  EXPECT_EQ(repairsSeen, static_cast<size_t>(kCandidates));
}

}  // namespace
}  // namespace hivora
