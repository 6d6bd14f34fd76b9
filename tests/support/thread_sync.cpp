#include "support/thread_sync.h"

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <hvplatform/machine.h>
#endif

namespace hv::test {

bool WaitUntilHeldAt(const wchar_t* eventName) {
#ifdef _WIN32
  (void)eventName;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
#else
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName);
  if (!event) return false;
  bool held = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !held && std::chrono::steady_clock::now() < deadline;) {
    held = EventWaiterCount(event) > 0;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CloseHandle(event);
  return held;
#endif
}

}  // namespace hv::test
