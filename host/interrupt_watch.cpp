#include "interrupt_watch.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hivora::host {

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_clearLine{false};
#ifdef _WIN32
constexpr char kClearLine[] = "\r\n";  // a console may not take escapes: leave the line, start a new one
#else
constexpr char kClearLine[] = "\r\x1b[K";
#endif

#ifdef _WIN32
HANDLE g_wake = nullptr;  // an auto-reset event the handler sets

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (g_interrupts.fetch_add(1) >= 1) {
    if (g_clearLine.load()) {
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), kClearLine, sizeof(kClearLine) - 1, &written, nullptr);
    }
    ExitProcess(kExitInterrupted);
  }
  SetEvent(g_wake);
  return TRUE;
}
#else
int g_pipe[2] = {-1, -1};  // the handler writes one byte per interrupt; 'q' ends the watcher

void OnSignal(int) {
  if (g_interrupts.fetch_add(1) >= 1) {
    if (g_clearLine.load()) {
      ssize_t ignored = write(STDERR_FILENO, kClearLine, sizeof(kClearLine) - 1);
      (void)ignored;
    }
    _exit(kExitInterrupted);
  }
  char byte = 'i';
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
}
#endif

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, bool clearLine)
    : onInterrupt_(std::move(onInterrupt)) {
  g_interrupts.store(0);
  g_clearLine.store(clearLine);
#ifdef _WIN32
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_wake == nullptr) return;
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    CloseHandle(g_wake);
    g_wake = nullptr;
    return;
  }
#else
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
#endif
  installed_ = true;
  watcher_ = std::thread([this] { WatchLoop(); });
}

InterruptWatch::~InterruptWatch() {
  if (!installed_) return;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_interrupts.store(-1000);  // wakes the watcher without calling back
  SetEvent(g_wake);
  watcher_.join();
  CloseHandle(g_wake);
  g_wake = nullptr;
#else
  // An interrupt from here on ends the process as it would without the watch.
  signal(SIGINT, SIG_DFL);
  char byte = 'q';
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  watcher_.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
#endif
}

void InterruptWatch::WatchLoop() {
#ifdef _WIN32
  while (true) {
    WaitForSingleObject(g_wake, INFINITE);
    if (g_interrupts.load() < 0) return;
    onInterrupt_();
    return;
  }
#else
  while (true) {
    char byte = 0;
    ssize_t got = read(g_pipe[0], &byte, 1);
    if (got < 0) continue;  // EINTR
    if (got == 0 || byte == 'q') return;
    onInterrupt_();
  }
#endif
}

}  // namespace hivora::host
