// The command line of the hivora host: which command, on which machine, with which output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hivora::host {

enum class Command { Scan, Roots, Help };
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
};

// Arguments are UTF-8, without the program name. On failure `error` names what is wrong.
bool ParseCommandLine(const std::vector<std::string>& args, HostOptions& options, std::string& error);

// "5", "0,3,5": every number 0 to 11, at least one, no empty element; duplicates fold into one.
bool ParseCategoryList(const std::string& text, std::vector<uint32_t>& categories, std::string& error);

const char* UsageText();

}  // namespace hivora::host
