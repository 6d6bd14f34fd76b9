// Offline installations through the host: every machine of the end-to-end tests and the demo,
// written as a Windows system drive with hive files, must scan exactly as the machine itself;
// and the installation's own errors reach the user as input errors.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include <hvplatform/machine.h>
#include <hvplatform/win32.h>

#include "host/end_to_end_support.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// Runs the image writer and then the host as separate processes, and compares what the host says
// of an installation with what it says of the machine it came from. MakeImage supplies the
// arguments that name an installation, and the tests append them to their scan, fix and restore
// commands. RegistryOfImage and ImageHasKey work differently: they open the installation inside
// the test process, look at its registry and reset the machine afterwards, so that nothing loaded
// stays behind for the next step.
const std::string kMakeImage = HV_MAKE_IMAGE_PATH;
const std::string kSource = HV_SOURCE_DIR;

// Writes `machine` as an installation below `out`; answers the host arguments that scan it.
std::vector<std::string> MakeImage(const std::string& machine, const std::string& out) {
  // A failure is recorded but does not stop the function, since the ASSERT macros cannot be used
  // where a value is returned.
  HostRun run = RunHost(kMakeImage, {machine, out});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  // The folder stays at index 1, which the fix and restore test relies on to find the installation
  // again.
  std::vector<std::string> args{"--image", out};
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("--drive ", 0) == 0) {
      args.push_back("--drive");
      // The 8 is the length of "--drive " with its space, so "--drive D=/data" becomes the two
      // arguments --drive and D=/data.
      args.push_back(line.substr(8));
    }
  }
  return args;
}

// A machine that describes running processes (the console user and the shell): an installation
// on disk has none, so it cannot scan the same.
bool DescribesProcesses(const fs::path& machine) {
  // A machine without a readable machine.ini yields no lines and counts as describing no
  // processes.
  std::ifstream ini(machine / "machine.ini");
  for (std::string line; std::getline(ini, line);) {
    // The cast is needed because tolower is undefined for negative values, which bytes above 127
    // would be where char is signed.
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.rfind("[processes]", 0) == 0) return true;
  }
  return false;
}

TEST(OfflineImageEndToEnd, AnInstallationScansAsTheSameMachineDirectory) {
  std::vector<std::string> machines{kSource + "/samples/demo"};
  for (const fs::directory_entry& entry : fs::directory_iterator(kSource + "/tests/e2e/machines"))
    if (fs::exists(entry.path() / "registry") && !DescribesProcesses(entry.path()))
      machines.push_back(entry.path().string());
  MachineDirectory work;
  int n = 0;
  for (const std::string& machine : machines) {
    SCOPED_TRACE(machine);
    // The counter gives each machine a folder of its own, so files of one image cannot turn up in
    // the scan of another.
    std::vector<std::string> image = MakeImage(machine, work.Path() + "/image" + std::to_string(n++));
    // These options must match those of the machine's scan below, since the two outputs are
    // compared as whole texts.
    std::vector<std::string> scanImage{"scan", "--json", "--no-progress", "--all-drives"};
    scanImage.insert(scanImage.end(), image.begin(), image.end());
    HostRun fromImage = RunHost(kHost, scanImage);
    HostRun fromMachine = RunHost(kHost, {"scan", "--json", "--no-progress", "--all-drives", "--machine", machine});
    // Exit codes 0 and 1 both come from a finished scan. Without this check two runs that failed
    // alike would pass as equal.
    ASSERT_TRUE(fromMachine.exitCode == 0 || fromMachine.exitCode == 1) << Describe(fromMachine);
    EXPECT_EQ(fromImage.exitCode, fromMachine.exitCode) << Describe(fromImage);
    EXPECT_EQ(fromImage.out, fromMachine.out);
  }
}

TEST(OfflineImageEndToEnd, InstallationErrorsAreInputErrors) {
  MachineDirectory machine;
  machine.WriteStandardIni();
  machine.Write("registry/10-help.reg", HelpReg("\"gone.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n"));
  const std::string image = machine.Path() + "/image";
  // The returned arguments are not used: each case below spells out its own command line.
  MakeImage(machine.Path(), image);
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // The cases cover a folder that is no system drive, an unknown profile, options that exclude or
  // require each other, and malformed values, such as D:/x without an equals sign. The last one
  // gives a readable file that is too small for a hive.
  const Case cases[] = {
      {{"scan", "--image", machine.Path() + "/registry"}, "not the root of a Windows system drive"},
      {{"scan", "--image", image, "--user", "Nobody"}, "--user Nobody: no such profile"},
      {{"scan", "--image", image, "--machine", machine.Path()}, "--machine and --image/--hive name two machines"},
      {{"scan", "--user", "User"}, "--user belongs to --image, which is not given"},
      {{"scan", "--drive", "D=/tmp"}, "--drive belongs to --image or --hive, neither of which is given"},
      {{"roots", "--drive", "D:/x"}, "--drive takes LETTER=DIRECTORY"},
      {{"scan", "--hive", "HKLM\\SOFTWARE"}, "--hive takes ROOT\\PATH=FILE"},
      {{"scan", "--hive", "HKLM\\SOFTWARE=" + machine.Path() + "/machine.ini"}, "too short to be a registry hive"},
  };
  for (const Case& c : cases) {
    // Every case has at least three arguments, which this index needs; a shorter one would read
    // past the end.
    SCOPED_TRACE(c.args[2]);
    EXPECT_NE(RunInputError(c.args).find(c.expected), std::string::npos);
  }
  // A hive mounted by itself is scanned as the registry it holds.
  const std::string software = image + "/Windows/System32/config/SOFTWARE";
  // Only SOFTWARE is mounted, and drive C is given by hand because a hive alone brings no files.
  // The scan is expected to end with 1, as it finds the missing help file.
  JsonValue json = RunJson(
      {"scan", "--json", "--no-progress", "--category", "5", "--hive", "HKLM\\SOFTWARE=" + software, "--drive", "C=" + image},
      1);
  ASSERT_EQ(json["problems"].size(), 1u);
  EXPECT_EQ(json["problems"][0]["value"].text, "gone.hlp");
}

// The registry a fresh open of the installation gives, as an export.
std::string RegistryOfImage(const std::string& image) {
  std::string error;
  std::vector<std::string> warnings;
  // Failures come back as text too, so the message appears in the comparison that the caller
  // makes.
  if (!hv::LoadImage({image, "", {}, {}}, error, warnings)) return "open failed: " + error;
  // Lies beside the image folder and not in it, so the dump does not become part of the
  // installation.
  const std::string file = image + ".dump.reg";
  if (!hv::ExportRegistry(file, error)) return "export failed: " + error;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  hv::ResetMachine();
  return text;
}

bool ImageHasKey(const std::string& image, const wchar_t* path) {
  std::string error;
  std::vector<std::string> warnings;
  if (!hv::LoadImage({image, "", {}, {}}, error, warnings)) return false;
  HKEY key = nullptr;
  // HKEY_CURRENT_USER is that of the loaded installation here, so the key is looked up in the
  // image's user hive. It is closed before the machine is reset.
  bool found = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (found) RegCloseKey(key);
  hv::ResetMachine();
  return found;
}

TEST(OfflineImageEndToEnd, FixThenRestoreAnInstallation) {
  MachineDirectory work;
  std::vector<std::string> image = MakeImage(kSource + "/samples/demo", work.Path() + "/image");
  const std::string root = image[1];
  // Taken before any command touches the image; this text is what the restore has to bring back.
  const std::string before = RegistryOfImage(root);
  const std::string undo = work.Path() + "/fix.undo.reg";

  std::vector<std::string> scan{"scan", "--json", "--no-progress"};
  scan.insert(scan.end(), image.begin(), image.end());
  const size_t found = RunJson(scan, 1)["problems"].size();
  // With no problems at the start, neither the changed registry nor the smaller count below could
  // be shown.
  ASSERT_GT(found, 0u);
  std::vector<std::string> fix{"fix", "--yes", "--json", "--no-progress", "--undo", undo};
  fix.insert(fix.end(), image.begin(), image.end());
  HostRun fixed = RunHost(kHost, fix);
  // Some problems may remain after the fix, so 1 is accepted along with 0.
  ASSERT_TRUE(fixed.exitCode == 0 || fixed.exitCode == 1) << Describe(fixed);
  const std::string after = RegistryOfImage(root);
  EXPECT_NE(after, before);
  // Run without a fixed exit code, because the rescan ends with 0 or 1 depending on whether
  // problems remain.
  HostRun again = RunHost(kHost, scan);
  JsonValue rescan;
  std::string parseError;
  ASSERT_TRUE(ParseJson(again.out, rescan, parseError)) << parseError << Describe(again);
  EXPECT_LT(rescan["problems"].size(), found);
  // What the scans create for themselves (the settings key) never reaches the user's hive.
  EXPECT_FALSE(ImageHasKey(root, L"Software\\Corvane\\Halcyon\\Upkeep\\KeyAudit"));
  // Either backup will do, as it depends on the problems found which hive the fix has to change.
  EXPECT_TRUE(fs::exists(root + "/Users/User/NTUSER.DAT.hivora-backup") ||
              fs::exists(root + "/Windows/System32/config/SOFTWARE.hivora-backup"));

  std::vector<std::string> restore{"restore", undo};
  restore.insert(restore.end(), image.begin(), image.end());
  HostRun restored = RunHost(kHost, restore);
  EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
  // The exports must be equal character for character, so a value restored with another type or
  // left behind fails the test.
  EXPECT_EQ(RegistryOfImage(root), before);
}

}  // namespace
}  // namespace hv::test
