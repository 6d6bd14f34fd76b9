// Ctrl-C during a scan: the first interrupt calls `onInterrupt` (on a thread of its own, never
// in a signal handler, so that it may call into the component); a second one ends the
// process at once with exit code 130, after clearing the progress line when there is one.
#pragma once

#include <functional>
#include <thread>

namespace hivora::host {

inline constexpr int kExitInterrupted = 130;

class InterruptWatch {
 public:
  // `clearLine`: stderr shows a progress line that a second interrupt must wipe.
  InterruptWatch(std::function<void()> onInterrupt, bool clearLine);
  ~InterruptWatch();  // the default handling of Ctrl-C again
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void WatchLoop();

  std::function<void()> onInterrupt_;
  std::thread watcher_;
  bool installed_ = false;
};

}  // namespace hivora::host
