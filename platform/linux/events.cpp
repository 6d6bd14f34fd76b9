// Events: manual-reset and auto-reset, named ones in one process-wide namespace (names are
// case-sensitive, as kernel object names are). Waits run on real time whatever the machine
// clock: they synchronise threads, and a test clock that jumped ahead would make every
// timed wait return at once.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "handles.h"

namespace hv {
namespace {

// A set event satisfies the waits under way at that moment, as the kernel does: a manual-reset
// event every one of them (even when it is reset before they run), an auto-reset event one
// waiter per set, so two sets in a row release two waiters.
struct Event : KernelObject {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset = false;
  bool signaled = false;
  uint64_t generation = 0;  // manual reset: sets so far
  int waiting = 0;          // threads in Wait (also told to tests that wait for a held thread)
  int grants = 0;           // auto reset: waits satisfied but not yet returned

  void Set() {
    std::lock_guard<std::mutex> lock(mutex);
    if (manualReset) {
      signaled = true;
      ++generation;
      changed.notify_all();
    } else if (waiting > grants) {
      ++grants;
      changed.notify_all();
    } else {
      signaled = true;
    }
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    signaled = false;
  }

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    if (signaled) {
      if (!manualReset) signaled = false;
      return WAIT_OBJECT_0;
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    const uint64_t start = generation;
    auto ready = [&] { return manualReset ? signaled || generation != start : grants > 0 || signaled; };
    ++waiting;
    bool satisfied = true;
    if (milliseconds == INFINITE) {
      changed.wait(lock, ready);
    } else {
      satisfied = changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
    --waiting;
    if (!satisfied) return WAIT_TIMEOUT;
    if (!manualReset) {
      if (grants > 0) --grants;
      else signaled = false;
    }
    return WAIT_OBJECT_0;
  }
};

struct EventNames {
  std::mutex mutex;
  std::map<std::wstring, std::weak_ptr<Event>> events;
};

EventNames& Names() {
  static EventNames* names = new EventNames();
  return *names;
}

// A process sees its session's objects without prefix and under "Local\"; there is one session.
std::wstring ObjectName(LPCWSTR name) {
  std::wstring_view view(name);
  if (view.substr(0, 6) == L"Local\\") view.remove_prefix(6);
  return std::wstring(view);
}

}  // namespace
}  // namespace hv

using namespace hv;

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name || !*name) {
    auto event = std::make_shared<Event>();
    event->manualReset = manualReset != FALSE;
    event->signaled = initialState != FALSE;
    SetLastError(0);
    return AddHandle(std::move(event));
  }
  EventNames& names = Names();
  std::lock_guard<std::mutex> lock(names.mutex);
  auto it = names.events.find(ObjectName(name));
  if (it != names.events.end()) {
    if (auto existing = it->second.lock()) {
      // The existing event keeps its own kind and state.
      SetLastError(ERROR_ALREADY_EXISTS);
      return AddHandle(std::move(existing));
    }
  }
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset != FALSE;
  event->signaled = initialState != FALSE;
  names.events[ObjectName(name)] = event;
  // Drop names whose events are gone, so the namespace does not grow without bound.
  for (auto i = names.events.begin(); i != names.events.end();) {
    i = i->second.expired() ? names.events.erase(i) : std::next(i);
  }
  SetLastError(0);
  return AddHandle(std::move(event));
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EventNames& names = Names();
  std::lock_guard<std::mutex> lock(names.mutex);
  auto it = names.events.find(ObjectName(name));
  std::shared_ptr<Event> event = it == names.events.end() ? nullptr : it->second.lock();
  if (!event) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return AddHandle(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
  auto event = LookupHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = LookupHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = LookupHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  auto object = LookupHandle(handle);
  if (!object || !object->ClosedByCloseHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  RemoveHandle(handle);
  return TRUE;
}

}  // extern "C"

namespace hv {

int EventWaiterCount(HANDLE handle) {
  auto event = LookupHandleAs<Event>(handle);
  if (!event) return -1;
  std::lock_guard<std::mutex> lock(event->mutex);
  return event->waiting;
}

}  // namespace hv
