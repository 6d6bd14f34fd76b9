// The installed tree: `cmake --install` into a temporary prefix, the prefix moved elsewhere,
// and the demo machine scanned from there: nothing may point back into the build tree or the
// first prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

TEST(Install, AMovedInstallScansTheDemoMachine) {
  MachineDirectory scratch;  // a temporary directory, removed with the test
  const fs::path first = fs::path(scratch.Path()) / "first";
  const fs::path moved = fs::path(scratch.Path()) / "moved";
  std::string log = Shell(std::string(HV_CMAKE) + " --install " + HV_BUILD_DIR + " --prefix " + first.string());
  ASSERT_TRUE(fs::exists(first / "bin/hivora")) << log;
  for (const char* part : {"lib/hivora/libhivora.so", "lib/hivora/libhvplatform.so", "lib/hivora/libKbase70U.so",
                           "lib/hivora/KvIntRes.loc", "lib/hivora/1031/KvIntRes.loc", "share/hivora/samples/demo/machine.ini",
                           "share/man/man1/hivora.1"}) {
    EXPECT_TRUE(fs::exists(first / part)) << part << "\n" << log;
  }
  fs::rename(first, moved);

  // Every RUNPATH is relative to the file itself.
  for (const char* binary : {"bin/hivora", "lib/hivora/libhivora.so", "lib/hivora/libKbase70U.so"}) {
    std::string dynamic = Shell("readelf -d " + (moved / binary).string());
    EXPECT_NE(dynamic.find("[$ORIGIN"), std::string::npos) << binary << dynamic;
    EXPECT_EQ(dynamic.find(HV_BUILD_DIR), std::string::npos) << binary << dynamic;
  }

  HostRun run = RunHost((moved / "bin/hivora").string(), {"scan", "--json", "--no-progress"});
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, json, error)) << error << Describe(run);
  std::vector<std::string> help;
  for (const JsonValue& problem : json["problems"].items) {
    if (problem["category"].number == 5) help.push_back(problem["value"].text);
  }
  std::sort(help.begin(), help.end());
  EXPECT_EQ(help, (std::vector<std::string>{"lumen.chm", "tgcad.hlp"}));
  HostRun version = RunHost((moved / "bin/hivora").string(), {"--version"});
  EXPECT_NE(version.out.find("component "), std::string::npos) << Describe(version);
}

}  // namespace
}  // namespace hv::test
