// The machine clock behind Sleep and GetTickCount: real time, or a test clock that a Sleep
// advances at once (so pacing waits cost tests no time). The clock mode is process-wide.
#include <atomic>
#include <chrono>
#include <thread>

#include "hvplatform/machine.h"

namespace hv {
namespace {

std::atomic<bool> g_testClock{false};
// The test clock starts well away from 0 so that code subtracting tick counts sees ordinary values.
std::atomic<uint32_t> g_testTicks{100000};

uint32_t RealTicks() {
  static const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(100000);
  auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void SetClockMode(ClockMode mode) {
  if (mode == ClockMode::Test && !g_testClock.load()) g_testTicks.store(RealTicks());
  g_testClock.store(mode == ClockMode::Test);
}

}  // namespace hv

extern "C" {

void Sleep(DWORD milliseconds) {
  if (hv::g_testClock.load(std::memory_order_relaxed)) {
    hv::g_testTicks.fetch_add(milliseconds == INFINITE ? 0 : milliseconds);
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
  return hv::g_testClock.load(std::memory_order_relaxed) ? hv::g_testTicks.load() : hv::RealTicks();
}

}  // extern "C"
