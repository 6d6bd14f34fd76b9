/*
 * Keeps one progress line up to date on a terminal by writing over it after a carriage return.
 * BeginRoot and SetPercent draw at once, while SetStatus only stores the text and leaves the
 * drawing to a ticker thread or to Flush. The callers and the ticker share the texts, the
 * percentage and the width last drawn under lock_, which DrawLocked expects to be held already.
 * Clear stops the ticker and wipes the line; a later BeginRoot starts both again.
 */
#include "progress_display.h"

#include <algorithm>

#include "json_writer.h"

namespace hivora::host {

namespace {

constexpr int kBarWidth = 20;
// Status lines arrive once per registry entry; drawing each of them would make the terminal,
// not the scan, the slow part.
constexpr auto kRedrawInterval = std::chrono::milliseconds(40);

// A line break or escape inside a name would spoil the single line, so control characters become
// spaces, one for one.
void AppendPrintable(std::wstring& out, std::wstring_view text) {
  for (wchar_t c : text) {
    uint32_t unit = static_cast<uint32_t>(c);
    out += (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) ? L' ' : c;
  }
}

// Cuts UTF-16 text to `count` characters (a surrogate pair counts as one and is never split).
std::wstring CutToCharacters(const std::wstring& text, size_t count) {
  size_t characters = 0;
  size_t i = 0;
  while (i < text.size() && characters < count) {
    uint32_t c = static_cast<uint32_t>(text[i]) & 0xFFFF;
    // A high surrogate that ends the text has no partner and counts as one character by itself.
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size();
    i += pair ? 2 : 1;
    ++characters;
  }
  return text.substr(0, i);
}

size_t CountCharacters(const std::string& utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts a two-byte letter
    // once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string FormatProgressLine(std::wstring_view rootName, uint32_t percent, std::wstring_view status,
                               int columns) {
  percent = std::min<uint32_t>(percent, 100);
  // Rounds down: 57 percent gives 57 * 20 / 100 = 11 marks and 9 dots. Without the limit of 100
  // above, the count of dots would go negative.
  const int filled = static_cast<int>(percent) * kBarWidth / 100;
  std::wstring line;
  AppendPrintable(line, rootName);
  line += L" [";
  line.append(static_cast<size_t>(filled), L'#');
  line.append(static_cast<size_t>(kBarWidth - filled), L'.');
  line += L"] ";
  std::wstring number = std::to_wstring(percent);
  // Pads the number to three places, so that the status text does not shift between 9, 10 and 100
  // percent.
  line.append(3 - std::min<size_t>(3, number.size()), L' ');
  line += number;
  line += L'%';
  if (!status.empty()) {
    line += L"  ";
    AppendPrintable(line, status);
  }
  // The last column stays free, since filling it can make a terminal wrap: 80 columns give 79
  // characters, and 1 or fewer give an empty line.
  size_t limit = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  return WideToUtf8(CutToCharacters(line, limit));
}

ProgressDisplay::ProgressDisplay(bool enabled, int columns, Writer writer, Refresh refresh)
    : enabled_(enabled), columns_(columns), writer_(std::move(writer)), refresh_(refresh) {}

// A std::thread destroyed while joinable ends the program, so the ticker is joined here. The line
// itself stays unless Clear was called.
ProgressDisplay::~ProgressDisplay() { StopTicker(); }

void ProgressDisplay::BeginRoot(std::wstring_view rootName) {
  if (!enabled_) return;
  StartTicker();
  std::lock_guard<std::mutex> guard(lock_);
  rootName_.assign(rootName);
  status_.clear();
  percent_ = 0;
  DrawLocked();
}

void ProgressDisplay::SetPercent(uint32_t percent) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (percent == percent_) return;
  percent_ = percent;
  DrawLocked();
}

void ProgressDisplay::SetStatus(std::wstring_view status) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(lock_);
  status_.assign(status);
  pending_ = true;
}

void ProgressDisplay::Flush() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_) DrawLocked();
}

void ProgressDisplay::Clear() {
  if (!enabled_) return;
  // Must come before the guard: StopTicker takes lock_ itself, and the mutex is not recursive.
  StopTicker();
  std::lock_guard<std::mutex> guard(lock_);
  pending_ = false;
  if (drawnWidth_ == 0) return;
  std::string out = "\r";
  out.append(drawnWidth_, ' ');
  out += '\r';
#ifndef _WIN32
  // Also what the terminal echoed after the line (a "^C"); Windows consoles may not take the
  // escape, and echo nothing there.
  out += "\x1b[K";
#endif
  writer_(out);
  drawnWidth_ = 0;
}

void ProgressDisplay::DrawLocked() {
  pending_ = false;
  std::string line = FormatProgressLine(rootName_, percent_, status_, columns_);
  size_t width = CountCharacters(line);
  std::string out = "\r";
  out += line;
  // Blank out what a longer earlier line left behind.
  if (drawnWidth_ > width) out.append(drawnWidth_ - width, ' ');
  writer_(out);
  drawnWidth_ = width;
}

void ProgressDisplay::StartTicker() {
  // A joinable ticker is already running, so a BeginRoot for the next root does not start a second
  // one.
  if (refresh_ != Refresh::Ticker || ticker_.joinable()) return;
  stopping_ = false;
  ticker_ = std::thread([this] { TickerLoop(); });
}

void ProgressDisplay::StopTicker() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock so that the ticker cannot miss it between its test and its wait. The join
    // follows after the lock is released, because the ticker needs it to wake up and leave.
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressDisplay::TickerLoop() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    // Lets go of the lock while it waits, so callers can store new statuses; a stop ends the wait
    // early.
    wake_.wait_for(guard, kRedrawInterval, [this] { return stopping_; });
    if (!stopping_ && pending_) DrawLocked();
  }
}

}  // namespace hivora::host
