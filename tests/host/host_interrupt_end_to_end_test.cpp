// Ctrl-C in a real terminal: the host runs in a tmux pane, the test types Ctrl-C while the
// progress line shows, and reads the screen, the report and the exit code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

constexpr int kValues = 40000;

// A tmux server of the test's own, ended with the test.
class Terminal {
 public:
  Terminal() : socket_("hivora-test-" + std::to_string(getpid())) {}
  ~Terminal() { Shell(Tmux() + " kill-server"); }
  std::string Tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }

  void Start(const std::string& shellCommand) {
    // The shell catches Ctrl-C itself (a trap, which its child does not inherit), so that it
    // lives on to print the host's exit code.
    Shell(Tmux() + " new-session -d -x 150 -y 20 'sh -c \"trap : INT; " + shellCommand +
          "; echo EXIT=\\$?; sleep 60\"'");
  }
  std::string Screen() const { return Shell(Tmux() + " capture-pane -p -S -200"); }
  // The screen with its colours as escape sequences.
  std::string ColouredScreen() const { return Shell(Tmux() + " capture-pane -p -e -S -200"); }
  void CtrlC() const { Shell(Tmux() + " send-keys C-c"); }

  // Polls the progress line until it shows at least `percent`; false after `seconds`.
  bool WaitForPercent(int percent, int seconds) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::string screen = Screen();
      size_t bar = screen.find("] ");
      if (bar != std::string::npos && std::atoi(screen.c_str() + bar + 2) >= percent) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Polls the screen until `text` shows; false after `seconds`.
  bool WaitFor(const std::string& text, int seconds) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::string socket_;
};

class HostInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system("tmux -V >/dev/null 2>&1"), 0) << "tmux is needed (scripts/install-deps.sh installs it)";
    machine_.WriteStandardIni();
    std::string values;
    for (int i = 0; i < kValues; ++i) {
      char line[64];
      std::snprintf(line, sizeof(line), "\"gone%06d.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n", i);
      values += line;
    }
    machine_.Write("registry/10-help.reg", HelpReg(values));
  }

  std::string HostCommand(const std::string& extra, const std::string& out) const {
    return kHost + " scan --category 5 --machine " + machine_.Path() + " " + extra + " >" + out;
  }

  MachineDirectory machine_;
};

TEST_F(HostInterrupt, FirstCtrlCStopsTheScanAndReportsWhatWasFound) {
  const std::string out = machine_.Path() + "/report.txt";
  Terminal terminal;
  terminal.Start(HostCommand("", out));
  ASSERT_TRUE(terminal.WaitFor("1/1 Help files [", 60)) << terminal.Screen();
  terminal.CtrlC();
  ASSERT_TRUE(terminal.WaitFor("EXIT=", 60)) << terminal.Screen();
  std::string screen = terminal.Screen();
  std::printf("---- screen after Ctrl-C ----\n%s----\n", screen.c_str());
  EXPECT_NE(screen.find("EXIT=130"), std::string::npos) << screen;
  EXPECT_NE(screen.find("hivora: the scan was interrupted"), std::string::npos) << screen;
  // The progress line was cleared: no bar is left on the screen.
  EXPECT_EQ(screen.find("Help files ["), std::string::npos) << screen;
  std::string report = ReadFile(out);
  EXPECT_NE(report.find("problems found before the scan was interrupted"), std::string::npos) << report.substr(0, 2000);
  EXPECT_NE(report.find("(interrupted: checked in part)"), std::string::npos);
  EXPECT_EQ(report.find("40000 problems"), std::string::npos) << "the scan ran to its end before the interrupt";
}

TEST_F(HostInterrupt, JsonAfterCtrlCSaysItIsIncomplete) {
  const std::string out = machine_.Path() + "/report.json";
  Terminal terminal;
  terminal.Start(HostCommand("--json", out));
  ASSERT_TRUE(terminal.WaitFor("1/1 Help files [", 60)) << terminal.Screen();
  terminal.CtrlC();
  ASSERT_TRUE(terminal.WaitFor("EXIT=", 60)) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("EXIT=130"), std::string::npos) << terminal.Screen();
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(ReadFile(out), json, error)) << error;
  EXPECT_FALSE(json["complete"].boolean);
  EXPECT_LT(json["problems"].size(), static_cast<size_t>(kValues));
  EXPECT_EQ(json["scanned"].size(), 0u);  // the one root did not finish
  EXPECT_EQ(json["counts"]["5"].number, static_cast<double>(json["problems"].size()));
}

TEST_F(HostInterrupt, SecondCtrlCEndsAtOnce) {
  const std::string out = machine_.Path() + "/report.txt";
  Terminal terminal;
  terminal.Start(HostCommand("", out));
  // Late in the scan, so that the report of what was found takes a while to write; the second
  // Ctrl-C comes while it is written (two at once would merge into one signal).
  ASSERT_TRUE(terminal.WaitForPercent(60, 60)) << terminal.Screen();
  terminal.CtrlC();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  terminal.CtrlC();
  ASSERT_TRUE(terminal.WaitFor("EXIT=", 60)) << terminal.Screen();
  std::string screen = terminal.Screen();
  EXPECT_NE(screen.find("EXIT=130"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Help files ["), std::string::npos) << screen;
  // Ended before the report of the first interrupt was written out.
  EXPECT_EQ(ReadFile(out).find("Summary"), std::string::npos);
}

// Colour on a terminal only, and never with NO_COLOR set.
TEST(HostTerminal, ColourOnATerminalUnlessNoColorIsSet) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  const std::string scan = kHost + " scan --category 5 --machine " + machine.Path();
  for (bool noColour : {false, true}) {
    Terminal terminal;
    terminal.Start(std::string(noColour ? "NO_COLOR=1 " : "TERM=xterm ") + scan);
    ASSERT_TRUE(terminal.WaitFor("EXIT=", 60)) << terminal.Screen();
    std::string screen = terminal.ColouredScreen();
    EXPECT_NE(screen.find("[5] Help files: 1 problem"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b[") != std::string::npos, !noColour) << screen;
  }
}

}  // namespace
}  // namespace hv::test
