// The built host, run as a user runs it, on machine directories written here. A JSON run
// counts only when stdout holds exactly one complete JSON object: a crash or a cut output
// can never pass as "nothing found".
#include <gtest/gtest.h>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

TEST(HostEndToEnd, RootsListTenNtCategoriesWithTheirTexts) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  JsonValue json = RunJson({"roots", "--json", "--machine", machine.Path()}, 0);
  EXPECT_EQ(json["activation"].text, "dll");
  const JsonValue& roots = json["roots"];
  ASSERT_EQ(roots.size(), 10u);
  // Windows NT has no category 4, so the list skips it: up to index 3 the category equals the
  // index, and from there on it is one more, with roots[4] reporting 5 and roots[9] reporting 10.
  const int expected[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(roots[i]["category"].number, expected[i]);
    EXPECT_EQ(roots[i]["name"].kind, JsonValue::Kind::String);
    EXPECT_FALSE(roots[i]["name"].text.empty()) << "root " << i;
    EXPECT_EQ(roots[i]["description"].kind, JsonValue::Kind::String);
  }
  // A listing has no "problems" member at all, unlike a clean scan, which prints an empty array.
  EXPECT_FALSE(json.Has("problems"));
}

TEST(HostEndToEnd, RootsOfThe9xFamilyAreTwelve) {
  MachineDirectory machine;
  // This text stands in for WriteStandardIni, so the directory holds no registry file either;
  // listing the roots must work without one.
  machine.Write("machine.ini", "[system]\nplatform = 9x\nversion = 4.10\nbuild = 2222\n[drives]\nC = fixed\n");
  JsonValue json = RunJson({"roots", "--json", "--machine", machine.Path()}, 0);
  const JsonValue& roots = json["roots"];
  ASSERT_EQ(roots.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(roots[i]["category"].number, static_cast<double>(i));
}

TEST(HostEndToEnd, NothingFoundExitsZero) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("drives/C/Windows/Help/present.hlp", "");
  // The value's name is the help file and its data the folder. The file was written just above, so
  // this entry is sound and the scan must exit 0.
  machine.Write("registry/10-help.reg", HelpReg("\"present.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  JsonValue json = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 0);
  EXPECT_EQ(json["problems"].kind, JsonValue::Kind::Array);
  EXPECT_EQ(json["problems"].size(), 0u);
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
  // Unlike 99 above, 4 is a real category number. It is refused because the machine's platform is
  // nt, so the machine must be loaded before this error can arise.
  std::string err = RunInputError({"scan", "--json", "--category", "4", "--machine", machine.Path()});
  EXPECT_NE(err.find("category 4 is not offered"), std::string::npos) << err;
}

}  // namespace
}  // namespace hv::test
