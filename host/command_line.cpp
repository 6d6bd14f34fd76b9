#include "command_line.h"

#include <algorithm>

namespace hivora::host {

namespace {

constexpr uint32_t kHighestCategory = 11;

// The commands an option belongs to.
constexpr unsigned kScan = 1, kRoots = 2, kFix = 4, kRestore = 8;

struct OptionSpec {
  const char* name;
  bool takesValue;
  unsigned commands;
};

constexpr OptionSpec kOptions[] = {
    {"--machine", true, kScan | kRoots | kFix | kRestore},
    {"--category", true, kScan | kFix},
    {"--json", false, kScan | kRoots | kFix},
    {"--all-drives", false, kScan | kFix},
    {"--no-progress", false, kScan | kFix},
    {"--apartment", true, kScan | kRoots | kFix},
    {"--activation", true, kScan | kRoots | kFix},
    {"--yes", false, kFix},
    {"--repair", false, kFix},
    {"--pick", true, kFix},
    {"--undo", true, kFix},
    {"--list", false, kRestore},
    {"--dry-run", false, kRestore},
};

unsigned CommandBit(Command command) {
  switch (command) {
    case Command::Scan: return kScan;
    case Command::Roots: return kRoots;
    case Command::Fix: return kFix;
    case Command::Restore: return kRestore;
    default: return 0;
  }
}

bool ParseNumber(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 0;
}

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

bool ApplyOption(const OptionSpec& spec, const std::string& value, HostOptions& options, std::string& error) {
  const std::string name = spec.name;
  if (name == "--machine") {
    if (value.empty()) {
      error = "--machine needs a machine directory";
      return false;
    }
    options.machine = value;
    options.machineGiven = true;
  } else if (name == "--category") {
    return ParseCategoryList(value, options.categories, error);
  } else if (name == "--yes") {
    options.yes = true;
  } else if (name == "--repair") {
    options.repair = true;
  } else if (name == "--pick") {
    std::pair<uint32_t, uint32_t> pick;
    if (!ParsePick(value, pick, error)) return false;
    options.picks.push_back(pick);
  } else if (name == "--undo") {
    if (value.empty()) {
      error = "--undo needs a file name";
      return false;
    }
    options.undoFile = value;
  } else if (name == "--list") {
    options.list = true;
  } else if (name == "--dry-run") {
    options.dryRun = true;
  } else if (name == "--json") {
    options.json = true;
  } else if (name == "--all-drives") {
    options.allDrives = true;
  } else if (name == "--no-progress") {
    options.noProgress = true;
  } else if (name == "--apartment") {
    if (value == "mta") {
      options.apartment = Apartment::Multithreaded;
    } else if (value == "sta") {
      options.apartment = Apartment::SingleThreaded;
    } else {
      error = "--apartment takes sta or mta, not '" + value + "'";
      return false;
    }
  } else if (name == "--activation") {
    if (value == "com") {
      options.activation = Activation::Com;
    } else if (value == "dll") {
      options.activation = Activation::Dll;
    } else {
      error = "--activation takes com or dll, not '" + value + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseCategoryList(const std::string& text, std::vector<uint32_t>& categories, std::string& error) {
  categories.clear();
  if (text.empty()) {
    error = "--category needs a list of category numbers such as 5 or 0,3,5";
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    bool digits = !item.empty() && item.size() <= 2 &&
                  std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    uint32_t number = digits ? static_cast<uint32_t>(std::stoul(item)) : 0;
    if (!digits || number > kHighestCategory) {
      error = "bad category list '" + text + "': '" + item + "' is not a category number from 0 to 11";
      return false;
    }
    if (std::find(categories.begin(), categories.end(), number) == categories.end()) categories.push_back(number);
    if (end == text.size()) break;
    start = end + 1;
  }
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, HostOptions& options, std::string& error) {
  options = HostOptions{};
  if (args.empty()) {
    error = "no command given: use 'scan', 'roots', 'fix' or 'restore'";
    return false;
  }
  const std::string& command = args[0];
  if (command == "scan") {
    options.command = Command::Scan;
  } else if (command == "roots") {
    options.command = Command::Roots;
  } else if (command == "fix") {
    options.command = Command::Fix;
  } else if (command == "restore") {
    options.command = Command::Restore;
  } else if (command == "help" || command == "--help" || command == "-h") {
    options.command = Command::Help;
    return true;
  } else {
    error = "unknown command '" + command + "': use 'scan', 'roots', 'fix' or 'restore'";
    return false;
  }

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.command = Command::Help;
      return true;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr && options.command == Command::Restore && arg.rfind("-", 0) != 0 &&
        options.restoreFile.empty()) {
      options.restoreFile = arg;
      continue;
    }
    if (spec == nullptr) {
      error = arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'" : "unexpected argument '" + arg + "'";
      return false;
    }
    if ((spec->commands & CommandBit(options.command)) == 0) {
      error = "option " + name + " does not belong to '" + command + "'";
      return false;
    }
    if (spec->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
    } else if (!spec->takesValue && inlineValue) {
      error = "option " + name + " takes no value";
      return false;
    }
    if (!ApplyOption(*spec, value, options, error)) return false;
  }
  if (options.command == Command::Restore && options.list && !options.restoreFile.empty()) {
    error = "restore takes an undo file or --list, not both";
    return false;
  }
  return true;
}

bool ParsePick(const std::string& text, std::pair<uint32_t, uint32_t>& pick, std::string& error) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || !ParseNumber(text.substr(0, equals), pick.first) ||
      !ParseNumber(text.substr(equals + 1), pick.second)) {
    error = "--pick takes ID=N, the problem's number and the solution's number (both from 1), not '" + text + "'";
    return false;
  }
  return true;
}

const char* UsageText() {
  return "usage:\n"
         "  hivora scan [--machine DIR] [--category N[,N...]] [--json] [--all-drives] [--no-progress]\n"
         "              [--apartment sta|mta] [--activation com|dll]\n"
         "  hivora roots [--machine DIR] [--json] [--apartment sta|mta] [--activation com|dll]\n"
         "  hivora fix [--machine DIR] [--category N,...] [--yes] [--repair] [--pick ID=N] [--undo FILE] [--json]\n"
         "  hivora restore [FILE | --list] [--machine DIR] [--dry-run]\n"
         "\n"
         "  --machine DIR     the machine directory to scan (Linux; default: samples/demo beside hivora)\n"
         "  --category LIST   scan only these categories (numbers as 'hivora roots' lists them)\n"
         "  --json            one JSON object on stdout instead of the report for people\n"
         "  --all-drives      check paths on every drive, not only on fixed disks\n"
         "  --no-progress     no progress display on stderr\n"
         "  --apartment       the COM apartment of the host (Windows; default mta)\n"
         "  --activation      com: the registered class; dll: hivora.dll beside hivora (Windows)\n"
         "\n"
         "  fix scans, lists each problem with its numbered solutions and asks which to apply\n"
         "  (a number, s to skip, a for the deletion of this and every later problem, q to quit).\n"
         "  --yes             apply the deletions without asking\n"
         "  --repair          with --yes: apply the repair where exactly one found file exists\n"
         "  --pick ID=N       apply solution N to the problem numbered ID (repeatable)\n"
         "  --undo FILE       where the undo journal goes (default: a new file in the undo folder)\n"
         "  restore brings back what a fix changed, from its undo file (default: the newest).\n"
         "  --list            list the undo files of the undo folder\n"
         "  --dry-run         show what restoring would do, and change nothing\n"
         "\n"
         "exit codes: 0 nothing found, 1 problems found, 2 usage or input error, 3 the component failed\n"
         "            (fix and restore: 0 done, 1 a fix or restore step failed)\n";
}

}  // namespace hivora::host
