// hivora: the command-line host of the registry scanner component.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <hvplatform/machine.h>
#include <hvplatform/text.h>

#include "machine_checks.h"
#endif

#include "command_line.h"
#include "component_loader.h"
#include "console.h"
#include "exclusions.h"
#include "fix_command.h"
#include "interrupt_watch.h"
#include "json_writer.h"
#include "progress_display.h"
#include "report.h"
#include "report_output.h"
#include "scan_session.h"

namespace hivora::host {
namespace {

// Exit status 1 is a result, not a failure: the scan ran and found something. Failures start at 2,
// and an interrupted scan ends with kExitInterrupted instead.
constexpr int kExitNothingFound = 0;
constexpr int kExitProblemsFound = 1;
constexpr int kExitInputError = 2;
constexpr int kExitComponentFailed = 3;

// Hands the code back so that a caller can report and leave in one return statement. Unlike Tell,
// it prints under --quiet too.
int Fail(int code, const std::string& message) {
  WriteBytes(stderr, "hivora: " + message + "\n");
  return code;
}

// A warning or note on stderr, unless --quiet.
void Tell(const HostOptions& options, const std::string& message) {
  if (!options.quiet) WriteBytes(stderr, "hivora: " + message + "\n");
}

#ifndef _WIN32
std::string DefaultMachineDirectory() {
  const std::string beside = ExecutableDirectory() + "/samples/demo";
  // An installed tree keeps the demo machine under share/.
  const std::string installed = ExecutableDirectory() + "/../share/hivora/samples/demo";
  std::string ignored;
  // The installed copy is taken only when the one beside the program fails the check and the
  // installed one passes. When both fail, the path beside the program is returned, and the check
  // in ChooseMachine then reports an error that names it.
  if (!CheckMachineDirectory(beside, true, ignored) && CheckMachineDirectory(installed, true, ignored)) return installed;
  return beside;
}
#endif

#ifndef _WIN32
// An offline Windows installation (or single hive files) as the machine.
bool ChooseOfflineInstallation(const HostOptions& options, std::string& error) {
  if (options.machineGiven) {
    error = "--machine and --image/--hive name two machines: give one of them";
    return false;
  }
  if (options.image.empty() && !options.user.empty()) {
    error = "--user belongs to --image, which is not given";
    return false;
  }
  // ChooseMachine also comes here for --user or --drive alone. A lone --user was answered just
  // above, which leaves --drive to complain about.
  if (!options.OfflineInstallation()) {
    error = "--drive belongs to --image or --hive, neither of which is given";
    return false;
  }
  hv::ImageOptions image;
  image.systemDrive = options.image;
  image.user = options.user;
  // The first character is the drive letter, the second a separator that is dropped, and the rest
  // the path. An entry shorter than two characters would make substr throw, so the parser has to
  // have refused it.
  for (const std::string& drive : options.drives) image.drives.emplace_back(drive[0], drive.substr(2));
  image.hives = options.hives;
  std::vector<std::string> warnings;
  if (!hv::LoadImage(image, error, warnings)) {
    // The right side is built before the assignment, so the reason that LoadImage left in error is
    // kept behind the prefix.
    error = "cannot open the installation: " + error;
    return false;
  }
  for (const std::string& warning : warnings) Tell(options, "warning: " + warning);
  return true;
}
#endif

// Linux: the machine is chosen before the component is loaded, so that the component's
// first look at the registry already sees it.
bool ChooseMachine(const HostOptions& options, std::string& directory, std::string& error) {
#ifdef _WIN32
  (void)directory;
  if (options.machineGiven || options.OfflineInstallation()) {
    // Names the option that was given: --machine first, then --hive when there is no image,
    // otherwise --image.
    error = std::string(options.machineGiven ? "--machine" : options.image.empty() ? "--hive" : "--image") +
            " is not available on Windows: hivora scans this computer's own registry";
    return false;
  }
  return true;
#else
  // On this path directory is left as the caller passed it, so callers must not take it for a
  // machine directory afterwards.
  if (options.OfflineInstallation() || !options.user.empty() || !options.drives.empty()) {
    return ChooseOfflineInstallation(options, error);
  }
  directory = options.machineGiven ? options.machine : DefaultMachineDirectory();
  // Only scan and fix insist on a registry/ folder with .reg files; the other commands that come
  // here accept a directory without one.
  if (!CheckMachineDirectory(directory, options.command == Command::Scan || options.command == Command::Fix, error)) {
    return false;
  }
  // Zeroed first, so that an empty text after a failed load means that no reason was given, and
  // "unknown fault" is shown.
  char message[2048] = {};
  if (HvLoadMachine(directory.c_str(), message, sizeof(message)) == 0) {
    error = "cannot load the machine '" + hv::EscapeForMessage(directory) + "': " + (message[0] != '\0' ? message : "unknown fault");
    return false;
  }
  return true;
#endif
}

// Entries on a drive the machine does not have are passed over as on any drive that is no
// fixed disk: say so once per drive instead of reporting them as clean.
void WarnAboutMissingDrives([[maybe_unused]] const HostOptions& options, [[maybe_unused]] const std::string& directory) {
#ifndef _WIN32
  // Tell would drop the lines anyway; leaving here also saves reading all the .reg files for
  // nothing.
  if (options.quiet) return;
  for (char letter : LettersWithoutDrive(DriveLettersNamedByRegistry(directory))) {
    Tell(options, std::string("warning: the registry names paths on drive ") + letter + ": but the machine has no drive " +
                      letter + " (no drives/" + letter + " folder, no [drives] entry); those entries are not checked");
  }
#endif
}

// Joins the numbers for a message: 3 and 7 give "3, 7", and an empty list gives an empty text.
std::string CategoryList(const std::vector<uint32_t>& categories) {
  std::string text;
  for (uint32_t category : categories) {
    if (!text.empty()) text += ", ";
    text += std::to_string(category);
  }
  return text;
}

bool UseColour() {
  if (!IsTerminal(stdout)) return false;
  const char* noColour = std::getenv("NO_COLOR");
  // NO_COLOR counts only when it holds something; set but empty, it leaves colour on.
  if (noColour != nullptr && noColour[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  // An unset TERM does not rule colour out, only the value "dumb" does.
  return term == nullptr || std::string(term) != "dumb";
}

// A component that cannot be started is no failure here: the reason becomes part of the version
// text and the exit status stays 0.
int RunVersion() {
  std::string text = std::string("hivora ") + HIVORA_VERSION + "\n";
#ifndef _WIN32
  hv::ResetMachine();  // the component needs a machine to start on; an empty one will do
#endif
  ComponentLoader loader;
  std::string error;
  {
    // Default options, so that nothing else from the command line affects which engine is asked.
    // The block releases the session before the text is printed, while the loader still lives.
    HostOptions options;
    ComRef<IVexRS> engine;
    if (loader.CreateEngine(options, engine, error)) {
      ScanSession session(std::move(engine));
      std::string version = session.ComponentVersion();
      text += "component " + (version.empty() ? std::string("(version not reported)") : version) + "\n";
    } else {
      text += "component: not available (" + error + ")\n";
    }
  }
  WriteBytes(stdout, text);
  return kExitNothingFound;
}

int RunExcludeCommand(const HostOptions& options) {
  std::string directory;
  std::string error;
  if (!ChooseMachine(options, directory, error)) return Fail(kExitInputError, error);
  ExcludeResult result = RunExclude(options, directory);
  if (result.exitCode != 0) return Fail(result.exitCode, result.error);
  ReportOutput out;
  out.Open("", error);
  out.Write(result.out);
  if (!out.Finish(error)) return Fail(kExitInputError, error);
  // Comes after Finish has succeeded, so that a note about the outcome never follows output that
  // could not be written.
  if (!result.note.empty()) Tell(options, result.note);
  return kExitNothingFound;
}

// Runs both scan and roots, which share every step up to the loaded root list. The order of the
// locals matters: output, apartment, loader, then engine and session in an inner block, so that
// they are torn down in reverse and the engine goes before the loader and the apartment it depends
// on.
int RunScanOrRoots(const HostOptions& options) {
  std::string directory;
  std::string error;
  if (!ChooseMachine(options, directory, error)) return Fail(kExitInputError, error);
  ReportOutput output;
  // Opened before the component is loaded, so that a report path that cannot be written fails at
  // once and not after a long scan.
  if (!output.Open(options.outputFile, error)) return Fail(kExitInputError, error);
  const bool scan = options.command == Command::Scan;
  // An offline installation has no machine directory, hence no .reg files to search for drive
  // letters.
  if (scan && !options.OfflineInstallation()) WarnAboutMissingDrives(options, directory);

  ApartmentScope apartment(options.apartment);
  if (!apartment.Ok()) {
    return Fail(kExitComponentFailed, "CoInitializeEx failed: " + HresultText(static_cast<HRESULT>(apartment.Result())));
  }
  ComponentLoader loader;
  // Progress is drawn on stderr, so it still shows when the report on stdout goes to a file or a
  // pipe.
  const bool showProgress = scan && !options.noProgress && !options.quiet && IsTerminal(stderr);
  ProgressDisplay display(showProgress, TerminalColumns(stderr), [](std::string_view bytes) { WriteBytes(stderr, bytes); });
  // Holds output by reference; output is declared earlier and so outlives each use of the sink.
  const TextSink sink = [&output](std::string_view bytes) { output.Write(bytes); };
  int code = kExitNothingFound;
  bool interrupted = false;
  {
    ComRef<IVexRS> engine;
    if (!loader.CreateEngine(options, engine, error)) return Fail(kExitComponentFailed, error);
    ScanSession session(std::move(engine));
    if (!session.LoadRoots(error)) return Fail(kExitComponentFailed, error);
    // The choice can be checked only against the roots just loaded, yet a refusal is the user's
    // mistake: exit status 2, not 3.
    if (!session.SelectCategories(options.categories, error)) return Fail(kExitInputError, error);

    if (!scan) {
      output.Write(options.json ? RootsJson(session.Roots(), loader.ActivationName()) : RootsText(session.Roots()));
    } else {
      // Asked before the scan starts, so that the user learns of the gap at the beginning and not
      // from the finished report.
      std::vector<uint32_t> unchecked = UncheckedCategories(session.Roots());
      if (!unchecked.empty()) {
        Tell(options, std::string(unchecked.size() == 1 ? "note: category " : "note: categories ") +
                          CategoryList(unchecked) + (unchecked.size() == 1 ? " has" : " have") +
                          " no scanner in this build and " + (unchecked.size() == 1 ? "is" : "are") +
                          " not checked (the report shows '-', not 0)");
      }
      {
        // The watch covers the run alone. Its callback uses session, and its destructor joins the
        // watcher thread, so no Interrupt call can arrive once this block is left; while the
        // report is written, Ctrl-C has its default effect again.
        InterruptWatch watch([&session] { session.Interrupt(); }, showProgress);
        DWORD scanOptions = options.allDrives ? kScanOptionAllDrives : 0;
        DWORD classScanFlags = options.emptyClasses ? kScanFlagEmptyClassCheck : 0;
        // Settings for the search have to be in place before Run starts it.
        session.SearchDisks(options.search);
        if (!session.Run(scanOptions, &display, error, classScanFlags)) {
          // Wipes the progress line first, so that the error message does not land on the end of
          // it.
          display.Clear();
          return Fail(kExitComponentFailed, error);
        }
      }
      // Read after the watcher thread has been joined, so an interrupt in the last moments of the
      // run is still seen and the report is marked incomplete.
      interrupted = session.Interrupted();
      ScanSummary summary;
      summary.complete = !interrupted;
      size_t found = 0;
      if (options.json) {
        found = WriteScanJson(session, loader.ActivationName(), summary, sink);
      } else {
        TextStyle style;
        // With an output file the report does not go to stdout, even if stdout is a terminal, so
        // neither its width nor its colour may shape the text.
        const bool toTerminal = options.outputFile.empty() && IsTerminal(stdout);
        style.columns = toTerminal ? static_cast<size_t>(TerminalColumns(stdout)) : 0;
        style.colour = options.outputFile.empty() && UseColour();
        found = WriteScanText(session, style, summary, sink);
      }
      code = found == 0 ? kExitNothingFound : kExitProblemsFound;
    }
  }  // every reference the component handed out is released here, before it is unloaded
  // Checked before the interrupt: a report that could not be written gives status 2 even when the
  // scan was cut short.
  if (!output.Finish(error)) return Fail(kExitInputError, error);
  if (interrupted) {
    Tell(options, "the scan was interrupted: the report holds what was found until then");
    // Takes the place of code, so an interrupted scan gives 130 whether or not it found anything.
    return kExitInterrupted;
  }
  return code;
}

// fix: the scan of the chosen categories, then the choices and the journaled changes.
int RunFixCommand(const HostOptions& options) {
  FixTarget target;
  std::string error;
  if (!ChooseMachine(options, target.machineDirectory, error)) return Fail(kExitInputError, error);
  target.offlineInstallation = options.OfflineInstallation();
  ApartmentScope apartment(options.apartment);
  if (!apartment.Ok()) {
    return Fail(kExitComponentFailed, "CoInitializeEx failed: " + HresultText(static_cast<HRESULT>(apartment.Result())));
  }
  ComponentLoader loader;
  const bool showProgress = !options.noProgress && !options.quiet && IsTerminal(stderr);
  ProgressDisplay display(showProgress, TerminalColumns(stderr), [](std::string_view bytes) { WriteBytes(stderr, bytes); });
  // Text and code live outside the block, so that they can be reported after the engine has been
  // released.
  std::string output;
  int code = kFixDone;
  {
    ComRef<IVexRS> engine;
    if (!loader.CreateEngine(options, engine, error)) return Fail(kExitComponentFailed, error);
    ScanSession session(std::move(engine));
    if (!session.LoadRoots(error)) return Fail(kExitComponentFailed, error);
    if (!session.SelectCategories(options.categories, error)) return Fail(kExitInputError, error);
    session.SearchDisks(options.search);
    // The same switches as for scan, so that fix works on the findings a scan with these options
    // would list.
    DWORD scanOptions = options.allDrives ? kScanOptionAllDrives : 0;
    DWORD classScanFlags = options.emptyClasses ? kScanFlagEmptyClassCheck : 0;
    if (!session.Run(scanOptions, &display, error, classScanFlags)) {
      display.Clear();
      return Fail(kExitComponentFailed, error);
    }
    code = RunFix(options, target, session, output, error);
  }  // every reference the component handed out is released here, before it is unloaded
  // Printed before the error is looked at, so that what RunFix has reported so far is shown even
  // when it failed later.
  WriteBytes(stdout, output);
  // The message decides, not the code: a status other than 0 with an empty error is passed on
  // without a line on stderr.
  if (!error.empty()) return Fail(code, error);
  return code;
}

int RunRestoreCommand(const HostOptions& options) {
  FixTarget target;
  std::string error;
  // --list needs no machine, so the list can be had even when the machine directory is missing or
  // broken.
  if (!options.list && !ChooseMachine(options, target.machineDirectory, error)) return Fail(kExitInputError, error);
  target.offlineInstallation = options.OfflineInstallation();
  if (options.list && !options.arguments.empty()) return Fail(kExitInputError, "restore takes an undo file or --list, not both");
  std::string output;
  int code = RunRestore(options, target, output, error);
  WriteBytes(stdout, output);
  if (!error.empty()) return Fail(code, error);
  return code;
}

int RunHost(const std::vector<std::string>& args) {
  // Declared first so that it outlives everything printed below, error messages included.
  ConsoleOutputScope console;
  HostOptions options;
  std::string error;
  if (!ParseCommandLine(args, options, error)) {
    return Fail(kExitInputError, error + "\nrun 'hivora --help' for the usage");
  }
  switch (options.command) {
    case Command::Help: {
      ReportOutput out;
      out.Open("", error);
      out.Write(options.helpTopic.empty() ? UsageText() : CommandHelpText(options.helpTopic));
      if (!out.Finish(error)) return Fail(kExitInputError, error);
      return kExitNothingFound;
    }
    case Command::Version: return RunVersion();
    case Command::Exclude: return RunExcludeCommand(options);
    case Command::Fix: return RunFixCommand(options);
    case Command::Restore: return RunRestoreCommand(options);
    case Command::Scan:
    case Command::Roots: return RunScanOrRoots(options);
  }
  // Each case above returns; this is left for a value that none of them names.
  return kExitInputError;
}

}  // namespace
}  // namespace hivora::host

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name, and converts to UTF-8 so that the parser sees one
  // encoding on both platforms.
  for (int i = 1; i < argc; ++i) args.push_back(hivora::host::WideToUtf8(argv[i]));
  return hivora::host::RunHost(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return hivora::host::RunHost(args);
}
#endif
