// The one-line progress display on stderr: the root being scanned, its percentage and the
// current status line, redrawn in place and cleared when the scans end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace hivora::host {

// The line as it is drawn: name, bar, percentage and status, cut to `columns - 1` characters
// so that it never wraps. Control characters of the texts are shown as blanks.
std::string FormatProgressLine(std::wstring_view rootName, uint32_t percent, std::wstring_view status,
                               int columns);

class ProgressDisplay {
 public:
  using Writer = std::function<void(std::string_view)>;
  // A disabled display draws nothing. `columns` is the terminal width.
  ProgressDisplay(bool enabled, int columns, Writer writer);

  void BeginRoot(std::wstring_view rootName);
  void SetPercent(uint32_t percent);
  void SetStatus(std::wstring_view status);
  // Removes the line, leaving the cursor at the start of an empty line.
  void Clear();

 private:
  void Redraw(bool force);

  bool enabled_;
  int columns_;
  Writer writer_;
  std::mutex lock_;
  std::wstring rootName_;
  std::wstring status_;
  uint32_t percent_ = 0;
  size_t drawnWidth_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace hivora::host
