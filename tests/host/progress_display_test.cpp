/*
 * Checks the one-line progress display at two levels. FormatProgressLine is tested as a pure
 * function from name, percent, status and width to a line. ProgressDisplay is tested through a
 * callback that collects the bytes it would send to the terminal; with manual refresh the bytes
 * are predictable and compared exactly, while the ticker test has to wait for them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "progress_display.h"

namespace hivora::host {
namespace {

TEST(ProgressLine, ShowsNameBarPercentAndStatusWithinTheWidth) {
  std::string line = FormatProgressLine(L"Help files", 50, L"Checking app.hlp", 80);
  // The bar has 20 cells, so each stands for 5 percent and 50 percent fills ten. The number is
  // padded to three places, which keeps the status text from shifting as it grows.
  EXPECT_EQ(line, "Help files [##########..........]  50%  Checking app.hlp");
  // Never wider than the terminal less one column, so the line cannot wrap.
  std::string cut = FormatProgressLine(L"Help files", 100, L"Checking a very long status text", 45);
  EXPECT_EQ(cut, "Help files [####################] 100%  Chec");
  EXPECT_EQ(cut.size(), 44u);  // 45 columns less one
  // A key that grew between the count and the walk can report more than 100: shown as 100.
  EXPECT_EQ(FormatProgressLine(L"Help files", 137, L"", 80), FormatProgressLine(L"Help files", 100, L"", 80));
}

TEST(ProgressLine, ControlCharactersAndWideTextAreSafe) {
  // Line breaks, tabs, the escape character and 0x9B each become one blank, so neither name nor
  // status can move the cursor or start a terminal command. The accented letter passes through.
  std::string line = FormatProgressLine(L"A\nB", 7, L"x\ty\r\x00e9\x001b[2J\x009b", 80);
  EXPECT_EQ(line, "A B [#...................]   7%  x y \xC3\xA9 [2J ");
  // A surrogate pair is never split by the cut.
  std::wstring status = L"abc";
  // The text up to "abc" takes 34 columns, all that a width of 35 allows. At 36 there is one more,
  // and the pair fits because it counts as a single column.
  status += wchar_t(0xD83D);
  status += wchar_t(0xDE00);
  EXPECT_EQ(FormatProgressLine(L"R", 0, status, 35), "R [....................]   0%  abc");
  EXPECT_EQ(FormatProgressLine(L"R", 0, status, 36), "R [....................]   0%  abc\xF0\x9F\x98\x80");
}

TEST(ProgressDisplay, RedrawsInPlaceAndClearsAtTheEnd) {
  std::string written;
  ProgressDisplay display(true, 60, [&](std::string_view bytes) { written.append(bytes); },
                          ProgressDisplay::Refresh::Manual);
  display.BeginRoot(L"Fonts");
  display.SetPercent(100);
  display.SetPercent(100);  // unchanged: not drawn again
  display.BeginRoot(L"Run");
  display.Clear();
  // "Fonts" at 100% is 33 columns long and "Run" at 0% is 31, hence the two blanks. Starting a new
  // root also puts the percentage back to 0.
  EXPECT_EQ(written,
            "\rFonts [....................]   0%"
            "\rFonts [####################] 100%"
            "\rRun [....................]   0%  "  // two blanks cover the longer line before
            "\r                               \r"  // the width of the line drawn last
#ifndef _WIN32
            "\x1b[K"
#endif
  );
}

TEST(ProgressDisplay, StatusLinesWaitForTheNextRefresh) {
  std::string written;
  ProgressDisplay display(true, 60, [&](std::string_view bytes) { written.append(bytes); },
                          ProgressDisplay::Refresh::Manual);
  display.BeginRoot(L"Run");
  // BeginRoot has already drawn its line; dropping it leaves only what the status calls cause.
  written.clear();
  display.SetStatus(L"one");
  display.SetStatus(L"two");
  EXPECT_EQ(written, "");
  // Only the latest status is kept, so "one" never reaches the terminal.
  display.Flush();
  EXPECT_EQ(written, "\rRun [....................]   0%  two");
  written.clear();
  display.Flush();  // nothing new
  EXPECT_EQ(written, "");
}

TEST(ProgressDisplay, TheTickerDrawsAStatusSentBeforeALongWait) {
  // The callback may run on the ticker's thread, so the lock guards written. Both are declared
  // before the display and therefore outlive it.
  std::mutex lock;
  std::string written;
  ProgressDisplay display(true, 60, [&](std::string_view bytes) {
    std::lock_guard<std::mutex> guard(lock);
    written.append(bytes);
  });
  display.BeginRoot(L"Run");
  display.SetStatus(L"Starting");
  bool seen = false;
  // Waits at least two seconds in all before giving up, but leaves the loop as soon as the status
  // has been drawn.
  for (int i = 0; i < 200 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> guard(lock);
    seen = written.find("Starting") != std::string::npos;
  }
  EXPECT_TRUE(seen) << written;
  display.Clear();
}

// With the first argument false even Clear must write nothing, since there is no line to wipe.
TEST(ProgressDisplay, DisabledDrawsNothing) {
  std::string written;
  ProgressDisplay display(false, 60, [&](std::string_view bytes) { written.append(bytes); });
  display.BeginRoot(L"Fonts");
  display.SetPercent(40);
  display.SetStatus(L"x");
  display.Clear();
  EXPECT_TRUE(written.empty());
}

}  // namespace
}  // namespace hivora::host
