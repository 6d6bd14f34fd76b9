/*
 * Checks how the host's argument list becomes a HostOptions, and which message a wrong list gives.
 * Two helpers split the work: Parse expects success and returns the options, ParseError expects
 * failure and returns the message. Both start from fresh options on each call, so no case depends
 * on an earlier one. The program name is not part of the list; the command comes first, except for
 * the bare --help and --version.
 */
#include <gtest/gtest.h>

#include "command_line.h"

namespace hivora::host {
namespace {

HostOptions Parse(std::vector<std::string> args) {
  HostOptions options;
  std::string error;
  // The expectation does not stop the test, so after a failed parse the caller still compares the
  // options as far as they were filled.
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
  // The arguments mix both ways to give a value, as the next word and after an equals sign. The
  // repeated 5 in "5,0,5" is dropped, and the order stays that of first appearance, not ascending.
  HostOptions o = Parse({"scan", "--machine", "/m", "--category", "5,0,5", "--json", "--all-drives",
                         "--no-progress", "--apartment", "sta", "--activation=dll"});
  EXPECT_EQ(o.command, Command::Scan);
  EXPECT_TRUE(o.machineGiven);
  EXPECT_EQ(o.machine, "/m");
  EXPECT_EQ(o.categories, (std::vector<uint32_t>{5, 0}));
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.allDrives);
  EXPECT_TRUE(o.noProgress);
  EXPECT_EQ(o.apartment, Apartment::SingleThreaded);
  EXPECT_EQ(o.activation, Activation::Dll);
#ifdef _WIN32
  EXPECT_EQ(Parse({"scan", "--activation", "com"}).activation, Activation::Com);
#endif
}

TEST(CommandLine, Defaults) {
  HostOptions o = Parse({"roots"});
  EXPECT_EQ(o.command, Command::Roots);
  EXPECT_FALSE(o.machineGiven);
  // An empty list means that no category was named on the command line; the parser does not fill
  // in the full set itself.
  EXPECT_TRUE(o.categories.empty());
  EXPECT_FALSE(o.json);
  EXPECT_EQ(o.apartment, Apartment::Multithreaded);
  EXPECT_EQ(o.activation, Activation::Auto);
  EXPECT_EQ(Parse({"scan", "--help"}).command, Command::Help);
}

TEST(CommandLine, RepeatedCategoriesAddUp) {
  EXPECT_EQ(Parse({"scan", "--category", "5", "--category", "6"}).categories, (std::vector<uint32_t>{5, 6}));
  // Four spellings add to one list: "5,6" gives 5 and 6, "6,0" adds only the 0, and "-c7", with
  // its value attached, adds 7.
  EXPECT_EQ(Parse({"scan", "-c", "5,6", "--category=6,0", "-c7"}).categories, (std::vector<uint32_t>{5, 6, 0, 7}));
  EXPECT_EQ(Parse({"roots", "--category", "3"}).categories, (std::vector<uint32_t>{3}));
}

TEST(CommandLine, HelpAndVersionForEveryCommand) {
  for (const char* command : {"scan", "roots", "exclude", "version"}) {
    HostOptions o = Parse({command, "--help"});
    // The help option replaces the command, so the command it was asked for survives only in
    // helpTopic. With no command before it, the topic stays empty.
    EXPECT_EQ(o.command, Command::Help) << command;
    EXPECT_EQ(o.helpTopic, command);
    EXPECT_NE(CommandHelpText(command).find(std::string("usage: hivora ") + command), std::string::npos);
  }
  EXPECT_EQ(Parse({"help", "scan"}).helpTopic, "scan");
  EXPECT_TRUE(Parse({"--help"}).helpTopic.empty());
  EXPECT_EQ(Parse({"--version"}).command, Command::Version);
  // Every option a command takes is in its help, with its examples.
  std::string scanHelp = CommandHelpText("scan");
  for (const char* option : {"--machine", "--category", "--json", "--output", "--quiet", "--all-drives"}) {
    EXPECT_NE(scanHelp.find(option), std::string::npos) << option;
  }
  EXPECT_NE(scanHelp.find("examples:"), std::string::npos);
}

TEST(CommandLine, ExcludeTakesAnActionAndATextAfterItsOptions) {
  // The "--" ends the options: without it "-odd.txt", with its leading dash, would be read as an
  // option. The marker itself does not appear among the arguments.
  HostOptions o = Parse({"exclude", "add", "--extensions", "--", "-odd.txt"});
  EXPECT_EQ(o.command, Command::Exclude);
  EXPECT_EQ(o.exclusionList, ExclusionList::Extensions);
  EXPECT_EQ(o.arguments, (std::vector<std::string>{"add", "-odd.txt"}));
  EXPECT_EQ(Parse({"exclude", "list", "--classes"}).exclusionList, ExclusionList::Classes);
  EXPECT_EQ(Parse({"scan", "-q", "-o", "out.json"}).outputFile, "out.json");
}

TEST(CommandLine, ErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // The cases cover both missing and surplus values. "--machine" at the end has no value at all,
  // while "--machine=" has an empty one, and each gets its own message. In "5,,6" and "5," the
  // empty piece between or after the commas is reported as ''.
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
      {{"roots", "--no-progress"}, "--no-progress belongs to 'scan', 'fix', not to 'roots'"},
      {{"scan", "--json", "--json"}, "--json is given twice"},
      {{"scan", "--machine", "a", "--machine=b"}, "--machine is given twice"},
      {{"exclude", "add", "x", "y"}, "unexpected argument 'y'"},
      {{"help", "clean"}, "no help for 'clean'"},
#ifndef _WIN32
      {{"scan", "--activation", "com"}, "--activation com is not available on Linux"},
#endif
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
    // The expected text only has to occur somewhere in the message, so an entry may be a fragment
    // such as "'-1' is not" and the rest of the wording can change freely.
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }
}

}  // namespace
}  // namespace hivora::host
