// HVEDIT.EXE: the registry-editor launcher the component starts, from beside the host, when a
// solution of the navigation kind is applied. The component starts it before it writes the
// navigation value, so the launcher notes the value as it finds it and waits, for a bounded
// time, for it to change; then it points the registry editor at that key (the editor opens at
// its remembered "LastKey") and starts it. A value that never changes ends the launcher with
// nothing opened. The work is in editor_launch.cpp.
#include "editor_launch.h"

namespace {

// Waits while answering the message queue, so that the component's WaitForInputIdle returns.
void IdleFor(DWORD milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return hivora::hvedit::RunLauncher(IdleFor); }
