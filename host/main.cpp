// hivora: the command-line host of the registry scanner component.
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <hvplatform/machine.h>
#include <hvplatform/text.h>
#endif

#include "command_line.h"
#include "component_loader.h"
#include "console.h"
#include "json_writer.h"
#include "progress_display.h"
#include "report.h"
#include "scan_session.h"

namespace hivora::host {
namespace {

constexpr int kExitNothingFound = 0;
constexpr int kExitProblemsFound = 1;
constexpr int kExitInputError = 2;
constexpr int kExitComponentFailed = 3;

int Fail(int code, const std::string& message) {
  WriteBytes(stderr, "hivora: " + message + "\n");
  return code;
}

// Linux: the machine is chosen before the component is loaded, so that the component's
// first look at the registry already sees it.
bool ChooseMachine(const HostOptions& options, std::string& error) {
#ifdef _WIN32
  if (options.machineGiven) {
    error = "--machine is not available on Windows: hivora scans this computer's own registry";
    return false;
  }
  return true;
#else
  const std::string directory = options.machineGiven ? options.machine : ExecutableDirectory() + "/samples/demo";
  const std::string shown = hv::EscapeForMessage(directory);  // as typed, but never terminal controls
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) {
    error = "machine directory '" + shown + "' does not exist";
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "machine directory '" + shown + "' is not a directory";
    return false;
  }
  char message[2048] = {};
  if (HvLoadMachine(directory.c_str(), message, sizeof(message)) == 0) {
    error = "cannot load the machine '" + shown + "': " + (message[0] != '\0' ? message : "unknown fault");
    return false;
  }
  return true;
#endif
}

int RunHost(const std::vector<std::string>& args) {
  ConsoleOutputScope console;
  HostOptions options;
  std::string error;
  if (!ParseCommandLine(args, options, error)) {
    return Fail(kExitInputError, error + "\nrun 'hivora --help' for the usage");
  }
  if (options.command == Command::Help) {
    WriteBytes(stdout, UsageText());
    return kExitNothingFound;
  }
  if (!ChooseMachine(options, error)) return Fail(kExitInputError, error);

  ApartmentScope apartment(options.apartment);
  if (!apartment.Ok()) {
    return Fail(kExitComponentFailed, "CoInitializeEx failed: " + HresultText(static_cast<HRESULT>(apartment.Result())));
  }
  ComponentLoader loader;
  ProgressDisplay display(options.command == Command::Scan && !options.noProgress && IsTerminal(stderr),
                          TerminalColumns(stderr), [](std::string_view bytes) { WriteBytes(stderr, bytes); });
  std::string output;
  int code = kExitNothingFound;
  {
    ComRef<IVexRS> engine;
    if (!loader.CreateEngine(options, engine, error)) return Fail(kExitComponentFailed, error);
    ScanSession session(std::move(engine));
    if (!session.LoadRoots(error)) return Fail(kExitComponentFailed, error);

    if (options.command == Command::Roots) {
      output = options.json ? RootsJson(session.Roots(), loader.ActivationName()) : RootsText(session.Roots());
    } else {
      if (!session.CheckCategories(options.categories, error)) return Fail(kExitInputError, error);
      DWORD scanOptions = options.allDrives ? kScanOptionAllDrives : 0;
      if (!session.Run(options.categories, scanOptions, &display, error)) {
        display.Clear();
        return Fail(kExitComponentFailed, error);
      }
      ScanResult result = session.TakeResult();
      code = result.problems.empty() ? kExitNothingFound : kExitProblemsFound;
      size_t columns = IsTerminal(stdout) ? static_cast<size_t>(TerminalColumns(stdout)) : 0;
      output = options.json ? ScanJson(result, loader.ActivationName()) : ScanText(result, columns);
    }
  }  // every reference the component handed out is released here, before it is unloaded
  WriteBytes(stdout, output);
  return code;
}

}  // namespace
}  // namespace hivora::host

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(hivora::host::WideToUtf8(argv[i]));
  return hivora::host::RunHost(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return hivora::host::RunHost(args);
}
#endif
