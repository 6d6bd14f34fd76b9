/*
 * Turns the problems of a scan into applied fixes, and plays an undo file back into the registry.
 * RunFix collects the problems with their COM objects, settles one solution per problem from the
 * picks, the automatic rules and the terminal, in that order, and then applies the choices one by
 * one while a sink journals the changes. The write target and the undo file are made ready before
 * the first change. Off Windows the changes land in a loaded registry, so both commands end by
 * writing the touched keys back to the machine directory or the installation.
 */
#include "fix_command.h"

#include <cstdio>
#include <iostream>
#include <map>

#include <hvplatform/text.h>

#include "console.h"
#include "json_writer.h"
#include "undo_file.h"

#ifndef _WIN32
#include <hvplatform/machine.h>
#endif

namespace hivora::host {

namespace {

// "#7": a problem's number as the listing shows it (built by appending: the concatenation of a
// literal with a number trips a false -Wrestrict of the mingw compiler).
std::string Numbered(size_t id) {
  std::string text = "#";
  text += std::to_string(id);
  return text;
}

// The problems of a scan, with the objects the fixes are applied to.
struct ScanResult {
  // The two vectors run in parallel: objects[i] is the COM object behind problems[i], and
  // Choice::problem indexes both.
  std::vector<ProblemRecord> problems;
  std::vector<ComRef<IUnknown>> objects;
};

// Refused means that the solution itself declined with S_FALSE. NeedsElevation is decided before a
// solution is applied, so nothing was attempted.
enum class Outcome { Fixed, AlreadyRemoved, Refused, Failed, NeedsElevation };

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Fixed: return "fixed";
    case Outcome::AlreadyRemoved: return "already removed";
    case Outcome::Refused: return "refused";
    case Outcome::NeedsElevation: return "needs elevation";
    default: return "failed";
  }
}

struct Choice {
  // Both indexes count from 0, while everything shown to the user counts from 1. The report prints
  // problem + 1, which agrees with the listing as long as the records' ids run from 1 in order.
  size_t problem = 0;   // index into the result
  size_t solution = 0;  // index into its solutions
};

struct Applied {
  Choice choice;
  Outcome outcome = Outcome::Failed;
  std::vector<std::wstring> reports;
};

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// The solution the choice rules pick without asking, or -1.
int AutomaticChoice(const HostOptions& options, const ProblemRecord& problem) {
  int deletion = -1, repairs = 0, repair = -1;
  for (size_t i = 0; i < problem.solutions.size(); ++i) {
    if (problem.solutions[i].deletes) {
      deletion = static_cast<int>(i);
    } else {
      ++repairs;
      repair = static_cast<int>(i);
    }
  }
  if (options.repair && repairs == 1) return repair;
  return options.yes ? deletion : -1;
}

// Solutions are numbered from 1 here, and the terminal prompt and --pick expect the same numbers.
std::string Listing(const ScanResult& result) {
  std::string text;
  for (size_t i = 0; i < result.problems.size(); ++i) {
    const ProblemRecord& problem = result.problems[i];
    text += Numbered(problem.id) + " " + Utf8(problem.key);
    if (!problem.value.empty()) text += "  [" + Utf8(problem.value) + "]";
    text += "\n   " + Utf8(problem.description) + "\n";
    for (size_t s = 0; s < problem.solutions.size(); ++s) {
      text += "   " + std::to_string(s + 1) + ") " + Utf8(problem.solutions[s].name);
      if (!problem.solutions[s].description.empty()) text += ": " + Utf8(problem.solutions[s].description);
      text += "\n";
    }
  }
  return text;
}

// Asks on the terminal for each problem without a choice yet. False when the user quit.
void AskOnTerminal(const ScanResult& result, std::vector<int>& chosen) {
  bool allDeletions = false;
  for (size_t i = 0; i < result.problems.size(); ++i) {
    const ProblemRecord& problem = result.problems[i];
    // Problems settled beforehand, for instance by --repair, are not asked about, nor are those
    // that offer nothing to choose.
    if (chosen[i] >= 0 || problem.solutions.empty()) continue;
    int deletion = -1;
    for (size_t s = 0; s < problem.solutions.size(); ++s) {
      if (problem.solutions[s].deletes) deletion = static_cast<int>(s);
    }
    if (allDeletions) {
      // A problem without a deletion gets -1 here and so stays unfixed, without a question.
      chosen[i] = deletion;
      continue;
    }
    for (;;) {
      WriteBytes(stderr, Numbered(result.problems[i].id) + ": solution 1-" + std::to_string(problem.solutions.size()) +
                             ", s skip, a all deletions, q quit? ");
      std::string answer;
      // End of input counts as quitting. The answers given so far stay in the vector, and RunFix
      // goes on to apply them.
      if (!std::getline(std::cin, answer) || answer == "q") return;
      if (answer == "s" || answer.empty()) break;
      if (answer == "a") {
        allDeletions = true;
        chosen[i] = deletion;
        break;
      }
      char* end = nullptr;
      long number = std::strtol(answer.c_str(), &end, 10);
      // The whole answer must be a number: "2" selects index 1, while "2x" stops at the x and the
      // question is asked again.
      if (end && *end == '\0' && number >= 1 && static_cast<size_t>(number) <= problem.solutions.size()) {
        chosen[i] = static_cast<int>(number - 1);
        break;
      }
    }
  }
}

// Tells a vanished key from a failed fix. Only ERROR_FILE_NOT_FOUND counts as missing, so a key
// that exists but denies access is still reported as present, and so is a name with an unknown
// root.
bool KeyExists(const std::wstring& fullName) {
  struct Root {
    const wchar_t* name;
    HKEY key;
  } roots[] = {{L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
               {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
  for (const Root& r : roots) {
    size_t length = std::wcslen(r.name);
    if (fullName.compare(0, length, r.name) != 0) continue;
    // Skips the root and the backslash after it: HKEY_CURRENT_USER has 17 characters, so the path
    // starts at position 18. A bare root gives an empty path, which opens the root itself.
    std::wstring path = fullName.size() > length ? fullName.substr(length + 1) : std::wstring();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(r.key, path.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status != ERROR_FILE_NOT_FOUND;
  }
  return true;
}

// Whether this process may change HKEY_LOCAL_MACHINE (Windows: an elevated token).
bool MayChangeMachineKeys() {
#ifdef _WIN32
  HANDLE token = nullptr;
  // When the token cannot be read the answer is yes, here and in the return below, so the fixes
  // are tried and fail by themselves instead of being skipped on a guess.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != 0;
  CloseHandle(token);
  return !known || elevation.TokenIsElevated != 0;
#else
  return true;
#endif
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool NeedsMachineKeys(const std::wstring& key) {
  return key.rfind(L"HKEY_LOCAL_MACHINE", 0) == 0 || key.rfind(L"HKEY_CLASSES_ROOT", 0) == 0;
}

// Applies one solution with the fix sink connected to it.
Applied ApplyOne(const ScanResult& result, const Choice& choice, UndoFileWriter& writer) {
  // The outcome starts as Failed, so each early return below reports a failure without having
  // applied anything.
  Applied applied{choice, Outcome::Failed, {}};
  const ProblemRecord& record = result.problems[choice.problem];
  auto problem = result.objects[choice.problem].As<IVexRSProblem>(IID_IVexRSProblem);
  ComRef<IEnumUnknown> solutions;
  if (!problem || problem->EnumSolutions(0, solutions.Put()) != S_OK || !solutions) return applied;
  ComRef<IUnknown> chosen;
  // The enumerator is read from its start up to the chosen entry: index 2 takes three calls, and
  // the last one leaves the wanted solution in the variable.
  for (size_t i = 0; i <= choice.solution; ++i) {
    if (solutions->Next(1, chosen.Put(), nullptr) != S_OK) return applied;
  }
  auto solution = chosen.As<IVexRSSolution>(IID_IVexRSSolution);
  auto container = chosen.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ComRef<IConnectionPoint> point;
  if (!solution || !container || FAILED(container->FindConnectionPoint(IID_IVexRSEvents, point.Put()))) {
    return applied;
  }
  auto* sink = new FixSink(&writer);
  DWORD cookie = 0;
  // The sink has to be connected before Apply, because the undo writer learns of the changes
  // through its events.
  HRESULT advised = point->Advise(static_cast<IVexRSEvents*>(sink), &cookie);
  if (FAILED(advised)) {
    sink->Release();
    return applied;  // without the journal, no change is made
  }
  HRESULT hr = solution->Apply(0);
  point->Unadvise(cookie);
  // The reports are taken before the release below, which gives up this function's reference and
  // may destroy the sink.
  applied.reports = sink->TakeReports();
  sink->Release();
  if (hr == S_OK) {
    applied.outcome = Outcome::Fixed;
  } else if (hr == S_FALSE) {
    applied.outcome = Outcome::Refused;
  } else {
    // An earlier fix in the same run may have deleted the key already, for example when two
    // problems name the same key. The failure then counts as already removed, which leaves the
    // exit code at 0.
    applied.outcome = KeyExists(record.key) ? Outcome::Failed : Outcome::AlreadyRemoved;
  }
  return applied;
}

#ifndef _WIN32
std::vector<hv::ChangedKey> ChangedKeys(const std::vector<TouchedKey>& touched) {
  std::vector<hv::ChangedKey> keys;
  for (const TouchedKey& t : touched) keys.push_back({t.name, t.tree, t.values});
  return keys;
}

// Whether the changes can reach the disk, asked before the first change is made.
bool CanWriteTarget(const FixTarget& target, std::string& error) {
  // An offline installation takes precedence over a machine directory, as in WriteBack. With
  // neither there is nothing to write to, and that counts as success.
  if (target.offlineInstallation) return hv::CanWriteImage(error);
  return target.machineDirectory.empty() || hv::CanWriteMachineDirectory(target.machineDirectory, error);
}

// Writes what `keys` name to where the machine lives: the machine directory's registry/ set, or
// the installation's hive files. `what` names the action in the message ("fixes", "restore").
bool WriteBack(const FixTarget& target, const std::vector<hv::ChangedKey>& keys, std::string& error,
               const char* what) {
  // A separate string receives the platform's message, so the caller's error is set only on
  // failure and with the action named in it.
  std::string writeError;
  if (target.offlineInstallation) {
    if (hv::WriteBackImage(keys, writeError)) return true;
    error = std::string("the ") + what + " could not be written to the installation: " + writeError +
            "; hives not yet replaced are unchanged";
    return false;
  }
  if (target.machineDirectory.empty() || hv::WriteBackRegistry(target.machineDirectory, keys, writeError)) return true;
  error = std::string("the ") + what + " could not be written to the machine directory: " + writeError +
          "; its registry files are unchanged";
  return false;
}
#endif

}  // namespace

int RunFix(const HostOptions& options, const FixTarget& target, ScanSession& session, std::string& output,
           std::string& error) {
  ScanResult result;
  session.VisitProblemObjects([&](size_t, ProblemRecord& record, IUnknown* object) {
    // The extra reference keeps the object alive after the visit has ended, since ApplyOne needs
    // it much later.
    object->AddRef();
    result.objects.emplace_back(object);
    result.problems.push_back(std::move(record));
  });
  const size_t count = result.problems.size();
  // Holds one entry per problem, the index of its solution or -1 for none. Each later stage fills
  // only entries that are still negative, so a pick outranks the automatic rules and those outrank
  // the questions.
  std::vector<int> chosen(count, -1);
  for (const auto& [id, number] : options.picks) {
    if (id > count) {
      error = "--pick " + std::to_string(id) + "=" + std::to_string(number) + ": there is no problem #" +
              std::to_string(id) + " (" + std::to_string(count) + " found)";
      return kFixInputError;
    }
    if (number > result.problems[id - 1].solutions.size()) {
      error = "--pick " + std::to_string(id) + "=" + std::to_string(number) + ": problem #" + std::to_string(id) +
              " has " + std::to_string(result.problems[id - 1].solutions.size()) + " solutions";
      return kFixInputError;
    }
    // Both numbers of a pick count from 1: --pick 3=2 sets chosen[2] to 1.
    chosen[id - 1] = static_cast<int>(number - 1);
  }
  // Either --yes or a pick turns the questions off; --repair alone does not, and the problems it
  // leaves open are still asked about.
  bool interactive = !options.yes && options.picks.empty();
  if (interactive && !(IsTerminal(stdin) && IsTerminal(stderr))) {
    error = "fix needs a terminal to ask on, or --yes (deletions) or --pick ID=N";
    return kFixInputError;
  }
  for (size_t i = 0; i < count; ++i) {
    if (chosen[i] < 0) chosen[i] = AutomaticChoice(options, result.problems[i]);
  }
  std::string listing = Listing(result);
  if (interactive) {
    // The listing goes to stderr with the questions, which keeps the report in output separate.
    // Without questions it is put at the head of the text report instead.
    WriteBytes(stderr, listing);
    AskOnTerminal(result, chosen);
  }

  std::vector<Choice> choices;
  for (size_t i = 0; i < count; ++i) {
    if (chosen[i] >= 0) choices.push_back({i, static_cast<size_t>(chosen[i])});
  }

  // Everything a change needs is checked before the first one.
  UndoFileWriter writer;
  std::string undoPath;
  // With nothing chosen no undo file is created, and the empty path later suppresses the undo
  // line.
  if (!choices.empty()) {
#ifndef _WIN32
    if (!CanWriteTarget(target, error)) {
      error += "; nothing was changed";
      return kFixInputError;
    }
#else
    (void)target;
#endif
    // Either branch leaves the path of the file in undoPath for the report: the default folder's
    // helper is handed the variable, and a name given by the user is assigned in the call itself.
    bool created = options.undoFile.empty() ? CreateUndoFileIn(writer, DefaultUndoFolder(), undoPath, error)
                                            : writer.Create(undoPath = options.undoFile, error);
    if (!created) {
      error += "; nothing was changed";
      return kFixInputError;
    }
  }

  bool mayChangeMachine = MayChangeMachineKeys();
  std::vector<Applied> results;
  for (const Choice& choice : choices) {
    // Such a problem is recorded without calling Apply, and the remaining choices are still
    // carried out.
    if (!mayChangeMachine && NeedsMachineKeys(result.problems[choice.problem].key)) {
      results.push_back({choice, Outcome::NeedsElevation, {}});
      continue;
    }
    results.push_back(ApplyOne(result, choice, writer));
  }

  int code = kFixDone;
#ifndef _WIN32
  // The keys come from the journal, not from the choices, so whatever a solution changed beyond
  // its own problem key is written back too. An empty journal means there is nothing to write.
  if (writer.RecordCount() > 0 && !WriteBack(target, ChangedKeys(writer.Touched()), error, "fixes")) {
    return kFixComponentFailed;
  }
#endif

  std::map<Outcome, size_t> counts;
  for (const Applied& applied : results) ++counts[applied.outcome];
  // Reading a missing outcome through the brackets inserts a zero, so no test for presence is
  // needed. Refused and already removed fixes do not affect the exit code.
  if (counts[Outcome::Failed] > 0 || counts[Outcome::NeedsElevation] > 0) code = kFixSomeFailed;

  if (options.json) {
    JsonWriter json;
    json.BeginObject();
    json.Key("schema");
    json.Number(1);
    json.Key("undo");
    json.StringUtf8(undoPath);
    json.Key("fixes");
    json.BeginArray();
    for (const Applied& applied : results) {
      json.BeginObject();
      json.Key("id");
      json.Number(static_cast<int64_t>(applied.choice.problem + 1));
      json.Key("solution");
      json.Number(static_cast<int64_t>(applied.choice.solution + 1));
      json.Key("outcome");
      json.StringUtf8(OutcomeName(applied.outcome));
      json.Key("reports");
      json.BeginArray();
      for (const std::wstring& report : applied.reports) json.String(report);
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();
    // The totals are written for all five outcomes, zeros included, so a reader of the JSON finds
    // the same keys after each run.
    for (auto [outcome, key] : {std::pair{Outcome::Fixed, "fixed"}, std::pair{Outcome::AlreadyRemoved, "already_removed"},
                                std::pair{Outcome::Refused, "refused"}, std::pair{Outcome::Failed, "failed"},
                                std::pair{Outcome::NeedsElevation, "needs_elevation"}}) {
      json.Key(key);
      json.Number(static_cast<int64_t>(counts[outcome]));
    }
    json.EndObject();
    output = json.Text() + "\n";
    return code;
  }

  if (!interactive) output += listing;
  if (!mayChangeMachine && counts[Outcome::NeedsElevation] > 0) {
    output += "Fixing entries under HKEY_LOCAL_MACHINE needs administrator rights: run hivora from an elevated "
              "prompt. " + std::to_string(counts[Outcome::NeedsElevation]) + " problem(s) were left as they are.\n";
  }
  for (const Applied& applied : results) {
    output += Numbered(applied.choice.problem + 1) + " " + OutcomeName(applied.outcome) + "\n";
    for (const std::wstring& report : applied.reports) output += "   " + Utf8(report) + "\n";
  }
  // The text summary counts fixes that need elevation as failed: one failure and two of those
  // print "3 failed", where the JSON keeps them apart.
  output += std::to_string(counts[Outcome::Fixed]) + " fixed, " + std::to_string(counts[Outcome::AlreadyRemoved]) +
            " already removed, " + std::to_string(counts[Outcome::Refused]) + " refused, " +
            std::to_string(counts[Outcome::Failed] + counts[Outcome::NeedsElevation]) + " failed\n";
  if (!undoPath.empty()) {
    // A path with a blank is quoted so that the printed command can be pasted with the path as one
    // argument.
    const bool blank = undoPath.find(' ') != std::string::npos;
    output += "undo: hivora restore " + (blank ? "\"" + undoPath + "\"" : undoPath) + "\n";
  }
  return code;
}

// Without a named file the last one in the undo folder's list is used. A dry run goes through the
// same records but skips both the check of the target and the write-back.
int RunRestore(const HostOptions& options, const FixTarget& target, std::string& output, std::string& error) {
  std::string folder = DefaultUndoFolder();
  if (options.list) {
    for (const std::string& file : ListUndoFiles(folder)) output += file + "\n";
    return kFixDone;
  }
  std::string file = options.arguments.empty() ? std::string() : options.arguments[0];
  if (file.empty()) {
    std::vector<std::string> files = ListUndoFiles(folder);
    if (files.empty()) {
      error = "no undo file in " + folder + "; name one";
      return kFixInputError;
    }
    // Takes the final element, so the default depends on the order in which ListUndoFiles returns
    // the names.
    file = files.back();
  }
  std::vector<UndoRecord> records;
  if (!ReadUndoFile(file, records, error)) return kFixInputError;
#ifndef _WIN32
  // Checked before the first record is replayed, so that a target that cannot be written stops the
  // command with the registry as it was.
  if (!options.dryRun && !CanWriteTarget(target, error)) {
    error += "; nothing was changed";
    return kFixInputError;
  }
#else
  (void)target;
#endif
  std::vector<std::string> steps;
  size_t failures = 0;
  RestoreRecords(records, options.dryRun, steps, failures);
#ifndef _WIN32
  // Runs even when some records failed, so the steps that did succeed still reach the disk. The
  // keys come from all records of the file.
  if (!options.dryRun && !WriteBack(target, ChangedKeys(TouchedKeys(records)), error, "restore")) {
    return kFixComponentFailed;
  }
#endif
  for (const std::string& step : steps) output += (options.dryRun ? "would " : "") + step + "\n";
  output += std::to_string(records.size()) + " records " + (options.dryRun ? "to restore" : "restored") + ", " +
            std::to_string(failures) + " failed\n";
  return failures > 0 ? kFixSomeFailed : kFixDone;
}

}  // namespace hivora::host
