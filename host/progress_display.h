// The one-line progress display on stderr: the root being scanned, its percentage and the
// current status line, redrawn in place and cleared when the scans end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace hivora::host {

// The line as it is drawn: name, bar, percentage and status, cut to `columns - 1` characters
// so that it never wraps. Control characters of the texts are shown as blanks.
std::string FormatProgressLine(std::wstring_view rootName, uint32_t percent, std::wstring_view status,
                               int columns);

class ProgressDisplay {
 public:
  using Writer = std::function<void(std::string_view)>;
  enum class Refresh { Ticker, Manual };
  // A disabled display draws nothing. `columns` is the terminal width. Root changes and new
  // percentages are drawn at once; status lines, which arrive once per registry entry, are
  // drawn at most every few tens of milliseconds by a ticker thread (Refresh::Ticker), or
  // when Flush is called (Refresh::Manual), so that the terminal never slows the scan down
  // and a status line sent before a long wait is still seen.
  ProgressDisplay(bool enabled, int columns, Writer writer, Refresh refresh = Refresh::Ticker);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void BeginRoot(std::wstring_view rootName);
  void SetPercent(uint32_t percent);
  void SetStatus(std::wstring_view status);
  // Draws a status line that is still pending.
  void Flush();
  // Removes the line, leaving the cursor at the start of an empty line; stops the ticker.
  void Clear();

 private:
  void DrawLocked();
  void StartTicker();
  void StopTicker();
  void TickerLoop();

  bool enabled_;
  int columns_;
  Writer writer_;
  Refresh refresh_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopping_ = false;
  bool pending_ = false;
  std::wstring rootName_;
  std::wstring status_;
  uint32_t percent_ = 0;
  size_t drawnWidth_ = 0;
};

}  // namespace hivora::host
