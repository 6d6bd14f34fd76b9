// The command line of the hivora host: which command, on which machine, with which output.
//
// Commands and options are two tables (command_line.cpp). A new option is one row of
// kOptions (its name, the commands it belongs to, its help and the function that applies it
// to HostOptions); a new command is one row of kCommands plus its case in main.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hivora::host {

enum class Command { Scan, Roots, Exclude, Fix, Restore, Help, Version };
enum class Apartment { Multithreaded, SingleThreaded };
// Auto: the registered class when there is one, else the library beside the executable.
enum class Activation { Auto, Com, Dll };
// Which of the three exclusion lists `hivora exclude` works on.
enum class ExclusionList { Paths, Classes, Extensions };

struct HostOptions {
  Command command = Command::Help;
  // For Help: the command whose help is asked for (empty: the overview).
  std::string helpTopic;
  // Words after the command that are not options, in order (e.g. "add TEXT" for exclude).
  std::vector<std::string> arguments;
  std::string machine;  // empty: the default machine
  bool machineGiven = false;
  // An offline Windows installation instead of a machine directory (Linux): the root of its
  // system drive, the profile that is HKEY_CURRENT_USER, further drives ("D=PATH") and single
  // hive files ("ROOT\\PATH=FILE", also without --image).
  std::string image;
  std::string user;
  std::vector<std::string> drives;
  std::vector<std::string> hives;
  bool OfflineInstallation() const { return !image.empty() || !hives.empty(); }
  std::vector<uint32_t> categories;  // empty: every root; repeated --category adds up
  bool json = false;
  bool allDrives = false;
  bool emptyClasses = false;  // the category-0 scan also reports classes without any registration
  bool search = false;  // search the fixed disks for the missing files
  bool noProgress = false;
  bool quiet = false;
  std::string outputFile;  // empty: stdout
  Apartment apartment = Apartment::Multithreaded;
  Activation activation = Activation::Auto;
  bool activationGiven = false;
  ExclusionList exclusionList = ExclusionList::Paths;
  // fix
  bool yes = false;     // apply the deletions without asking
  bool repair = false;  // also a repair where exactly one found file exists
  std::vector<std::pair<uint32_t, uint32_t>> picks;  // problem id, solution number
  std::string undoFile;  // empty: a new file in the per-user undo folder
  // restore (the undo file is its one argument; none: the newest)
  bool list = false;
  bool dryRun = false;
};

// "ID=N" with both numbers from 1: the solution N of the problem numbered ID.
bool ParsePick(const std::string& text, std::pair<uint32_t, uint32_t>& pick, std::string& error);

// Arguments are UTF-8, without the program name. On failure `error` names what is wrong.
bool ParseCommandLine(const std::vector<std::string>& args, HostOptions& options, std::string& error);

// "5", "0,3,5": every number 0 to 11, at least one, no empty element. The numbers are added
// to `categories`, a number already there is not added again.
bool ParseCategoryList(const std::string& text, std::vector<uint32_t>& categories, std::string& error);

// The overview: every command with its summary, then how to get a command's own help.
std::string UsageText();
// One command's help: its usage line, what it does, its options and examples.
std::string CommandHelpText(const std::string& command);
// The name the command is typed as ("scan").
const char* CommandName(Command command);

}  // namespace hivora::host
