// The host's command line as a user meets it: help, versions, output that cannot be written,
// repeated options, warnings about machines that would otherwise read as clean, exclusions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Help that was asked for is a normal answer: it goes to stdout, leaves stderr empty and exits 0,
// whether it is asked as a command or as an option after one.
TEST(HostCommandLine, EveryCommandAnswersHelpWithExitZero) {
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"help"}, {"scan", "--help"}, {"roots", "-h"}, {"exclude", "--help"}, {"help", "exclude"},
      {"version", "--help"}};
  for (const auto& args : asks) {
    HostRun run = RunHost(kHost, args);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.out.find("usage: hivora"), std::string::npos) << Describe(run);
    EXPECT_TRUE(run.err.empty()) << Describe(run);
  }
  HostRun scanHelp = RunHost(kHost, {"scan", "--help"});
  EXPECT_NE(scanHelp.out.find("examples:"), std::string::npos);
  EXPECT_NE(scanHelp.out.find("--output FILE"), std::string::npos);
}

// Host and component are held to the same version macro. The newline in the searched text makes
// the version end there, so a longer version that merely starts the same does not match.
TEST(HostCommandLine, VersionNamesTheHostAndTheComponent) {
  HostRun run = RunHost(kHost, {"--version"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_NE(run.out.find(std::string("hivora ") + HIVORA_VERSION + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("component ") + HIVORA_VERSION + "\n"), std::string::npos) << run.out;
}

// Writing to /dev/full fails with "no space left" on Linux. The host's stdout must be that device
// itself, so the test forks and redirects by hand. It runs once for the JSON report and once for
// the text report.
TEST(HostCommandLine, AFullStdoutIsAnErrorWithAMessage) {
  for (const char* format : {"--json", "--no-progress"}) {
    pid_t child = fork();
    if (child == 0) {
      int full = open("/dev/full", O_WRONLY);
      // Named after the child's own process id. The parent gets the same number from fork and
      // builds the same name, so nothing has to be passed between them.
      int err = open((std::filesystem::temp_directory_path() / ("hivora-full-" + std::to_string(getpid()))).c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(full, 1);
      dup2(err, 2);
      execl(kHost.c_str(), kHost.c_str(), "scan", format, static_cast<char*>(nullptr));
      // Reached when the host could not be started. It leaves without the parent's exit handlers
      // running in the copy, and 127 then fails the check for exit status 2.
      _exit(127);
    }
    int status = 0;
    // The message file is complete once the child has ended, so the wait comes before the read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string errFile = (std::filesystem::temp_directory_path() / ("hivora-full-" + std::to_string(child))).string();
    std::string err = ReadFile(errFile);
    std::filesystem::remove(errFile);
    // The exit status has a meaning just for a process that ended by itself; one killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_NE(err.find("hivora: cannot write the report to stdout: No space left on device"), std::string::npos) << err;
  }
}

// Checks the file named by --output in three cases: a run that fails, a run that succeeds, and a
// folder that does not exist.
TEST(HostCommandLine, OutputFileIsReplacedOnlyByAWholeReport) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  const std::string file = machine.Path() + "/report.json";
  machine.Write("report.json", "old");
  // A run that fails leaves the old file as it was.
  HostRun failed = RunHost(kHost, {"scan", "--json", "-o", file, "--category", "4", "--machine", machine.Path()});
  // Category 4 is refused with exit 2, and the old content must still be there, so the file may
  // not be emptied before the report is ready.
  EXPECT_EQ(failed.exitCode, 2) << Describe(failed);
  EXPECT_EQ(ReadFile(file), "old");
  HostRun run = RunHost(kHost, {"scan", "--json", "--output", file, "--category", "5", "--machine", machine.Path()});
  // Exit 1 says that the scan worked and found a problem. The report goes to the file, so stdout
  // stays empty.
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  EXPECT_TRUE(run.out.empty());
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(ReadFile(file), json, error)) << error;
  EXPECT_EQ(json["problems"].size(), 1u);
  // Looks through the machine's folder, where the report lies as well, for a temporary file left
  // behind by either run.
  for (const auto& entry : std::filesystem::directory_iterator(machine.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  std::string err = RunInputError({"scan", "-o", "/nonexistent/dir/report.txt", "--machine", machine.Path()});
  EXPECT_NE(err.find("cannot write '/nonexistent/dir/report.txt'"), std::string::npos) << err;
}

// Two --category options add up instead of the last one winning. Only category 5 has an entry to
// find on this machine.
TEST(HostCommandLine, RepeatedCategoriesAreBothScannedAndUncheckedOnesAreNamed) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  HostRun run = RunHost(kHost, {"scan", "--json", "--category", "5", "--category", "6", "--machine", machine.Path()});
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, json, error)) << error << Describe(run);
  std::vector<int> selected;
  for (const JsonValue& root : json["roots"].items) {
    if (root["selected"].boolean) selected.push_back(static_cast<int>(root["category"].number));
  }
  EXPECT_EQ(selected, (std::vector<int>{5, 6}));
  EXPECT_EQ(json["counts"]["5"].number, 1);
  // Category 6's scanner is learnt from the component: until it has one, the category is
  // named as not checked and never counted as clean.
  bool sixHasScanner = json["roots"][5]["scanner"].boolean;
  // The position in roots is not the category number: category 6 is read at index 5. The three
  // checks go together: with a scanner there is a count, an empty unavailable list and no warning;
  // without one, no count, one unavailable category and a warning.
  EXPECT_EQ(json["counts"].Has("6"), sixHasScanner);
  EXPECT_EQ(json["unavailable"].size(), sixHasScanner ? 0u : 1u);
  EXPECT_EQ(run.err.find("category 6 has no scanner in this build") != std::string::npos, !sixHasScanner) << run.err;
  if (!sixHasScanner) {
    HostRun text = RunHost(kHost, {"scan", "-c", "5,6", "--machine", machine.Path()});
    // The text report puts a dash where the count would be, so an unchecked category cannot be
    // taken for one with 0 problems.
    EXPECT_NE(text.out.find("  category  6      -  "), std::string::npos) << text.out;
  }
  // roots --json marks what a --category run scans.
  JsonValue roots = RunJson({"roots", "--json", "-c", "6", "--machine", machine.Path()}, 0);
  EXPECT_TRUE(roots["roots"][5]["selected"].boolean);
  EXPECT_FALSE(roots["roots"][4]["selected"].boolean);
}

// An option that would do nothing is an input error instead of being ignored; RunInputError also
// checks for exit 2 and an empty stdout.
TEST(HostCommandLine, OptionsThatCannotTakeEffectAreRefused) {
  EXPECT_NE(RunInputError({"scan", "--activation", "com"}).find("--activation com is not available on Linux"),
            std::string::npos);
  EXPECT_NE(RunInputError({"scan", "--json", "--json"}).find("--json is given twice"), std::string::npos);
}

TEST(HostCommandLine, MachinesThatWouldReadAsCleanAreNot) {
  MachineDirectory empty;
  EXPECT_NE(RunInputError({"scan", "--machine", empty.Path()}).find("has no registry/ folder"), std::string::npos);
  MachineDirectory noFiles;
  // Puts a file into registry/ that is not a .reg file, so the folder exists and the run gets past
  // the first complaint to the second.
  noFiles.Write("registry/readme.txt", "");
  EXPECT_NE(RunInputError({"scan", "--machine", noFiles.Path()}).find("has no .reg file in registry/"), std::string::npos);

  // Entries on a drive the machine lacks: one warning per drive, however many entries.
  MachineDirectory machine;
  machine.WriteStandardIni("[drives]\nE = cdrom\n");
  machine.Write("registry/10-help.reg", HelpReg("\"a.hlp\"=\"D:\\\\Help\"\r\n\"b.hlp\"=\"d:\\\\Other\"\r\n"
                                                "\"c.hlp\"=\"E:\\\\Help\"\r\n\"d.hlp\"=\"C:\\\\Windows\"\r\n"));
  HostRun run = RunHost(kHost, {"scan", "--category", "5", "--machine", machine.Path()});
  // D: is named by two values, once as "D:" and once as "d:", and must give one warning. So drives
  // are compared without regard to case and reported per drive, not per entry.
  EXPECT_EQ(Occurrences(run.err, "warning: the registry names paths on drive D:"), 1u) << run.err;
  EXPECT_EQ(run.err.find("drive E:"), std::string::npos) << run.err;  // declared, without media
  EXPECT_EQ(run.err.find("drive C:"), std::string::npos) << run.err;
  // With -q the same machine gives nothing on stderr, the drive warning included.
  HostRun quiet = RunHost(kHost, {"scan", "-q", "--category", "5", "--machine", machine.Path()});
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;

  MachineDirectory safe;
  safe.WriteStandardIni();
  safe.Write("machine.ini", "[system]\nsafe_mode = network\n");
  HostRun safeRun = RunHost(kHost, {"scan", "--machine", safe.Path()});
  // Safe mode has an exit status of its own, apart from the 0, 1 and 2 that the other tests here
  // expect, so a script can tell it from a finished scan and from an input error.
  EXPECT_EQ(safeRun.exitCode, 3) << Describe(safeRun);
  EXPECT_NE(safeRun.err.find("the machine is started in safe mode with networking"), std::string::npos) << safeRun.err;
}

// Three values under one key must share a single heading and keep the order they have in the
// registry file, although the ids run by the engine's order.
TEST(HostCommandLine, ReportShowsEachKeyOnceWithItsProblemsInRegistryOrder) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"first.hlp\"=\"C:\\\\H\"\r\n\"second.hlp\"=\"C:\\\\H\"\r\n"
                                                "\"third.hlp\"=\"C:\\\\H\"\r\n"));
  HostRun run = RunHost(kHost, {"scan", "--category", "5", "--machine", machine.Path()});
  // The indent and the newline are part of the searched text, so the heading line is counted and
  // not a longer line that contains the key.
  EXPECT_EQ(Occurrences(run.out, std::string("  ") + kHelpKey + "\n"), 1u) << run.out;
  size_t first = run.out.find("value:       first.hlp");
  size_t second = run.out.find("value:       second.hlp");
  size_t third = run.out.find("value:       third.hlp");
  // Asserting the third is enough. npos is the largest size_t, so if first or second were missing,
  // it would stand on the left of one of the comparisons below and fail it.
  ASSERT_NE(third, std::string::npos) << run.out;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The ids are the JSON's: the engine hands out the newest problem first.
  JsonValue json = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 1);
  ASSERT_EQ(json["problems"].size(), 3u);
  // Ties each id to its value across the two formats. A problem with id 3 and value first.hlp must
  // stand in the text report as "#3  value:       first.hlp", so an id read in one report can be
  // used with the other.
  for (const JsonValue& problem : json["problems"].items) {
    std::string line = "#";
    line += std::to_string(static_cast<int>(problem["id"].number));
    line += "  value:       ";
    line += problem["value"].text;
    line += '\n';
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
}

// Goes through the whole life of an exclusion with a separate run of the host for each step, so
// what one step changes has to be stored in the machine's folder for the next to see it.
TEST(HostCommandLine, AnExclusionKeepsAnEntryOutUntilItIsRemoved) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"
                                                "\"other.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  const std::vector<std::string> scan = {"scan", "--json", "--category", "5", "--machine", machine.Path()};
  // The starting point: both entries are reported. Without it, the single problem after the
  // exclusion would prove nothing.
  EXPECT_EQ(RunJson(scan, 1)["problems"].size(), 2u);

  HostRun add = RunHost(kHost, {"exclude", "add", "C:\\Windows\\Help\\gone.hlp", "--machine", machine.Path()});
  EXPECT_EQ(add.exitCode, 0) << Describe(add);
  // Still exit 1, because other.hlp remains; the exclusion takes out the one file and not its
  // folder.
  JsonValue after = RunJson(scan, 1);
  ASSERT_EQ(after["problems"].size(), 1u);
  EXPECT_EQ(after["problems"][0]["value"].text, "other.hlp");
  // The list was created with the component's default before the entry went in.
  HostRun list = RunHost(kHost, {"exclude", "list", "--machine", machine.Path()});
  EXPECT_EQ(list.out, "%1\nC:\\Windows\\Help\\gone.hlp\n") << Describe(list);
  // Written back into the machine's registry set: a file of the changes follows the test's own.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(machine.Path() + "/registry")) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_GE(files.size(), 3u) << "00-base.reg, 10-help.reg and the changes";

  // The same path in another case counts as the same entry. Adding it again is no error: the host
  // exits 0 and says so on stderr.
  HostRun again = RunHost(kHost, {"exclude", "add", "c:\\windows\\help\\GONE.hlp", "--machine", machine.Path()});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.err.find("already in ExcludeList"), std::string::npos) << again.err;

  // Removing ignores case too, so the entry goes although it was added as
  // C:\Windows\Help\gone.hlp.
  HostRun remove = RunHost(kHost, {"exclude", "remove", "c:\\windows\\help\\gone.hlp", "--machine", machine.Path()});
  EXPECT_EQ(remove.exitCode, 0) << Describe(remove);
  // Both problems are back, and the list check after it shows that the default entry %1 was left
  // alone.
  EXPECT_EQ(RunJson(scan, 1)["problems"].size(), 2u);
  EXPECT_EQ(RunHost(kHost, {"exclude", "list", "--machine", machine.Path()}).out, "%1\n");
  EXPECT_NE(RunInputError({"exclude", "remove", "C:\\nothing", "--machine", machine.Path()}).find("is not in ExcludeList"),
            std::string::npos);

  // The other two lists: created with their defaults, entries of their own shape only.
  HostRun ext = RunHost(kHost, {"exclude", "add", "--extensions", ".xyz", "--machine", machine.Path()});
  EXPECT_EQ(ext.exitCode, 0) << Describe(ext);
  std::string extensions = RunHost(kHost, {"exclude", "list", "--extensions", "--machine", machine.Path()}).out;
  // Position 0 means that the list begins with .frg, so the defaults were written and .xyz joined
  // them instead of replacing them.
  EXPECT_EQ(extensions.find(".frg\n"), 0u) << extensions;
  EXPECT_NE(extensions.find(".xyz\n"), std::string::npos) << extensions;
  // The same letters without the leading dot are refused with exit 2, as is a class entry below
  // that is not a class id.
  EXPECT_NE(RunInputError({"exclude", "add", "--extensions", "xyz", "--machine", machine.Path()}).find("extension key"),
            std::string::npos);
  EXPECT_NE(RunInputError({"exclude", "add", "--classes", "nope", "--machine", machine.Path()}).find("class key"),
            std::string::npos);
  HostRun classes = RunHost(kHost, {"exclude", "list", "--classes", "--machine", machine.Path()});
  // The refused add above must not have created the class list. Listing it still prints the
  // defaults on stdout and puts the notice on stderr, so the output can be read as a list either
  // way.
  EXPECT_NE(classes.err.find("does not exist yet"), std::string::npos) << Describe(classes);
  EXPECT_NE(classes.out.find("{000C0A0A-0000-0000-C000-000000000046}\n"), std::string::npos);
}

}  // namespace
}  // namespace hv::test
