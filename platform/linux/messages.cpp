// Thread message queues. The machine has no windows: what a queue holds are thread messages
// (PostThreadMessageW) and the quit request of PostQuitMessage, enough for a message pump to
// run as it does on Windows. As there, a thread has a queue once it called a message function.
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "hvplatform/win32.h"

namespace hv {
namespace {

struct MessageQueue {
  std::mutex mutex;
  std::deque<MSG> messages;
  bool quit = false;
  int quitCode = 0;
};

struct Queues {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<MessageQueue>> byThread;
};

Queues& AllQueues() {
  static Queues* queues = new Queues();
  return *queues;
}

// Registers the calling thread's queue on first use and removes it when the thread ends.
struct ThreadQueue {
  DWORD id;
  std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  ThreadQueue() : id(GetCurrentThreadId()) {
    std::lock_guard<std::mutex> lock(AllQueues().mutex);
    AllQueues().byThread[id] = queue;
  }
  ~ThreadQueue() {
    std::lock_guard<std::mutex> lock(AllQueues().mutex);
    AllQueues().byThread.erase(id);
  }
};

MessageQueue& OwnQueue() {
  thread_local ThreadQueue own;
  return *own.queue;
}

bool Matches(const MSG& msg, HWND window, UINT low, UINT high) {
  if (window && window != INVALID_HANDLE_VALUE && msg.hwnd != window) return false;
  if (window == INVALID_HANDLE_VALUE && msg.hwnd) return false;  // -1: thread messages only
  return (low == 0 && high == 0) || (msg.message >= low && msg.message <= high);
}

}  // namespace
}  // namespace hv

using namespace hv;

extern "C" {

DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!Matches(*it, window, filterMin, filterMax)) continue;
    *msg = *it;
    if (removeMessage & PM_REMOVE) queue.messages.erase(it);
    return TRUE;
  }
  // A quit request comes once the queue holds nothing else.
  if (queue.quit && (filterMin == 0 || filterMin <= WM_QUIT) && (filterMax == 0 || filterMax >= WM_QUIT)) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(queue.quitCode);
    msg->time = GetTickCount();
    if (removeMessage & PM_REMOVE) queue.quit = false;
    return TRUE;
  }
  return FALSE;
}

// Thread messages have no window procedure to go to.
LRESULT DispatchMessageW(const MSG*) { return 0; }

void PostQuitMessage(int exitCode) {
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.quit = true;
  queue.quitCode = exitCode;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue;
  {
    std::lock_guard<std::mutex> lock(AllQueues().mutex);
    auto it = AllQueues().byThread.find(threadId);
    if (it != AllQueues().byThread.end()) queue = it->second;
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
  return TRUE;
}

}  // extern "C"
