// Waiting in a test until another thread is held at a named event.
#pragma once

#include <hvplatform/win32.h>

namespace hv::test {

// Returns once some thread waits on the named event: on our platform layer by watching the
// event's waiters (up to 30 s, false when none came); on Windows, which tells no one, after a
// pause long enough for a thread that is on its way to get there.
bool WaitUntilHeldAt(const wchar_t* eventName);

// The same for an event handle, until `count` threads wait on it.
bool WaitForWaiters(HANDLE event, int count);

}  // namespace hv::test
