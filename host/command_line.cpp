/*
 * Turns the words after the program name into a HostOptions and builds the usage and help texts,
 * both from the tables kCommands and kOptions. ParseCommandLine finds the command, then checks
 * each option against the table for its command, repetition and value, and hands the value to the
 * option's apply function, which stores it or sets the error. The help functions walk the same
 * tables, so a new entry is parsed and documented at once. Failures come back as false with a
 * message, and the options may then be partly filled.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>

namespace hivora::host {

namespace {

// ParseCategoryList refuses numbers above this. Its error message spells out the same 11, so the
// two have to change together.
constexpr uint32_t kHighestCategory = 11;

// Gives each command its own bit, so that an option can name its commands in one mask. The
// enumerator's value must stay below 32, or the shift is undefined.
constexpr uint32_t Bit(Command command) { return 1u << static_cast<unsigned>(command); }
constexpr uint32_t kScan = Bit(Command::Scan);
constexpr uint32_t kRoots = Bit(Command::Roots);
constexpr uint32_t kExclude = Bit(Command::Exclude);
constexpr uint32_t kFix = Bit(Command::Fix);
constexpr uint32_t kRestore = Bit(Command::Restore);

// Texts that do not apply are empty strings and not null: the help code reads their first
// character to decide whether to print them.
struct CommandSpec {
  Command command;
  const char* name;
  const char* arguments;  // shown after the name in the usage line
  // AddArgument enforces this upper limit only. For exclude, 2 leaves room for "add TEXT"; whether
  // the words make sense together is not checked in the parser.
  size_t maxArguments;    // words that are not options
  const char* summary;
  const char* description;
  const char* examples;
};

// The order of the entries is the order in which commands appear in the usage text and in error
// messages. The first entry is also what SpecOf falls back to.
constexpr CommandSpec kCommands[] = {
    {Command::Scan, "scan", "", 0, "scan the registry for entries that point at missing files",
     "Scans the roots of every category (or of the categories given), then lists each problem with\n"
     "its solutions, grouped by registry key, and a count per category. With --json the result is\n"
     "one JSON object: every problem has an \"id\", its number in the engine's order, which stays\n"
     "the same for the same machine and the same --category choice.\n",
     "  hivora scan\n"
     "  hivora scan --category 5 --category 7\n"
     "  hivora scan --json --output report.json\n"},
    {Command::Roots, "roots", "", 0, "list the scan roots: category numbers, names and descriptions",
     "Lists the scan roots the component offers on this machine, with the category number that\n"
     "--category takes.\n",
     "  hivora roots\n"
     "  hivora roots --json\n"},
    {Command::Exclude, "exclude", "list|add|remove [TEXT]", 2,
     "keep entries out of every scan: list, add or remove exclusions",
     "Manages the exclusion lists under the component's settings key. Without a list option the\n"
     "list holds whole path texts that no scan checks (as a value reads after its environment\n"
     "variables are expanded); --classes holds class keys ({...}) the class scan passes over,\n"
     "--extensions extension keys (.xyz) the file-extension scan passes over. A list that does not\n"
     "exist yet is created with the component's defaults first. On Linux the machine's registry\n"
     "directory receives the change (registry/zz-hivora-exclusions.reg).\n",
     "  hivora exclude list\n"
     "  hivora exclude add \"C:\\Tools\\old.hlp\"\n"
     "  hivora exclude remove --extensions .frg\n"},
    {Command::Fix, "fix", "", 0, "fix the problems a scan finds, every change journaled for restore",
     "Scans, lists each problem with its numbered solutions (a repair shows the file it found and\n"
     "its version) and asks on the terminal which to apply: a solution number, s to skip, a for the\n"
     "deletion of this and every later problem, q to stop asking. Before each change the prior state\n"
     "of what it touches goes to the undo file (default: a new file in the per-user undo folder);\n"
     "a journal that cannot be written stops the fix before its first change. Then the fix reports\n"
     "and a count of fixed, already removed, refused and failed problems. Without a terminal it\n"
     "needs --yes or --pick. On Linux the machine directory's registry files are replaced as one\n"
     "set, the old set kept as registry.bak-<time>.\n",
     "  hivora fix\n"
     "  hivora fix --yes --category 5\n"
     "  hivora fix --pick 3=1 --pick 7=2 --undo before-cleanup.reg\n"},
    {Command::Restore, "restore", "[FILE]", 1, "bring back what a fix changed, from its undo file",
     "Applies an undo file of 'hivora fix' (default: the newest in the undo folder), newest change\n"
     "first: deletes what the fixes created and brings back what they removed or changed.\n",
     "  hivora restore --list\n"
     "  hivora restore --dry-run\n"
     "  hivora restore ~/.local/state/hivora/undo/fix-20250101-120000.reg\n"},
    {Command::Help, "help", "[COMMAND]", 1, "show this overview, or the help of one command", "", ""},
    {Command::Version, "version", "", 0, "show the versions of hivora and of its component", "", ""},
};

using ApplyFn = bool (*)(const std::string& value, HostOptions& options, std::string& error);

// One row holds what the parser checks and what the help prints. The parser calls apply only after
// the checks on command, repetition and value have passed.
struct OptionSpec {
  const char* name;
  const char* shortName;  // or nullptr
  // Also decides whether the parser takes the following word as the option's value.
  const char* valueName;  // nullptr: the option takes no value
  // A mask of Bit() values. It limits where the option is accepted and in which command's help it
  // is listed.
  uint32_t commands;
  bool repeatable;  // given twice, both count (else the second is refused)
  const char* help;
  // A plain function pointer, which lambdas without captures convert to. For an option without a
  // value it receives an empty string.
  ApplyFn apply;
};

bool ApplyMachine(const std::string& value, HostOptions& options, std::string& error) {
  // The parser only makes sure that a value is present, so "--machine=" or an empty quoted word
  // gets this far and is refused here.
  if (value.empty()) {
    error = "--machine needs a machine directory";
    return false;
  }
  options.machine = value;
  options.machineGiven = true;
  return true;
}

// The options of an offline installation keep their value as typed; the platform checks it.
template <std::string HostOptions::*Field>
bool ApplyText(const std::string& value, HostOptions& options, std::string& error, const char* what) {
  // The parameter what is the complete error message, not just a name to put into one.
  if (value.empty()) {
    error = what;
    return false;
  }
  options.*Field = value;
  return true;
}

bool ApplyDrive(const std::string& value, HostOptions& options, std::string& error) {
  // The shortest accepted form is three characters, such as "D=/"; "D=" alone is refused. The cast
  // matters because isalpha is undefined for negative char values, which bytes beyond ASCII can
  // be.
  if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
    error = "--drive takes LETTER=DIRECTORY such as D=/mnt/data, not '" + value + "'";
    return false;
  }
  options.drives.push_back(value);
  return true;
}

bool ApplyHive(const std::string& value, HostOptions& options, std::string& error) {
  // Only the presence of '=' is checked; the text is stored whole and not split here.
  if (value.find('=') == std::string::npos) {
    error = "--hive takes ROOT\\PATH=FILE such as HKLM\\SOFTWARE=/mnt/c/Windows/System32/config/SOFTWARE, not '" +
            value + "'";
    return false;
  }
  options.hives.push_back(value);
  return true;
}

bool ApplyCategory(const std::string& value, HostOptions& options, std::string& error) {
  // The numbers are added to those already there, so "-c 5 -c 7" selects both categories.
  return ParseCategoryList(value, options.categories, error);
}

bool ApplyOutput(const std::string& value, HostOptions& options, std::string& error) {
  if (value.empty()) {
    error = "--output needs a file name";
    return false;
  }
  options.outputFile = value;
  return true;
}

bool ApplyApartment(const std::string& value, HostOptions& options, std::string& error) {
  if (value == "mta") {
    options.apartment = Apartment::Multithreaded;
  } else if (value == "sta") {
    options.apartment = Apartment::SingleThreaded;
  } else {
    error = "--apartment takes sta or mta, not '" + value + "'";
    return false;
  }
  return true;
}

bool ApplyActivation(const std::string& value, HostOptions& options, std::string& error) {
  // The platform is decided inside this branch: on Linux it returns before activationGiven is set,
  // on Windows it goes on to the common end.
  if (value == "com") {
#ifndef _WIN32
    error = "--activation com is not available on Linux: hivora always loads libhivora.so from its install folder";
    return false;
#else
    options.activation = Activation::Com;
#endif
  } else if (value == "dll") {
    options.activation = Activation::Dll;
  } else {
    error = "--activation takes com or dll, not '" + value + "'";
    return false;
  }
  // Set only for an accepted value, so that an explicit choice can be told from the default.
  options.activationGiven = true;
  return true;
}

// Reads a decimal number from 1 up, digits only, without sign or blanks. "12" goes 0*10+1 = 1,
// then 1*10+2 = 12; "007" gives 7 and "0" is refused. On failure value may already be overwritten.
bool ParseNumber(const std::string& text, uint32_t& value) {
  // Nine digits reach at most 999999999, which fits in 32 bits, so the multiplication below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 0;
}

bool ApplyPick(const std::string& value, HostOptions& options, std::string& error) {
  // A local pair, because ParsePick can fill the first half before it fails; the list grows only
  // by complete picks.
  std::pair<uint32_t, uint32_t> pick;
  if (!ParsePick(value, pick, error)) return false;
  options.picks.push_back(pick);
  return true;
}

bool ApplyUndo(const std::string& value, HostOptions& options, std::string& error) {
  if (value.empty()) {
    error = "--undo needs a file name";
    return false;
  }
  options.undoFile = value;
  return true;
}

// The order of the rows is the order in the usage line and the option list. In the flag lambdas,
// "return o.json = true" does two things: the assignment sets the field, and its value, true,
// reports success to the parser.
constexpr OptionSpec kOptions[] = {
    {"--machine", nullptr, "DIR", kScan | kRoots | kExclude | kFix | kRestore, false,
     "the machine directory (Linux; default: the demo machine installed with hivora)", ApplyMachine},
    {"--image", nullptr, "DIR", kScan | kRoots | kFix | kRestore, false,
     "an offline Windows installation: DIR is the root of its system drive (Linux)",
     [](const std::string& v, HostOptions& o, std::string& e) {
       // The lambda supplies the message as a fourth argument, since ApplyText itself does not
       // have the signature of ApplyFn.
       return ApplyText<&HostOptions::image>(v, o, e, "--image needs the root folder of a Windows system drive");
     }},
    {"--user", nullptr, "NAME", kScan | kRoots | kFix | kRestore, false,
     "with --image: the profile (Users\\NAME) that is HKEY_CURRENT_USER, needed when there are several",
     [](const std::string& v, HostOptions& o, std::string& e) {
       return ApplyText<&HostOptions::user>(v, o, e, "--user needs a profile name");
     }},
    {"--drive", nullptr, "D=DIR", kScan | kRoots | kFix | kRestore, true, "with --image or --hive: one more drive of the installation",
     ApplyDrive},
    {"--hive", nullptr, "ROOT\\PATH=FILE", kScan | kRoots | kFix | kRestore, true,
     "mount one hive file at a registry key (Linux; with or without --image)", ApplyHive},
    {"--category", "-c", "N[,N...]", kScan | kRoots | kFix, true,
     "scan only these categories (numbers as 'hivora roots' lists them); may be repeated (roots: marks them)",
     ApplyCategory},
    {"--json", nullptr, nullptr, kScan | kRoots | kFix, false, "one JSON object instead of the report for people",
     [](const std::string&, HostOptions& o, std::string&) { return o.json = true; }},
    {"--output", "-o", "FILE", kScan | kRoots, false,
     "write the report to FILE (replaced only once it is complete) instead of stdout", ApplyOutput},
    {"--all-drives", nullptr, nullptr, kScan | kFix, false, "check paths on every drive, not only on fixed disks",
     [](const std::string&, HostOptions& o, std::string&) { return o.allDrives = true; }},
    {"--empty-classes", nullptr, nullptr, kScan | kFix, false,
     "category 0 also reports class keys that hold no registration at all",
     [](const std::string&, HostOptions& o, std::string&) { return o.emptyClasses = true; }},
    {"--search", nullptr, nullptr, kScan | kFix, false,
     "search the fixed disks for the missing files and offer each copy found as a repair",
     [](const std::string&, HostOptions& o, std::string&) { return o.search = true; }},
    {"--no-progress", nullptr, nullptr, kScan | kFix, false, "no progress line on stderr",
     [](const std::string&, HostOptions& o, std::string&) { return o.noProgress = true; }},
    {"--quiet", "-q", nullptr, kScan | kRoots | kExclude, false,
     "no progress line, notes or warnings on stderr (errors are still shown)",
     [](const std::string&, HostOptions& o, std::string&) { return o.quiet = true; }},
    {"--classes", nullptr, nullptr, kExclude, false, "the class-key list (CLSID_EXCLUDES)",
     [](const std::string&, HostOptions& o, std::string&) {
       // Writes the same field as --extensions. The two are different rows, so the check for
       // repeated options does not see them as one, and the later on the line decides.
       o.exclusionList = ExclusionList::Classes;
       return true;
     }},
    {"--extensions", nullptr, nullptr, kExclude, false, "the extension-key list (EXTENSION_EXCLUDES)",
     [](const std::string&, HostOptions& o, std::string&) {
       o.exclusionList = ExclusionList::Extensions;
       return true;
     }},
    {"--yes", "-y", nullptr, kFix, false, "apply the deletions without asking",
     [](const std::string&, HostOptions& o, std::string&) { return o.yes = true; }},
    {"--repair", nullptr, nullptr, kFix, false, "also apply the repair where exactly one found file exists",
     [](const std::string&, HostOptions& o, std::string&) { return o.repair = true; }},
    {"--pick", nullptr, "ID=N", kFix, true, "apply solution N to the problem numbered ID; may be repeated", ApplyPick},
    {"--undo", nullptr, "FILE", kFix, false, "write the undo journal to FILE (never replacing one)", ApplyUndo},
    {"--list", nullptr, nullptr, kRestore, false, "list the undo files of the undo folder",
     [](const std::string&, HostOptions& o, std::string&) { return o.list = true; }},
    {"--dry-run", "-n", nullptr, kRestore, false, "show what restoring would do and change nothing",
     [](const std::string&, HostOptions& o, std::string&) { return o.dryRun = true; }},
    {"--apartment", nullptr, "sta|mta", kScan | kRoots | kFix, false, "the COM apartment of the host (Windows; default mta)",
     ApplyApartment},
    {"--activation", nullptr, "com|dll", kScan | kRoots | kFix, false,
     "com: the registered class; dll: the component beside hivora (default: com when registered, Windows)",
     ApplyActivation},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole run; null means there is no such command.
const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& spec : kCommands) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// The fallback to the first row only gives the function something to return for a value the table
// lacks; add a row with each new Command.
const CommandSpec& SpecOf(Command command) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.command == command) return spec;
  }
  return kCommands[0];
}

// Expects the bare name, with an attached value already cut off. The short and the long name lead
// to the same row, and the parser's check for repeats relies on that.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name || (spec.shortName != nullptr && name == spec.shortName)) return &spec;
  }
  return nullptr;
}

std::string CommandList() {
  std::string names;
  for (const CommandSpec& spec : kCommands) {
    // Help and version are left out because the list answers the question of which command to use:
    // 'scan', 'roots', 'exclude', 'fix', 'restore'.
    if (spec.command == Command::Help || spec.command == Command::Version) continue;
    if (!names.empty()) names += ", ";
    names += "'";
    names += spec.name;
    names += "'";
  }
  return names;
}

// Names the commands that accept an option, for the error about a misplaced one: for --output it
// gives 'scan', 'roots'.
std::string CommandsOfOption(const OptionSpec& option) {
  std::string names;
  for (const CommandSpec& spec : kCommands) {
    if ((option.commands & Bit(spec.command)) == 0) continue;
    if (!names.empty()) names += ", ";
    names += "'";
    names += spec.name;
    names += "'";
  }
  return names;
}

// The usage line, broken before an option that would pass the 100th column.
std::string UsageLine(const CommandSpec& spec) {
  // The width of "usage: hivora NAME ", so continued lines start below the first word after the
  // command name. For scan that is 14 + 4 + 1 = 19 blanks.
  const std::string indent(std::string("usage: hivora ").size() + std::string(spec.name).size() + 1, ' ');
  std::string line = "hivora ";
  line += spec.name;
  if (spec.arguments[0] != '\0') {
    line += ' ';
    line += spec.arguments;
  }
  // The index in the text at which the current output line begins; the difference to line.size()
  // is that line's length so far.
  size_t lineStart = 0;
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & Bit(spec.command)) == 0) continue;
    std::string item = "[";
    item += option.name;
    if (option.valueName != nullptr) {
      item += ' ';
      item += option.valueName;
    }
    item += "]";
    // The 8 stands for the blank before the item and the seven characters of "usage: ", which
    // CommandHelpText puts in front. Only the first line has that prefix, so later lines, whose
    // indent is already counted, break after column 93.
    if (line.size() - lineStart + item.size() + 8 > 100) {
      line += "\n" + indent;
      // Points just behind the line break, so the indent counts towards the length of the new
      // line.
      lineStart = line.size() - indent.size();
    } else {
      line += ' ';
    }
    line += item;
  }
  return line;
}

// One "  --name VALUE   help" line, the help starting at a fixed column.
std::string OptionLine(const OptionSpec& option) {
  std::string left = "  ";
  if (option.shortName != nullptr) {
    left += option.shortName;
    left += ", ";
  }
  left += option.name;
  if (option.valueName != nullptr) {
    left += ' ';
    left += option.valueName;
  }
  constexpr size_t kHelpColumn = 26;
  // Pads to the column while at least two blanks remain. "  --json" has 8 characters and gets 18
  // blanks; "  -c, --category N[,N...]" has 25, too many, so its help follows after two blanks at
  // column 27.
  left += left.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : std::string("  ");
  return left + option.help + "\n";
}

bool AddArgument(const CommandSpec& spec, const std::string& arg, HostOptions& options, std::string& error) {
  // With a limit of 0, as for scan, the first word that is not an option is already refused.
  if (options.arguments.size() >= spec.maxArguments) {
    error = "unexpected argument '" + arg + "'";
    return false;
  }
  options.arguments.push_back(arg);
  return true;
}

}  // namespace

const char* CommandName(Command command) { return SpecOf(command).name; }

// Splits at the first '=' and reads both halves with ParseNumber: "3=1" gives 3 and 1, while
// "3=1=2" fails because "1=2" is not a number. After a failure pick may be half written.
bool ParsePick(const std::string& text, std::pair<uint32_t, uint32_t>& pick, std::string& error) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || !ParseNumber(text.substr(0, equals), pick.first) ||
      !ParseNumber(text.substr(equals + 1), pick.second)) {
    error = "--pick takes ID=N, the problem's number and the solution's number (both from 1), not '" + text + "'";
    return false;
  }
  return true;
}

// Reads numbers separated by commas and merges them into categories. With 5 already chosen,
// "7,5,0" leaves 5, 7, 0: the order of first mention is kept and repeats are dropped.
bool ParseCategoryList(const std::string& text, std::vector<uint32_t>& categories, std::string& error) {
  if (text.empty()) {
    error = "--category needs a list of category numbers such as 5 or 0,3,5";
    return false;
  }
  // Numbers are collected here first, so a bad item anywhere in the text leaves categories as it
  // was.
  std::vector<uint32_t> parsed;
  size_t start = 0;
  while (true) {
    size_t end = text.find(',', start);
    // The last item ends at the end of the text, which also ends the loop below. After a trailing
    // comma, as in "5,", one more empty item is read and refused.
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    // At most two digits: "05" is read as 5, but "005" is refused, and "12" passes here only to
    // fail the range check.
    bool digits = !item.empty() && item.size() <= 2 &&
                  std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The conversion runs only on checked digits, because stoul throws on text that is not a
    // number.
    uint32_t number = digits ? static_cast<uint32_t>(std::stoul(item)) : 0;
    if (!digits || number > kHighestCategory) {
      error = "bad category list '" + text + "': '" + item + "' is not a category number from 0 to 11";
      return false;
    }
    parsed.push_back(number);
    if (end == text.size()) break;
    start = end + 1;
  }
  // Searches the merged list and not only the new numbers, which also catches repeats across
  // several --category options.
  for (uint32_t number : parsed) {
    if (std::find(categories.begin(), categories.end(), number) == categories.end()) categories.push_back(number);
  }
  return true;
}

// Expects the words without the program name, so args[0] is the command. On success options holds
// a complete choice; on failure use only the error.
bool ParseCommandLine(const std::vector<std::string>& args, HostOptions& options, std::string& error) {
  // Starts from the defaults, so nothing from an earlier call remains.
  options = HostOptions{};
  if (args.empty()) {
    error = "no command given: use " + CommandList();
    return false;
  }
  const std::string& first = args[0];
  // As the first word, --help and --version settle the matter, and what follows them is not looked
  // at.
  if (first == "--help" || first == "-h") {
    options.command = Command::Help;
    return true;
  }
  if (first == "--version" || first == "-V") {
    options.command = Command::Version;
    return true;
  }
  const CommandSpec* command = FindCommand(first);
  if (command == nullptr) {
    error = "unknown command '" + first + "': use " + CommandList();
    return false;
  }
  options.command = command->command;

  // The rows seen so far, as pointers into kOptions, to find options given twice.
  std::vector<const OptionSpec*> given;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty word and a lone "-" count as arguments. After "--" every word does, which lets
    // "exclude add -- -x" pass a text that starts with a dash.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!AddArgument(*command, arg, options, error)) return false;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help wins over the rest of the line, but the words before it have already been checked, so
    // an earlier mistake is still reported. Arguments collected so far are dropped, as in "exclude
    // add --help".
    if (arg == "--help" || arg == "-h") {
      // "help --help" gets an empty topic, which leads to the general usage text.
      options.helpTopic = command->command == Command::Help ? std::string() : command->name;
      options.command = Command::Help;
      options.arguments.clear();
      return true;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    size_t equals = arg.find('=');
    // Cut at the first '=', so "--drive=D=/mnt/data" gives the name --drive and the value
    // D=/mnt/data.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    } else if (arg.size() > 2 && arg[1] != '-') {
      // "-c5": a short option with its value attached.
      const OptionSpec* shortSpec = FindOption(arg.substr(0, 2));
      // "-c5,7" becomes -c with the value 5,7. Flags cannot be bundled: in "-qn" the -q takes no
      // value, so the word stays whole and is refused as unknown.
      if (shortSpec != nullptr && shortSpec->valueName != nullptr) {
        name = arg.substr(0, 2);
        value = arg.substr(2);
        inlineValue = true;
      }
    }
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    // Checked before a value is taken, so a misplaced option is reported as such and not as one
    // that lacks a value.
    if ((spec->commands & Bit(command->command)) == 0) {
      error = "option " + std::string(spec->name) + " belongs to " + CommandsOfOption(*spec) + ", not to '" +
              command->name + "'";
      return false;
    }
    // Compares rows and not spellings, so "-o a --output b" counts as given twice.
    if (!spec->repeatable && std::find(given.begin(), given.end(), spec) != given.end()) {
      error = "option " + std::string(spec->name) + " is given twice";
      return false;
    }
    given.push_back(spec);
    if (spec->valueName != nullptr && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + std::string(spec->name) + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like: in "--output --json" the file name is
      // "--json". The increment keeps the loop from reading that word again.
      value = args[++i];
    } else if (spec->valueName == nullptr && inlineValue) {
      // The '=' alone counts as an attached value, so "--json=" is refused just like "--json=1".
      error = "option " + std::string(spec->name) + " takes no value";
      return false;
    }
    if (!spec->apply(value, options, error)) return false;
  }

  if (options.command == Command::Help) {
    // Moves the topic from the arguments to helpTopic, so "help scan" and "scan --help" end in the
    // same state. Without an argument the topic stays empty.
    if (!options.arguments.empty()) {
      const CommandSpec* topic = FindCommand(options.arguments[0]);
      if (topic == nullptr) {
        error = "no help for '" + options.arguments[0] + "': use " + CommandList();
        return false;
      }
      options.helpTopic = topic->name;
      options.arguments.clear();
    }
  }
  return true;
}

std::string UsageText() {
  std::string out = "usage: hivora COMMAND [OPTIONS]\n\ncommands:\n";
  for (const CommandSpec& spec : kCommands) {
    std::string left = "  ";
    left += spec.name;
    // Summaries start at column 12: "  scan" has 6 characters and gets 6 blanks. A name too long
    // for the column would still get one.
    left.append(left.size() < 12 ? 12 - left.size() : 1, ' ');
    out += left + spec.summary + "\n";
  }
  out +=
      "\n"
      "'hivora COMMAND --help' shows a command's options and examples; 'hivora --version' the versions.\n"
      "\n"
      "examples:\n"
      "  hivora scan\n"
      "  hivora scan --category 5 --json\n"
      "  hivora exclude add \"C:\\Tools\\old.hlp\"\n"
      "\n"
      "exit codes: 0 nothing found, 1 problems found, 2 usage, input or output error,\n"
      "            3 the component could not be loaded or failed, 130 interrupted (Ctrl-C)\n";
  return out;
}

std::string CommandHelpText(const std::string& name) {
  const CommandSpec* spec = FindCommand(name);
  // An empty or unknown name gets the general text too, so the topic can be passed on without a
  // check.
  if (spec == nullptr || spec->command == Command::Help) return UsageText();
  std::string out = "usage: " + UsageLine(*spec) + "\n\n";
  // A description brings its own final line break; a summary does not, so it is added. This is how
  // version, whose description is empty, still says something.
  out += spec->description[0] != '\0' ? spec->description : std::string(spec->summary) + "\n";
  bool header = false;
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & Bit(spec->command)) == 0) continue;
    // The heading waits for the first option that applies, so a command without options, such as
    // version, gets no empty section.
    if (!header) out += "\noptions:\n";
    header = true;
    out += OptionLine(option);
  }
  if (spec->examples[0] != '\0') {
    out += "\nexamples:\n";
    out += spec->examples;
  }
  return out;
}

}  // namespace hivora::host
