/*
 * Lets a test wait for other threads to block on an event, by polling the waiter count or, on
 * Windows, by a fixed pause.
 */
#include "support/thread_sync.h"

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <hvplatform/machine.h>
#endif

namespace hv::test {

bool WaitForWaiters(HANDLE event, int count) {
#ifdef _WIN32
  (void)event;
  (void)count;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
#else
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline;) {
    if (EventWaiterCount(event) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
#endif
}

bool WaitUntilHeldAt(const wchar_t* eventName) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName);
  // The event is opened, not created, so it must exist before this call.
  if (!event) return false;
  bool held = WaitForWaiters(event, 1);
  CloseHandle(event);
  return held;
}

}  // namespace hv::test
