// hivora fix and hivora restore, run as a user runs them on machine directories: the registry
// files written back, the undo file, and the refusals that must change nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <hvplatform/machine.h>

#include "end_to_end_support.h"
#include "support/unprivileged.h"

namespace hv::test {
namespace {

// The registry a fresh load of the machine directory gives, as an export.
std::string RegistryOf(const std::string& machine) {
  // The machine is loaded into this test process, not through the host, so the comparison does not
  // rest on the host's own output. A failure comes back as text and shows up in the failed
  // comparison.
  std::string error;
  if (!hv::LoadMachine(machine, error)) return "load failed: " + error;
  // The dump lies beside the machine directory, not in it, so it never becomes part of the
  // directory being tested.
  std::string file = machine + ".dump.reg";
  if (!hv::ExportRegistry(file, error)) return "export failed: " + error;
  std::string text = ReadFile(file);
  std::remove(file.c_str());
  // The loaded machine is state of the whole process; it is dropped here so that the next call
  // reads the files again.
  hv::ResetMachine();
  return text;
}

// Every file of the directory with its contents: what "nothing changed" compares.
std::string Snapshot(const std::string& directory) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    // The path goes in as well as the contents, so an added or removed file shows even when it is
    // empty, and so does a new directory.
    all += entry.path().string() + "\n";
    if (entry.is_regular_file()) all += ReadFile(entry.path().string());
  }
  return all;
}

// Fills the directory with one sound entry, present.hlp, among others that are not. The values
// differ in type (plain string, expandable string, dword), so a restore that gave back only texts
// would not reproduce the export. The tests rely on at least two problems being found here.
void WriteHelpMachine(MachineDirectory& machine) {
  machine.WriteStandardIni();
  machine.Write("drives/C/Windows/Help/present.hlp", "");
  machine.Write("registry/10-help.reg",
                HelpReg("\"gone.hlp\"=\"C:\\\\Old\"\r\n\"present.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"
                        "\"lost.chm\"=hex(2):43,00,3a,00,5c,00,4f,00,00,00\r\n\"last\"=dword:00000005\r\n"));
}

// Walks one undo file through its whole life: the fix writes it, a refused restore and a dry run
// leave the machine as the fix left it, and the real restore brings back the first export. The
// steps build on each other, so their order matters.
TEST(HostFix, DeletionsThenRestoreGiveBackTheRegistryExactly) {
  MachineDirectory machine;
  WriteHelpMachine(machine);
  std::string before = RegistryOf(machine.Path());
  // The path climbs out of the machine directory again: for /tmp/m it is /tmp/m/../m.undo.reg,
  // that is /tmp/m.undo.reg. Snapshot therefore does not see the undo file, and the directory's
  // destructor does not remove it, which is why the test deletes it at the end.
  std::string undo = machine.Path() + "/../" + std::filesystem::path(machine.Path()).filename().string() + ".undo.reg";

  // The last argument is the exit code expected: 1 when a scan finds problems, 0 when it finds
  // none.
  size_t found = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 1)["problems"].size();
  ASSERT_GE(found, 2u);
  JsonValue fixed = RunJson({"fix", "--yes", "--json", "--category", "5", "--undo", undo, "--machine", machine.Path()}, 0);
  EXPECT_EQ(fixed["fixed"].number, static_cast<double>(found));
  EXPECT_EQ(fixed["failed"].number, 0);
  ASSERT_EQ(fixed["fixes"].size(), found);
  EXPECT_EQ(fixed["fixes"][0]["outcome"].text, "fixed");
  EXPECT_EQ(fixed["fixes"][0]["reports"].size(), 1u);
  std::string after = RegistryOf(machine.Path());
  // Without this check, a fix that changed nothing would also pass the final comparison with the
  // first export.
  EXPECT_NE(after, before);
  JsonValue rescan = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 0);
  EXPECT_EQ(rescan["problems"].size(), 0u);

  // A machine directory the user cannot write: the restore is refused before it changes anything.
  std::string snapshot = Snapshot(machine.Path());
  ASSERT_EQ(chmod(machine.Path().c_str(), 0555), 0);
  // File modes do not hold back root, so the host runs without privileges, and the probe first
  // makes sure the directory really refuses new files. Exit code and error text travel back in one
  // string, which is checked outside.
  std::string verdict = RunUnprivileged([&] {
    if (CanCreateFileIn(machine.Path())) return std::string("the machine directory is still writable");
    HostRun run = RunHost(kHost, {"restore", undo, "--machine", machine.Path()});
    return "exit " + std::to_string(run.exitCode) + "\n" + run.err;
  });
  // The mode is put back before anything is checked, because the real restore further down and the
  // removal of the directory both need to write here.
  chmod(machine.Path().c_str(), 0755);
  // rfind with position 0 matches only at the start, so the verdict must begin with "exit 2"; the
  // probe's own message fails here and is printed.
  EXPECT_EQ(verdict.rfind("exit 2\n", 0), 0u) << verdict;
  EXPECT_NE(verdict.find("nothing was changed"), std::string::npos) << verdict;
  EXPECT_EQ(Snapshot(machine.Path()), snapshot);

  HostRun dry = RunHost(kHost, {"restore", undo, "--dry-run", "--machine", machine.Path()});
  EXPECT_EQ(dry.exitCode, 0) << Describe(dry);
  // The dry run must succeed and still leave the registry as the fix left it, not as it was
  // before.
  EXPECT_EQ(RegistryOf(machine.Path()), after);

  HostRun restored = RunHost(kHost, {"restore", undo, "--machine", machine.Path()});
  EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
  EXPECT_EQ(RegistryOf(machine.Path()), before);
  std::remove(undo.c_str());
}

TEST(HostFix, PickChoosesTheSolutionOfTheNumberedProblem) {
  MachineDirectory machine;
  WriteHelpMachine(machine);
  std::string undo = machine.Path() + ".undo.reg";
  JsonValue scan = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 1);
  size_t found = scan["problems"].size();
  ASSERT_GE(found, 2u);
  // Problem numbers start at 1 while the JSON array starts at 0, so "2=1" picks the first solution
  // of problems[1].
  std::string pickedValue = scan["problems"][1]["value"].text;
  // No --yes is given: a pick is enough to go ahead without a question, whereas a fix with neither
  // is refused in RefusalsChangeNothing.
  JsonValue fixed =
      RunJson({"fix", "--pick", "2=1", "--json", "--category", "5", "--undo", undo, "--machine", machine.Path()}, 0);
  EXPECT_EQ(fixed["fixed"].number, 1);
  JsonValue rescan = RunJson({"scan", "--json", "--category", "5", "--machine", machine.Path()}, 1);
  ASSERT_EQ(rescan["problems"].size(), found - 1);
  // The count alone would also fit if the wrong problem had been fixed, so the picked value must
  // be missing from what remains.
  for (size_t i = 0; i < found - 1; ++i) EXPECT_NE(rescan["problems"][i]["value"].text, pickedValue);
  std::remove(undo.c_str());
}

TEST(HostFix, RefusalsChangeNothing) {
  MachineDirectory machine;
  WriteHelpMachine(machine);
  std::string snapshot = Snapshot(machine.Path());
  std::string undo = machine.Path() + ".undo.reg";
  // Each case must fail for its own reason: 9 exceeds the number of problems, 7 exceeds the single
  // solution of problem 1, and the last undo path runs through 10-help.reg, a regular file, so
  // nothing can be created below it whatever the user's rights.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"malformed pick", {"--pick", "1=x"}, "--pick takes ID=N"},
      {"pick from zero", {"--pick", "0=1"}, "--pick takes ID=N"},
      {"pick of no problem", {"--pick", "9=1"}, "no problem #9"},
      {"pick of no solution", {"--pick", "1=7"}, "has 1 solutions"},
      {"no terminal and no --yes", {}, "needs a terminal"},
      {"unwritable undo file", {"--yes", "--undo", machine.Path() + "/registry/10-help.reg/undo.reg"},
       "cannot create the undo file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"fix", "--machine", machine.Path(), "--category", "5"};
    // Cases without an undo path of their own get the shared one, so the check below that no undo
    // file exists covers them too.
    if (std::find(c.args.begin(), c.args.end(), "--undo") == c.args.end()) args.insert(args.end(), {"--undo", undo});
    args.insert(args.end(), c.args.begin(), c.args.end());
    // RunHost connects standard input to /dev/null, which is what makes the case without --yes
    // fail for want of a terminal.
    HostRun run = RunHost(kHost, args);
    EXPECT_EQ(run.exitCode, 2) << Describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
    EXPECT_EQ(Snapshot(machine.Path()), snapshot);
    // The refusal must come before the undo file is created, or an empty one would be left behind.
    EXPECT_FALSE(std::filesystem::exists(undo));
  }

  // A machine directory the user cannot write: refused before the first change.
  ASSERT_EQ(chmod(machine.Path().c_str(), 0555), 0);
  std::string verdict = RunUnprivileged([&] {
    if (CanCreateFileIn(machine.Path())) return std::string("the machine directory is still writable");
    HostRun run = RunHost(kHost, {"fix", "--yes", "--undo", undo, "--machine", machine.Path(), "--category", "5"});
    return "exit " + std::to_string(run.exitCode) + "\n" + run.err;
  });
  chmod(machine.Path().c_str(), 0755);
  EXPECT_EQ(verdict.rfind("exit 2\n", 0), 0u) << verdict;
  EXPECT_NE(verdict.find("cannot be written"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("nothing was changed"), std::string::npos) << verdict;
  EXPECT_EQ(Snapshot(machine.Path()), snapshot);
  // The undo path lies beside the machine directory, so the directory's mode does not keep it from
  // being created; its absence shows that the host refused before it got that far.
  EXPECT_FALSE(std::filesystem::exists(undo));
}

TEST(HostFix, EveryCommandAnswersHelp) {
  for (const char* command : {"scan", "roots", "fix", "restore"}) {
    HostRun run = RunHost(kHost, {command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.out.find(std::string("hivora ") + command), std::string::npos) << Describe(run);
  }
  HostRun overview = RunHost(kHost, {"--help"});
  EXPECT_NE(overview.out.find("restore"), std::string::npos) << Describe(overview);
  // An undo file that does not exist ends with 2, the same code as the refusals above.
  HostRun bad = RunHost(kHost, {"restore", "/nonexistent/undo.reg"});
  EXPECT_EQ(bad.exitCode, 2) << Describe(bad);
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// Every system-area category of a real machine directory: each problem's deletion applied,
// the machine scanned clean afterwards, and the restore giving back its registry exactly.
TEST(HostFix, SystemAreasDeletedAndRestored) {
  MachineDirectory machine;
  // The fix writes into the machine directory, so the test works on a copy and the source tree
  // stays as it is.
  std::filesystem::copy(std::string(HV_SOURCE_DIR) + "/tests/e2e/machines/system-areas", machine.Path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  std::string before = RegistryOf(machine.Path());
  std::string undo = machine.Path() + ".undo.reg";
  std::vector<std::string> categories = {"--category", "2,3,6,7,8,9,10"};
  std::vector<std::string> scan = {"scan", "--json", "--no-progress", "--machine", machine.Path()};
  scan.insert(scan.end(), categories.begin(), categories.end());
  size_t found = RunJson(scan, 1)["problems"].size();
  ASSERT_GE(found, 10u);

  std::vector<std::string> fix = {"fix", "--yes", "--json", "--undo", undo, "--machine", machine.Path()};
  fix.insert(fix.end(), categories.begin(), categories.end());
  JsonValue fixed = RunJson(fix, 0);
  // One deletion can take away what another problem points to. Such a problem counts as already
  // removed rather than fixed, so only the sum of both must equal the number found.
  EXPECT_EQ(fixed["fixed"].number + fixed["already_removed"].number, static_cast<double>(found))
      << fixed["failed"].number;
  EXPECT_EQ(RunJson(scan, 0)["problems"].size(), 0u);

  HostRun restored = RunHost(kHost, {"restore", undo, "--machine", machine.Path()});
  EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
  EXPECT_EQ(RegistryOf(machine.Path()), before);
  // The same scan must find the same number of problems again, so the restore has brought back the
  // faulty entries as well as the sound ones.
  EXPECT_EQ(RunJson(scan, 1)["problems"].size(), found);
  std::remove(undo.c_str());
}

// The full registry name of a key in the export's UTF-16LE, as "[NAME]" heads its section.
std::string ExportedKeyHead(const std::string& name) {
  // Widens each character by a zero byte, which is right for ASCII names only: "[A]" becomes the
  // bytes 5B 00 41 00 5D 00. The closing bracket keeps a key from matching through its subkeys, so
  // a search for Northwind.Lone does not hit Northwind.Lone\shell.
  std::string head;
  for (char c : "[" + name + "]") head += std::string(1, c) + '\0';
  return head;
}

// The HKEY_CLASSES_ROOT categories of the machine of every kind of class entry, and the static
// drivers of the Windows 98 demo machine: every deletion applied (with the ProgIDs and
// extensions that follow a class, the class keys and shell keys left empty), the machine
// scanned clean, and the restore giving back every key, value, type, data and value order.
TEST(HostFix, ClassesAndDriversDeletedAndRestored) {
  struct Case {
    const char* machine;
    const char* categories;
    const char* extraReg;                // planted beside the machine's own files
    std::vector<const char*> goneAfter;  // keys only a dependent deletion or a clean-up removes
  } cases[] = {
      {"tests/e2e/machines/classes-root", "0,1",
       // A ProgID whose only verb names a missing program: its shell key is left empty.
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Northwind.Lone]\r\n@=\"Lone\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Northwind.Lone\\shell\\open\\command]\r\n"
       "@=\"C:\\\\Program Files\\\\Northwind\\\\nwlone.exe\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.nwlone]\r\n@=\"Northwind.Lone\"\r\n",
       {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Northwind.Broken",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.nwcls", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.nwbroken",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.nwbad",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6A1B0002-0000-4000-8000-000000000000}",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Northwind.Lone\\shell"}},
      {"samples/demo9x", "4", nullptr,
       {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\VxD\\BRIGHTSCAN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    MachineDirectory machine;
    std::filesystem::copy(std::string(HV_SOURCE_DIR) + "/" + c.machine, machine.Path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    if (c.extraReg) {
      // extraReg holds only sections, so the header that a .reg file must start with is added
      // here.
      machine.Write("registry/90-extra.reg", std::string("Windows Registry Editor Version 5.00\r\n\r\n") + c.extraReg);
    }
    std::string before = RegistryOf(machine.Path());
    // Each key must be there before the fix, or its absence afterwards would prove nothing.
    for (const char* key : c.goneAfter) ASSERT_NE(before.find(ExportedKeyHead(key)), std::string::npos) << key;
    std::string undo = machine.Path() + ".undo.reg";
    std::vector<std::string> scan = {"scan", "--json", "--no-progress", "--category", c.categories,
                                     "--machine", machine.Path()};
    size_t found = RunJson(scan, 1)["problems"].size();
    ASSERT_GT(found, 0u);

    JsonValue fixed = RunJson({"fix", "--yes", "--json", "--no-progress", "--category", c.categories, "--undo", undo,
                               "--machine", machine.Path()},
                              0);
    EXPECT_EQ(fixed["failed"].number, 0);
    EXPECT_EQ(fixed["fixed"].number + fixed["already_removed"].number, static_cast<double>(found));
    EXPECT_EQ(RunJson(scan, 0)["problems"].size(), 0u);
    std::string after = RegistryOf(machine.Path());
    // A key emptied of its values would still have its head in the export, so this demands that
    // the key itself is gone. For Northwind.Lone, removing the command of its only verb must take
    // the shell key along.
    for (const char* key : c.goneAfter) EXPECT_EQ(after.find(ExportedKeyHead(key)), std::string::npos) << key;

    HostRun restored = RunHost(kHost, {"restore", undo, "--machine", machine.Path()});
    EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
    EXPECT_EQ(RegistryOf(machine.Path()), before);
    EXPECT_EQ(RunJson(scan, 1)["problems"].size(), found);
    std::remove(undo.c_str());
  }
}

// A start-up entry repaired with the one copy the search finds, in a folder with a blank: the
// entry is quoted, keeps its arguments and scans clean; a font repair copies the file into the
// fonts folder, and the restore removes that copy again.
TEST(HostFix, RepairsWithTheFoundFileAndTheirRestore) {
  MachineDirectory machine;
  // The font values below are bare file names, so the machine has to say where its fonts folder
  // is.
  machine.WriteStandardIni("[folders]\nfonts = C:\\Windows\\Fonts\n");
  machine.Write("drives/C/Windows/Fonts/keep.ttf", "font");
  // The Run entry names this program in the folder Gone, which does not exist; this is the only
  // copy a search can find. Likewise hvfont.ttf exists only in Spare, while keep.ttf is already in
  // place and must not count as a problem.
  machine.Write("drives/C/Program Files/New Place/hvtool.exe", "MZ");
  machine.Write("drives/C/Spare/hvfont.ttf", "font");
  machine.Write("registry/10-run.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                "\"Tool\"=\"\\\"C:\\\\Program Files\\\\Gone\\\\hvtool.exe\\\" /min\"\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n"
                "\"HV Font (TrueType)\"=\"hvfont.ttf\"\r\n\"Keep (TrueType)\"=\"keep.ttf\"\r\n");
  std::string before = RegistryOf(machine.Path());
  std::string undo = machine.Path() + ".undo.reg";
  JsonValue fixed = RunJson({"fix", "--yes", "--repair", "--search", "--json", "--no-progress", "--category", "3,6",
                             "--undo", undo, "--machine", machine.Path()},
                            0);
  // One start-up entry and one font; a third would mean that the sound font entry had been
  // touched.
  EXPECT_EQ(fixed["fixed"].number, 2);
  JsonValue rescan = RunJson({"scan", "--json", "--category", "3,6", "--machine", machine.Path()}, 0);
  EXPECT_EQ(rescan["problems"].size(), 0u);
  std::string after = RegistryOf(machine.Path());
  // Written as the export escapes it. Once the .reg escapes are undone, the value reads
  // "C:\Program Files\New Place\hvtool.exe" /min, with the quotes around the path only and the
  // argument after them.
  std::string quoted = "\"\\\"C:\\\\Program Files\\\\New Place\\\\hvtool.exe\\\" /min\"";
  std::string wide;
  for (char c : quoted) wide += std::string(1, c) + '\0';
  EXPECT_NE(after.find(wide), std::string::npos) << "the repaired command line is quoted";
  EXPECT_TRUE(std::filesystem::exists(machine.Path() + "/drives/C/Windows/Fonts/hvfont.ttf"));

  HostRun restored = RunHost(kHost, {"restore", undo, "--machine", machine.Path()});
  EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
  EXPECT_EQ(RegistryOf(machine.Path()), before);
  // The registry comparison cannot see files, so the removal of the copied font is checked
  // separately.
  EXPECT_FALSE(std::filesystem::exists(machine.Path() + "/drives/C/Windows/Fonts/hvfont.ttf"));
  std::remove(undo.c_str());
}

}  // namespace
}  // namespace hv::test
