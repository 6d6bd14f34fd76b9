// End-to-end runs of real scans: the host, the component and its scanners on machine
// directories written here, and on the demo machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

// Two values name files in the same folder, but only present.hlp was written to drive C, so
// missing.hlp must be the single problem. An entry whose file exists must stay out of the report.
TEST(HostEndToEnd, HelpFilesScanReportsTheOneBrokenEntry) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("drives/C/Windows/Help/present.hlp", "");
  // The folder of missing.hlp ends in a backslash and that of present.hlp does not. The file path
  // expected below has one separator before the name, so the trailing backslash must not be
  // doubled when folder and value name are joined.
  machine.Write("registry/10-help.reg",
                HelpReg("\"present.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n\"missing.hlp\"=\"C:\\\\Windows\\\\Help\\\\\"\r\n"));
  JsonValue json = RunJson({"scan", "--json", "--no-progress", "--category", "5", "--machine", machine.Path()}, 1);
  EXPECT_EQ(json["activation"].text, "dll");
  EXPECT_EQ(json["roots"].size(), 10u);
  const JsonValue& problems = json["problems"];
  // This must be an ASSERT: the next line takes problems[0], and indexing goes through at(), which
  // throws on an empty list.
  ASSERT_EQ(problems.size(), 1u);
  const JsonValue& problem = problems[0];
  EXPECT_EQ(problem["category"].number, 5);
  EXPECT_EQ(problem["key"].text, kHelpKey);
  EXPECT_EQ(problem["value"].text, "missing.hlp");
  EXPECT_EQ(problem["file"].text, "C:\\Windows\\Help\\missing.hlp");
  EXPECT_FALSE(problem["name"].text.empty());
  EXPECT_NE(problem["description"].text.find("missing.hlp"), std::string::npos) << problem["description"].text;
  // The kind is compared because a missing member reads as a null value whose text is empty too;
  // only the kind tells an empty string from no member.
  EXPECT_EQ(problem["detail"].kind, JsonValue::Kind::String);
  // No copy of the file was searched for, so the deletion is the one solution.
  const JsonValue& solutions = problem["solutions"];
  ASSERT_EQ(solutions.size(), 1u);
  EXPECT_TRUE(solutions[0]["delete"].boolean);
  EXPECT_FALSE(solutions[0]["name"].text.empty());
}

TEST(HostEndToEnd, SearchOffersEveryCopyOnTheFixedDisksAsARepairWithItsPath) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  // The copy on disk is in capitals while the registry value is in small letters. The search must
  // match them regardless of case and report the path in the spelling found on disk.
  machine.Write("drives/C/Old/Help/MISSING.HLP", "");
  machine.Write("drives/C/Backup/missing.hlp", "");
  machine.Write("registry/10-help.reg", HelpReg("\"missing.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  JsonValue json =
      RunJson({"scan", "--json", "--no-progress", "--search", "--category", "5", "--machine", machine.Path()}, 1);
  ASSERT_EQ(json["problems"].size(), 1u);
  const JsonValue& solutions = json["problems"][0]["solutions"];
  std::vector<std::string> paths;
  for (const JsonValue& solution : solutions.items) {
    // The deletion has a null path and is passed over here, so paths holds the repairs alone.
    if (!solution["path"].IsNull()) {
      paths.push_back(solution["path"].text);
      EXPECT_EQ(solution["version"].text, "N/A");  // empty files have no version resource
      EXPECT_NE(solution["name"].text.find(solution["path"].text), std::string::npos) << solution["name"].text;
    }
  }
  // Sorting makes the comparison independent of the order in which the search meets the copies.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Backup\\missing.hlp", "C:\\Old\\Help\\MISSING.HLP"}));
  // Two copies and the deletion make three solutions, with the deletion last at index 2.
  ASSERT_EQ(solutions.size(), 3u);
  EXPECT_TRUE(solutions[2]["delete"].boolean);

  // Without --search the property keeps the disks unsearched.
  JsonValue plain = RunJson({"scan", "--json", "--no-progress", "--category", "5", "--machine", machine.Path()}, 1);
  // The copies are still on the drive, yet only one solution comes back, so the difference is due
  // to the switch and not to the directory.
  EXPECT_EQ(plain["problems"][0]["solutions"].size(), 1u);
}

TEST(HostEndToEnd, ReportForPeopleGroupsByRootAndCounts) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  // Neither --json nor --no-progress is given, so this run covers the text report and the choice
  // to stay silent on a stderr that is captured.
  HostRun run = RunHost(kHost, {"scan", "--category", "5", "--machine", machine.Path()});
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  EXPECT_NE(run.out.find(kHelpKey), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("value:       gone.hlp"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("file:        C:\\Windows\\Help\\gone.hlp"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("#1  value:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 problem found"), std::string::npos) << run.out;
  // stderr is no terminal here: no progress display.
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST(HostEndToEnd, DemoMachineIsTheDefaultAndShowsItsBrokenHelpFiles) {
  // No --machine is passed, so the host has to find the demo machine by itself.
  JsonValue json = RunJson({"scan", "--json", "--no-progress"}, 1);
  std::vector<std::string> helpValues;
  for (const JsonValue& problem : json["problems"].items) {
    int category = static_cast<int>(problem["category"].number);
    // The accepted category numbers run from 0 to 10 with a gap at 4.
    EXPECT_TRUE(category >= 0 && category <= 10 && category != 4) << category;
    if (category == 5) helpValues.push_back(problem["value"].text);
  }
  std::sort(helpValues.begin(), helpValues.end());
  EXPECT_EQ(helpValues, (std::vector<std::string>{"lumen.chm", "tgcad.hlp"}));
}

TEST(HostEndToEnd, AllDrivesChecksTheEntriesOnOtherDrives) {
  MachineDirectory machine;
  // The extra text adds D as a CD drive to the standard ini. One of the two entries has its file
  // on D and the other has not, so a scan that looks at D must tell them apart.
  machine.WriteStandardIni("[drives]\nD = cdrom\n");
  machine.Write("drives/D/HELP/present.hlp", "");
  machine.Write("registry/10-help.reg",
                HelpReg("\"disc.hlp\"=\"D:\\\\HELP\"\r\n\"present.hlp\"=\"D:\\\\HELP\"\r\n"));
  // A CD is no fixed disk: its entries are left alone unless every drive is asked for.
  JsonValue fixedOnly = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 0);
  EXPECT_EQ(fixedOnly["problems"].size(), 0u);
  // Same directory, now with every drive: disc.hlp is reported and present.hlp is not, which shows
  // that D is really looked up rather than all its entries being flagged.
  JsonValue all = RunJson({"scan", "--json", "--all-drives", "--category", "5", "--machine", machine.Path()}, 1);
  ASSERT_EQ(all["problems"].size(), 1u);
  EXPECT_EQ(all["problems"][0]["file"].text, "D:\\HELP\\disc.hlp");
}

TEST(HostEndToEnd, NonAsciiNamesTravelFromTheRegFileToTheJson) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  // UTF-8 .reg: a Latin letter, a CJK character and one beyond the basic plane.
  const std::string name = "Hilfe-\xC3\xBC\xE6\x96\x87\xF0\x9F\x93\x98.hlp";
  // The name goes into the .reg file as raw UTF-8 with characters of two, three and four bytes.
  // The comparisons below are byte for byte, so a loss in any conversion on the way shows up, in
  // the value name as well as in the file path built from it.
  machine.Write("registry/10-help.reg", HelpReg("\"" + name + "\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  JsonValue json = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 1);
  ASSERT_EQ(json["problems"].size(), 1u);
  EXPECT_EQ(json["problems"][0]["value"].text, name);
  EXPECT_EQ(json["problems"][0]["file"].text, "C:\\Windows\\Help\\" + name);
}

}  // namespace
}  // namespace hv::test
