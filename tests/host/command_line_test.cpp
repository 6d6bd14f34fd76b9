#include <gtest/gtest.h>

#include "command_line.h"

namespace hivora::host {
namespace {

HostOptions Parse(std::vector<std::string> args) {
  HostOptions options;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(args, options, error)) << error;
  return options;
}

std::string ParseError(std::vector<std::string> args) {
  HostOptions options;
  std::string error;
  EXPECT_FALSE(ParseCommandLine(args, options, error));
  return error;
}

TEST(CommandLine, ScanWithEveryOption) {
  HostOptions o = Parse({"scan", "--machine", "/m", "--category", "5,0,5", "--json", "--all-drives",
                         "--no-progress", "--apartment", "sta", "--activation=com"});
  EXPECT_EQ(o.command, Command::Scan);
  EXPECT_TRUE(o.machineGiven);
  EXPECT_EQ(o.machine, "/m");
  EXPECT_EQ(o.categories, (std::vector<uint32_t>{5, 0}));
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.allDrives);
  EXPECT_TRUE(o.noProgress);
  EXPECT_EQ(o.apartment, Apartment::SingleThreaded);
  EXPECT_EQ(o.activation, Activation::Com);
}

TEST(CommandLine, Defaults) {
  HostOptions o = Parse({"roots"});
  EXPECT_EQ(o.command, Command::Roots);
  EXPECT_FALSE(o.machineGiven);
  EXPECT_TRUE(o.categories.empty());
  EXPECT_FALSE(o.json);
  EXPECT_EQ(o.apartment, Apartment::Multithreaded);
  EXPECT_EQ(o.activation, Activation::Auto);
  EXPECT_EQ(Parse({"scan", "--help"}).command, Command::Help);
}

TEST(CommandLine, ErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"clean"}, "unknown command 'clean'"},
      {{"scan", "--fast"}, "unknown option '--fast'"},
      {{"scan", "extra"}, "unexpected argument 'extra'"},
      {{"scan", "--machine"}, "--machine needs a value"},
      {{"scan", "--machine="}, "--machine needs a machine directory"},
      {{"scan", "--json=yes"}, "--json takes no value"},
      {{"scan", "--apartment", "both"}, "--apartment takes sta or mta, not 'both'"},
      {{"scan", "--activation", "x"}, "--activation takes com or dll"},
      {{"roots", "--category", "5"}, "--category belongs to 'scan'"},
      {{"roots", "--all-drives"}, "--all-drives belongs to 'scan'"},
      {{"scan", "--category", "12"}, "'12' is not a category number"},
      {{"scan", "--category", "5,,6"}, "'' is not a category number"},
      {{"scan", "--category", "x"}, "bad category list 'x'"},
      {{"scan", "--category", "-1"}, "'-1' is not"},
      {{"scan", "--category", "5,"}, "'' is not"},
      {{"scan", "--category", ""}, "--category needs a list"},
  };
  for (const Case& c : cases) {
    std::string error = ParseError(c.args);
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }
}

}  // namespace
}  // namespace hivora::host
