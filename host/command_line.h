// The command line of the hivora host: which command, on which machine, with which output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hivora::host {

enum class Command { Scan, Roots, Fix, Restore, Help };
enum class Apartment { Multithreaded, SingleThreaded };
// Auto: the registered class when there is one, else the library beside the executable.
enum class Activation { Auto, Com, Dll };

struct HostOptions {
  Command command = Command::Help;
  std::string machine;  // empty: the default machine
  bool machineGiven = false;
  std::vector<uint32_t> categories;  // empty: every root
  bool json = false;
  bool allDrives = false;
  bool noProgress = false;
  Apartment apartment = Apartment::Multithreaded;
  Activation activation = Activation::Auto;
  // fix
  bool yes = false;     // apply deletions without asking
  bool repair = false;  // also a repair where exactly one candidate exists
  std::vector<std::pair<uint32_t, uint32_t>> picks;  // problem id, solution number
  std::string undoFile;  // empty: a new file in the per-user undo folder
  // restore
  std::string restoreFile;  // empty: the newest undo file
  bool list = false;
  bool dryRun = false;
};

// "ID=N" with both numbers from 1: the solution N of the problem numbered ID.
bool ParsePick(const std::string& text, std::pair<uint32_t, uint32_t>& pick, std::string& error);

// Arguments are UTF-8, without the program name. On failure `error` names what is wrong.
bool ParseCommandLine(const std::vector<std::string>& args, HostOptions& options, std::string& error);

// "5", "0,3,5": every number 0 to 11, at least one, no empty element; duplicates fold into one.
bool ParseCategoryList(const std::string& text, std::vector<uint32_t>& categories, std::string& error);

const char* UsageText();

}  // namespace hivora::host
