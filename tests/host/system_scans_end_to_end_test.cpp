// The system-area scans through the host on the machines of tests/e2e/machines and the 9x demo:
// the problems (category, key, value, file) must be those of the machine's
// expected-problems.txt, and the client library's log must hold the lines of its
// expected-log.txt (the impersonation of the console user), read back from the log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ProblemLines(const JsonValue& report) {
  std::vector<std::string> lines;
  for (const JsonValue& p : report["problems"].items) {
    lines.push_back("problem " + std::to_string(static_cast<int>(p["category"].number)) + "\t" + p["key"].text + "\t" +
                    p["value"].text + "\t" + p["file"].text);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The log's lines without their time stamp ("2026-01-01 12:00:00.000 ").
std::vector<std::string> LogLines(const fs::path& path) {
  std::vector<std::string> lines;
  for (std::string& line : ReadLines(path)) lines.push_back(line.size() > 24 ? line.substr(24) : line);
  return lines;
}

void ExpectMachineFindings(const fs::path& machine, const std::vector<std::string>& categories) {
  SCOPED_TRACE(machine.string());
  MachineDirectory work;
  const fs::path log = fs::path(work.Path()) / "kbase.log";
  setenv("KBASE_LOG_FILE", log.c_str(), 1);
  std::vector<std::string> args{"scan", "--json", "--no-progress", "--machine", machine.string()};
  args.insert(args.end(), categories.begin(), categories.end());
  JsonValue report = RunJson(args, 1);
  unsetenv("KBASE_LOG_FILE");
  std::vector<std::string> expected = ReadLines(machine / "expected-problems.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ProblemLines(report), expected);
  if (fs::exists(machine / "expected-log.txt")) {
    EXPECT_EQ(LogLines(log), ReadLines(machine / "expected-log.txt"));
  }
}

const std::string kMachines = HV_SOURCE_DIR "/tests/e2e/machines/";

TEST(SystemScansEndToEnd, EveryCategoryOfTheSystemAreaOnEntriesOfRealShapes) {
  ExpectMachineFindings(kMachines + "system-areas", {"--category", "2,3,6,7,8,9,10"});
}

// Acting for the console user: her own branch; nobody at the console; the shell in another
// session; a profile that cannot be loaded (logged again as the impersonation ends).
TEST(SystemScansEndToEnd, TheConsoleUsersSoundEvents) {
  for (const char* name : {"console-user", "console-nobody", "console-other-session", "console-no-profile"})
    ExpectMachineFindings(kMachines + name, {"--category", "7"});
}

TEST(SystemScansEndToEnd, TheStaticDriverScanRunsOn9xOnly) {
  ExpectMachineFindings(HV_SOURCE_DIR "/samples/demo9x", {"--category", "2,3,4,5,6,7,8,9,10"});
  // On NT the driver category has no root.
  JsonValue report = RunJson({"scan", "--json", "--no-progress", "--machine", kMachines + "system-areas"}, 1);
  for (const JsonValue& root : report["roots"].items) EXPECT_NE(root["category"].number, 4) << "a driver root on NT";
  EXPECT_NE(RunInputError({"scan", "--category", "4", "--machine", kMachines + "system-areas"}).find("category 4"),
            std::string::npos);
}

}  // namespace
}  // namespace hv::test
