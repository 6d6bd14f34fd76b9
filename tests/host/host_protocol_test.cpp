// The host against a stand-in component that records every call: the order of the calls a
// host makes, the options it answers, its handling of hard texts, and that it releases every
// object before it unloads the component.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_runner.h"
#include "json_reader.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class HostProtocol : public testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteStandardIni();
    // The host loads the component beside its own executable: give it the stand-in there.
    fs::create_directories(binDir_);
    fs::copy_file(HV_HOST_PATH, binDir_ / "hivora");
    fs::permissions(binDir_ / "hivora", fs::perms::owner_all);
    fs::copy_file(HV_FAKE_COMPONENT_PATH, binDir_ / "libhivora.so");
    // Both find the platform layer beside themselves ($ORIGIN), as in an installed layout.
    fs::copy_file(HV_PLATFORM_LIBRARY_PATH, binDir_ / fs::path(HV_PLATFORM_LIBRARY_PATH).filename());
    setenv("HV_FAKE_TRACE", trace_.c_str(), 1);
  }
  void TearDown() override { unsetenv("HV_FAKE_TRACE"); }

  std::vector<std::string> Trace() const {
    std::ifstream in(trace_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  HostRun Run(std::vector<std::string> args) {
    args.push_back("--machine");
    args.push_back(machine_.Path());
    return RunHost((binDir_ / "hivora").string(), args);
  }

  MachineDirectory machine_;
  fs::path binDir_ = fs::path(machine_.Path()) / "bin";
  std::string trace_ = machine_.Path() + "/trace.txt";
};

TEST_F(HostProtocol, CallsComeInTheOrderOfAScanAndEverythingIsReleased) {
  HostRun run = Run({"scan", "--json", "--all-drives", "--category", "5,0"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  const int categories[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
  std::vector<std::string> expected;
  for (int c : categories) expected.push_back("advise " + std::to_string(c));
  // The chosen roots in EnumRoots' order, whatever the order of the list.
  expected.push_back("scan 0 flags 0 options 16");
  expected.push_back("scan 5 flags 0 options 16");
  for (int c : categories) expected.push_back("property " + std::to_string(c) + " Scan File System For Solutions=1");
  for (int c : categories) expected.push_back("control " + std::to_string(c) + " 4 property 1");
  for (int c : categories) expected.push_back("unadvise " + std::to_string(c));
  for (int c : categories) expected.push_back("problems " + std::to_string(c) + " after 10 requests");
  expected.push_back("unload live 0");
  EXPECT_EQ(Trace(), expected);
}

TEST_F(HostProtocol, OptionsStayZeroWithoutAllDrives) {
  HostRun run = Run({"scan", "--json", "--category", "3"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  std::vector<std::string> trace = Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "scan 3 flags 0 options 0"), trace.end());
}

TEST_F(HostProtocol, HardTextsMakeValidJsonAndAFailedFileIsNull) {
  HostRun run = Run({"scan", "--json", "--no-progress"});
  ASSERT_EQ(run.exitCode, 1) << run.err;
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, json, error)) << error << "\n" << run.out;
  const JsonValue& problems = json["problems"];
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0]["category"].number, 0);  // root order: category 0 first
  EXPECT_EQ(problems[0]["value"].text, "");
  const JsonValue& tricky = problems[1];
  EXPECT_EQ(tricky["category"].number, 5);
  EXPECT_EQ(tricky["description"].text,
            "quote\" backslash\\ tab\t newline\n bell\x07\xEF\xBF\xBD \xC3\xBC");
  EXPECT_EQ(tricky["file"].text, "C:\\Windows\\Help\\app.hlp");
  ASSERT_EQ(tricky["solutions"].size(), 2u);
  EXPECT_EQ(tricky["solutions"][0]["name"].text, "Repair");
  EXPECT_FALSE(tricky["solutions"][0]["delete"].boolean);
  EXPECT_EQ(tricky["solutions"][1]["name"].text, "Delete");
  EXPECT_TRUE(tricky["solutions"][1]["delete"].boolean);
  EXPECT_TRUE(problems[2]["file"].IsNull());
  std::vector<std::string> trace = Trace();
  EXPECT_EQ(trace.back(), "unload live 0");
}

TEST_F(HostProtocol, RootsOnlyListsAndScansNothing) {
  HostRun run = Run({"roots"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("category  5  Root 5"), std::string::npos) << run.out;
  EXPECT_EQ(Trace(), std::vector<std::string>{"unload live 0"});
}

}  // namespace
}  // namespace hv::test
