// What a scanner is handed by the root that runs it: the root's event source, its abort
// flag, its handle to the PauseEvent, the flags of Scan and the root's ScanCategory.
#pragma once

#include <atomic>

#include <hvplatform/win32.h>

namespace hivora {

class EventSource;

struct ScanContext {
  EventSource& events;             // the root's event source
  const std::atomic<bool>& abort;  // the root's abort flag
  HANDLE pauseEvent;               // the root's handle to the PauseEvent
  DWORD flags;                     // flags of Scan
  DWORD category;                  // the root's ScanCategory
  // Stop and cancel arrive on the host's controlling thread; the scan loops only need to
  // see the flag eventually, so relaxed order is enough.
  bool Aborted() const { return abort.load(std::memory_order_relaxed); }
  void WaitWhilePaused() const { WaitForSingleObject(pauseEvent, INFINITE); }
};

}  // namespace hivora
