// The built host, run as a user runs it, on machine directories written here. A JSON run
// counts only when stdout holds exactly one complete JSON object: a crash or a cut output
// can never pass as "nothing found".
#include <gtest/gtest.h>

#include <algorithm>

#include "host_runner.h"
#include "json_reader.h"

namespace hv::test {
namespace {

const std::string kHost = HV_HOST_PATH;
const char* const kHelpKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help";

std::string Describe(const HostRun& run) {
  return "exit " + std::to_string(run.exitCode) + " signal " + std::to_string(run.signal) + "\nstdout:\n" +
         run.out.substr(0, 4000) + "\nstderr:\n" + run.err.substr(0, 4000);
}

// Runs the host and insists on one complete JSON object on stdout.
JsonValue RunJson(const std::vector<std::string>& args, int expectedExit) {
  HostRun run = RunHost(kHost, args);
  JsonValue json;
  std::string error;
  EXPECT_EQ(run.exitCode, expectedExit) << Describe(run);
  EXPECT_TRUE(ParseJson(run.out, json, error)) << error << "\n" << Describe(run);
  EXPECT_EQ(json.kind, JsonValue::Kind::Object) << Describe(run);
  return json;
}

// An input error: exit 2, nothing on stdout, a message on stderr.
std::string RunInputError(const std::vector<std::string>& args) {
  HostRun run = RunHost(kHost, args);
  EXPECT_EQ(run.exitCode, 2) << Describe(run);
  EXPECT_TRUE(run.out.empty()) << Describe(run);
  EXPECT_NE(run.err.find("hivora: "), std::string::npos) << Describe(run);
  return run.err;
}

std::string HelpReg(const std::string& values) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help]\r\n" +
         values;
}

TEST(HostEndToEnd, RootsListTenNtCategoriesWithTheirTexts) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  JsonValue json = RunJson({"roots", "--json", "--machine", machine.Path()}, 0);
  EXPECT_EQ(json["activation"].text, "dll");
  const JsonValue& roots = json["roots"];
  ASSERT_EQ(roots.size(), 10u);
  const int expected[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(roots[i]["category"].number, expected[i]);
    EXPECT_EQ(roots[i]["name"].kind, JsonValue::Kind::String);
    EXPECT_FALSE(roots[i]["name"].text.empty()) << "root " << i;
    EXPECT_EQ(roots[i]["description"].kind, JsonValue::Kind::String);
  }
  EXPECT_FALSE(json.Has("problems"));
}

TEST(HostEndToEnd, RootsOfThe9xFamilyAreTwelve) {
  MachineDirectory machine;
  machine.Write("machine.ini", "[system]\nplatform = 9x\nversion = 4.10\nbuild = 2222\n[drives]\nC = fixed\n");
  JsonValue json = RunJson({"roots", "--json", "--machine", machine.Path()}, 0);
  const JsonValue& roots = json["roots"];
  ASSERT_EQ(roots.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(roots[i]["category"].number, static_cast<double>(i));
}

TEST(HostEndToEnd, HelpFilesScanReportsTheOneBrokenEntry) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("drives/C/Windows/Help/present.hlp", "");
  machine.Write("registry/10-help.reg",
                HelpReg("\"present.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n\"missing.hlp\"=\"C:\\\\Windows\\\\Help\\\\\"\r\n"));
  JsonValue json = RunJson({"scan", "--json", "--no-progress", "--category", "5", "--machine", machine.Path()}, 1);
  EXPECT_EQ(json["activation"].text, "dll");
  EXPECT_EQ(json["roots"].size(), 10u);
  const JsonValue& problems = json["problems"];
  ASSERT_EQ(problems.size(), 1u);
  const JsonValue& problem = problems[0];
  EXPECT_EQ(problem["category"].number, 5);
  EXPECT_EQ(problem["key"].text, kHelpKey);
  EXPECT_EQ(problem["value"].text, "missing.hlp");
  EXPECT_EQ(problem["file"].text, "C:\\Windows\\Help\\missing.hlp");
  EXPECT_FALSE(problem["name"].text.empty());
  EXPECT_NE(problem["description"].text.find("missing.hlp"), std::string::npos) << problem["description"].text;
  EXPECT_EQ(problem["detail"].kind, JsonValue::Kind::String);
  // No copy of the file was searched for, so the deletion is the one solution.
  const JsonValue& solutions = problem["solutions"];
  ASSERT_EQ(solutions.size(), 1u);
  EXPECT_TRUE(solutions[0]["delete"].boolean);
  EXPECT_FALSE(solutions[0]["name"].text.empty());
}

TEST(HostEndToEnd, NothingFoundExitsZero) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("drives/C/Windows/Help/present.hlp", "");
  machine.Write("registry/10-help.reg", HelpReg("\"present.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  JsonValue json = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 0);
  EXPECT_EQ(json["problems"].kind, JsonValue::Kind::Array);
  EXPECT_EQ(json["problems"].size(), 0u);
}

TEST(HostEndToEnd, ReportForPeopleGroupsByRootAndCounts) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  HostRun run = RunHost(kHost, {"scan", "--category", "5", "--machine", machine.Path()});
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  EXPECT_NE(run.out.find(kHelpKey), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("value:       gone.hlp"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("file:        C:\\Windows\\Help\\gone.hlp"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(removes the entry)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 problem found"), std::string::npos) << run.out;
  // stderr is no terminal here: no progress display.
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST(HostEndToEnd, DemoMachineIsTheDefaultAndShowsItsBrokenHelpFiles) {
  JsonValue json = RunJson({"scan", "--json", "--no-progress"}, 1);
  std::vector<std::string> helpValues;
  for (const JsonValue& problem : json["problems"].items) {
    int category = static_cast<int>(problem["category"].number);
    EXPECT_TRUE(category >= 0 && category <= 10 && category != 4) << category;
    if (category == 5) helpValues.push_back(problem["value"].text);
  }
  std::sort(helpValues.begin(), helpValues.end());
  EXPECT_EQ(helpValues, (std::vector<std::string>{"lumen.chm", "tgcad.hlp"}));
}

TEST(HostEndToEnd, MissingMachineDirectoryIsAnInputError) {
  std::string err = RunInputError({"scan", "--json", "--machine", "/nonexistent/hivora-machine"});
  EXPECT_NE(err.find("/nonexistent/hivora-machine"), std::string::npos) << err;
  EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
}

TEST(HostEndToEnd, MalformedRegFileIsNamedWithItsLine) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/20-broken.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"a\"=dword:zz\r\n");
  std::string err = RunInputError({"scan", "--json", "--machine", machine.Path()});
  EXPECT_NE(err.find("20-broken.reg"), std::string::npos) << err;
  EXPECT_NE(err.find(":4"), std::string::npos) << err;
}

TEST(HostEndToEnd, UsageErrorsExitTwoWithTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"scan", "--bogus"}, "unknown option '--bogus'"},
      {{"scan", "--category", "5,x"}, "bad category list '5,x'"},
      {{"scan", "--category", "99"}, "'99' is not a category number"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{}, "no command"},
  };
  for (const Case& c : cases) {
    std::string err = RunInputError(c.args);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(HostEndToEnd, CategoryOfThe9xFamilyIsNotOfferedOnNt) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  std::string err = RunInputError({"scan", "--json", "--category", "4", "--machine", machine.Path()});
  EXPECT_NE(err.find("category 4 is not offered"), std::string::npos) << err;
}

}  // namespace
}  // namespace hv::test
