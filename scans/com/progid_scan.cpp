/*
 * One pass over the top-level keys of HKEY_CLASSES_ROOT, in which Run sends each ProgID through
 * three checks in turn: class, icon, then shell verbs. A broken class reference keeps the name out
 * of the valid-ProgID list but does not stop the icon and verb checks. File problems go to the
 * front of the ProgID problem list. A class problem goes there too, unless the class already has a
 * problem of its own, which then takes it as a dependent. The class-server problems must therefore
 * be collected before this scan starts, or such ProgIDs end up as separate problems.
 */
#include "scans/com/progid_scan.h"

#include <hivora/hivora.h>
#include <hvplatform/text.h>

#include "core/event_source.h"
#include "problems/process_state.h"
#include "core/scan_progress.h"
#include "problems/registry_problem.h"
#include "scans/com/class_lookup.h"
#include "scans/com/classes_root_walk.h"
#include "scans/com/dependent_placement.h"

namespace hivora {
namespace {

// Offers a narrower set of fixes than the two kinds below, which take kFixAll.
constexpr ProblemKind kProgIdWithInvalidClass{.rootKey = kRootClasses,
                                              .valueFlag = kProblemIsKey,
                                              .type = kFixNavigation | kFixRepairAlternate | kFixDeletion,
                                              .category = kCategoryClassServers,
                                              .subKind = kSubKindProgIdClass,
                                              .categoryItem = 1,
                                              .descriptionId = 728};
constexpr ProblemKind kMissingProgIdIcon{.rootKey = kRootClasses,
                                         .valueFlag = kProblemIsValue,
                                         .type = kFixAll,
                                         .category = kCategoryClassServers,
                                         .subKind = kSubKindProgIdIcon,
                                         .categoryItem = 1,
                                         .descriptionId = 724};
constexpr ProblemKind kMissingCommandFile{.rootKey = kRootClasses,
                                          .valueFlag = kProblemIsKey,
                                          .type = kFixAll,
                                          .category = kCategoryClassServers,
                                          .subKind = kSubKindShellCommand,
                                          .categoryItem = 1,
                                          .descriptionId = 729};

constexpr UINT kStartText = 2003;
constexpr UINT kProgIdText = 2053;
// In milliseconds, as Sleep takes it.
constexpr DWORD kPauseAfterCount = 500;

class ProgIdScan {
 public:
  explicit ProgIdScan(ScanContext& context) : context_(context), classServerProblems_(ClassServerProblemList()) {}

  void Run() {
    SendStatusText(context_.events, kStartText);
    const DWORD count = CountSubkeys(kClassesRoot, context_);
    Sleep(kPauseAfterCount);

    wchar_t name[kPathChars];
    DWORD walked = 0;
    // The walk goes by index, which works because nothing here adds or deletes keys; a key removed
    // during the loop would shift the later ones and one would be skipped.
    for (DWORD index = 0; EnumerateSubkeyName(kClassesRoot, index, name); ++index) {
      if (context_.Aborted()) break;
      context_.WaitWhilePaused();
      const bool progId = !IsExtensionKeyName(name) && !hv::EqualsNoCaseAZ(name, L"CLSID");
      if (progId) {
        // Changes the buffer in place, so the checks, the valid list and the status text all use
        // the expanded name.
        ExpandName(name);
        if (ClassCheckPasses(name)) ValidProgIdList().Add(name);
        CheckIcon(name);
        if (count != 0) {
          SendStatusWithName(context_.events, kProgIdText, name);
          // The current key is not counted yet: at the 51st key of 200, walked is 50 and the
          // progress is 100 * 50 / 200 = 25.
          context_.events.FireProgress(100 * walked / count);
        }
      }
      // Extension keys and CLSID advance the figure too, because count covers every subkey and not
      // just the ProgIDs.
      ++walked;
      // The verbs of "*" belong to every file type; they are not this key's own commands.
      if (progId && !hv::EqualsNoCaseAZ(name, L"*")) CheckVerbs(name);
    }
  }

 private:
  static void ExpandName(wchar_t* name) {
    wchar_t expanded[kPathChars];
    // The result counts the terminating null, so a value equal to kPathChars still fits. On
    // failure or a longer result the name stays as it was.
    DWORD needed = ExpandEnvironmentStringsW(name, expanded, kPathChars);
    if (needed != 0 && needed <= kPathChars) hv::FormatW(name, kPathChars, L"%s", expanded);
  }

  // False when the ProgID names a class that is not valid (and was reported).
  bool ClassCheckPasses(const wchar_t* progId) {
    wchar_t path[kPathChars];
    wchar_t value[kPathChars];
    // A ProgID without a readable CLSID default passes: the valid list holds names not found
    // broken, not names proven to have a class.
    if (!JoinKeyPath(path, {progId, L"CLSID"}) || !ReadDefaultOfSubkey(kClassesRoot, path, value)) return true;
    if (!IsBrokenClassReference(value)) return true;
    wchar_t arguments[kPathChars];
    GetArguments(value, arguments);
    RegistryProblem* problem =
        MakeProblem(kProgIdWithInvalidClass, {L"", arguments, progId, L"", value, L""}, {progId, value});
    // With no problem object nothing is reported, yet the ProgID still counts as invalid and stays
    // off the valid list.
    if (problem == nullptr) return false;
    // Hangs the ProgID under the problem of the class it names, so that both are kept together.
    if (RegistryProblem* server = classServerProblems_.FindByClass(value)) {
      classServerProblems_.AddDependent(server, problem);
    } else {
      ProgIdProblemList().PushFront(problem);
    }
    return false;
  }

  void CheckIcon(const wchar_t* progId) {
    wchar_t keyPath[kPathChars];
    if (!JoinKeyPath(keyPath, {progId, L"DefaultIcon"})) return;
    wchar_t data[kPathChars];
    // Only a missing file counts for icons, whereas the verbs accept whatever IsReportable does.
    if (CheckCommandLike(keyPath, data) != kPathMissing) return;
    ReportFileProblem(kMissingProgIdIcon, keyPath, data);
  }

  void CheckVerbs(const wchar_t* progId) {
    wchar_t shellPath[kPathChars];
    if (!JoinKeyPath(shellPath, {progId, L"shell"})) return;
    OwnedKey shell;
    if (!OpenKeyForRead(shell, kClassesRoot, shellPath)) return;
    wchar_t verb[kPathChars];
    for (DWORD index = 0; EnumerateSubkeyName(shell.Get(), index, verb); ++index) {
      // Leaves only the verb loop; Run tests the flag again before it takes the next key.
      if (context_.Aborted()) break;
      context_.WaitWhilePaused();
      wchar_t commandPath[kPathChars];
      if (!JoinKeyPath(commandPath, {shellPath, verb, L"command"})) continue;
      wchar_t data[kPathChars];
      if (IsReportable(CheckCommandLike(commandPath, data))) ReportFileProblem(kMissingCommandFile, commandPath, data);
    }
  }

  // The standard check of the default value of `keyPath`, except that a value whose first
  // percent sign is followed by a digit is not checked.
  static PathCheckResult CheckCommandLike(const wchar_t* keyPath, wchar_t* data) {
    OwnedKey key;
    // A key or value that cannot be read counts as present, so a ProgID without an icon or a
    // command is no problem. The callers use data only after another result, when it has been
    // filled.
    if (!OpenKeyForRead(key, kClassesRoot, keyPath) || !ReadCheckedValue(key.Get(), L"", data)) return kPathPresent;
    // A command such as "%1" stops here, while one starting with %SystemRoot% goes on to the path
    // check.
    if (HasPlaceholderFirst(data)) return kPathPresent;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    return CheckPathText(data, filePart, arguments);
  }

  static void ReportFileProblem(const ProblemKind& kind, const wchar_t* keyPath, const wchar_t* data) {
    wchar_t program[kPathChars];
    wchar_t arguments[kPathChars];
    GetProgramName(data, program);
    GetArguments(data, arguments);
    ProgIdProblemList().PushFront(MakeProblem(kind, {program, arguments, keyPath, L"", data, data}, {keyPath, data}));
  }

  ScanContext& context_;
  // Set up from the class-server list when the scan object is constructed, which happens anew for
  // each run.
  ClassServerProblemIndex classServerProblems_;
};

}  // namespace

void RunProgIdScan(ScanContext& context) { ProgIdScan(context).Run(); }


}  // namespace hivora
