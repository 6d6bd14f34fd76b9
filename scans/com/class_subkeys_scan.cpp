/*
 * Walks the classes under CLSID and reports links that lead nowhere: an AppID value without a
 * matching application ID, a reference to a broken class or to none, and an icon that cannot be
 * found. Run opens each class key and CheckClass puts it through the checks, each of which adds
 * its findings to the main problem list. The reference checks read the valid and unchecked class
 * lists, so the class servers scan must have filled these first; with empty lists every reference
 * would look broken. The application IDs are read once and shared by all classes of the scan.
 */
#include "scans/com/class_subkeys_scan.h"

#include <string>
#include <unordered_set>

#include <hivora/hivora.h>

#include "core/event_source.h"
#include "problems/process_state.h"
#include "core/scan_progress.h"
#include "problems/registry_problem.h"
#include "scans/com/class_lookup.h"
#include "scans/com/classes_root_walk.h"

namespace hivora {
namespace {

// The one kind here that concerns a value; the four below are reported for the subkey as a whole.
constexpr ProblemKind kMissingAppId{.rootKey = kRootClasses,
                                    .valueFlag = kProblemIsValue,
                                    .type = kFixNavigation | kFixRepairAlternate | kFixDeletion,
                                    .category = kCategoryClassSubkeys,
                                    .subKind = kSubKindOther,
                                    .categoryItem = 1,
                                    .descriptionId = 722};
constexpr ProblemKind kInvalidClassReference{.rootKey = kRootClasses,
                                             .valueFlag = kProblemIsKey,
                                             .type = kFixNavigation | kFixRepairAlternate | kFixDeletion,
                                             .category = kCategoryClassSubkeys,
                                             .subKind = kSubKindOther,
                                             .categoryItem = 1,
                                             .descriptionId = 723};
constexpr ProblemKind kEmptyClassReference{.rootKey = kRootClasses,
                                           .valueFlag = kProblemIsKey,
                                           .type = kFixNavigation | kFixRepairAlternate | kFixDeletion,
                                           .category = kCategoryClassSubkeys,
                                           .subKind = kSubKindOther,
                                           .categoryItem = 1,
                                           .descriptionId = 739};
constexpr ProblemKind kMissingDefaultIcon{.rootKey = kRootClasses,
                                          .valueFlag = kProblemIsKey,
                                          .type = kFixAll,
                                          .category = kCategoryClassSubkeys,
                                          .subKind = kSubKindOther,
                                          .categoryItem = 1,
                                          .descriptionId = 724};
constexpr ProblemKind kMissingToolboxBitmap{.rootKey = kRootClasses,
                                            .valueFlag = kProblemIsKey,
                                            .type = kFixAll,
                                            .category = kCategoryClassSubkeys,
                                            .subKind = kSubKindOther,
                                            .categoryItem = 1,
                                            .descriptionId = 725};

// The default value of each of these subkeys names another class.
const wchar_t* const kClassReferenceSubkeys[] = {L"AutoConvertTo", L"AutoTreatAs", L"TreatAs"};

constexpr UINT kStartText = 2001;
constexpr UINT kClassText = 2051;
constexpr DWORD kPauseAfterCount = 500;

// The names of the subkeys of HKEY_CLASSES_ROOT\AppID, read in one walk the first time a class
// names an application ID, instead of one walk per class. A walk ended by the abort flag leaves
// the index incomplete: nothing is then reported from it, as the walk per class reported
// nothing for the class whose walk was cut short.
class AppIdIndex {
 public:
  // Unknown is kept apart from Missing so that an aborted walk cannot make registered IDs look
  // absent.
  enum class Answer { Registered, Missing, Unknown };

  // The first call reads the names, and as no state leads back to NotRead, the walk is not
  // repeated. Cut must be tested before the set is used, because a cut walk leaves some names in
  // it. Without an AppID key to read, each ID counts as missing.
  Answer Lookup(const ScanContext& context, const wchar_t* appId) {
    if (state_ == State::NotRead) Read(context);
    if (state_ == State::Cut) return Answer::Unknown;
    if (state_ == State::NoKey) return Answer::Missing;
    return names_.count(FoldedName(appId)) != 0 ? Answer::Registered : Answer::Missing;
  }

 private:
  enum class State { NotRead, Complete, Cut, NoKey };

  void Read(const ScanContext& context) {
    OwnedKey appIds;
    if (!OpenKeyForRead(appIds, kClassesRoot, L"AppID")) {
      state_ = State::NoKey;
      return;
    }
    wchar_t name[kPathChars];
    for (DWORD index = 0; EnumerateSubkeyName(appIds.Get(), index, name); ++index) {
      if (context.Aborted()) {
        state_ = State::Cut;
        return;
      }
      // Folded in the same way as the name in Lookup; otherwise IDs that differ only in case would
      // not meet.
      names_.insert(FoldedName(name));
    }
    state_ = State::Complete;
  }

  State state_ = State::NotRead;
  std::unordered_set<std::wstring> names_;
};

class ClassSubkeysScan {
 public:
  explicit ClassSubkeysScan(ScanContext& context) : context_(context) {}

  void Run() {
    OwnedKey classes;
    if (!OpenKeyForRead(classes, kClassesRoot, L"CLSID")) return;
    SendStatusText(context_.events, kStartText);
    const DWORD count = CountSubkeys(classes.Get(), context_);
    Sleep(kPauseAfterCount);

    wchar_t name[kPathChars];
    DWORD done = 0;
    for (DWORD index = 0; EnumerateSubkeyName(classes.Get(), index, name); ++index) {
      if (context_.Aborted()) break;
      // Also guards the division below: with a count of zero the classes are still checked, but no
      // status or progress is sent.
      if (count != 0) {
        SendStatusWithName(context_.events, kClassText, name);
        // Counts the classes finished so far, rounded down. With 200 classes, the 51st is
        // announced as 25 percent and the last as 99, so the loop itself does not send 100 for an
        // unchanged key.
        context_.events.FireProgress(100 * done / count);
      }
      context_.WaitWhilePaused();
      OwnedKey classKey;
      if (OpenKeyForRead(classKey, classes.Get(), name)) {
        context_.WaitWhilePaused();
        CheckClass(classKey.Get(), name);
      }
      // Counts classes that could not be opened too, which keeps the progress in step with the
      // walk.
      ++done;
    }
  }

 private:
  void CheckClass(HKEY classKey, const wchar_t* name) {
    CheckAppId(classKey, name);
    for (const wchar_t* subkey : kClassReferenceSubkeys) CheckClassReference(classKey, name, subkey);
    CheckIcon(classKey, name, L"DefaultIcon", kMissingDefaultIcon);
    CheckIcon(classKey, name, L"ToolBoxBitmap32", kMissingToolboxBitmap);
  }

  // A class without a readable AppID value has nothing to check and returns at once, so the AppID
  // key is not walked until some class needs it.
  void CheckAppId(HKEY classKey, const wchar_t* name) {
    wchar_t value[kPathChars];
    if (!ReadValueText(classKey, L"AppID", value)) return;
    // The name is compared as it stands: a value without braces names no braced key.
    if (appIds_.Lookup(context_, value) != AppIdIndex::Answer::Missing) return;
    wchar_t keyPath[kPathChars];
    if (!JoinKeyPath(keyPath, {L"CLSID", name})) return;
    wchar_t program[kPathChars];
    GetProgramName(value, program);
    MainProblemList().PushFront(
        MakeProblem(kMissingAppId, {program, L"", keyPath, L"AppID", value, value}, {keyPath, value}));
  }

  void CheckClassReference(HKEY classKey, const wchar_t* name, const wchar_t* subkey) {
    wchar_t value[kPathChars];
    bool present = false;
    // Two results separate three cases. No subkey means nothing to check, a subkey whose default
    // cannot be read is reported as an empty reference, and a default that was read is judged as a
    // class.
    bool read = ReadDefaultOfSubkey(classKey, subkey, value, &present);
    if (!present) return;
    wchar_t keyPath[kPathChars];
    if (!JoinKeyPath(keyPath, {L"CLSID", name, subkey})) return;
    if (!read) {
      MainProblemList().PushFront(
          MakeProblemWithFormat(kEmptyClassReference, {L"", L"", keyPath, L"", L"", subkey}, keyPath));
      return;
    }
    // Unlike the AppID value, this text goes through MakeBracedGuid before it is compared. A class
    // whose servers were left unchecked is not reported.
    if (!IsBrokenClassReference(value)) return;
    MainProblemList().PushFront(
        MakeProblem(kInvalidClassReference, {L"", L"", keyPath, L"", value, value}, {keyPath, value}));
  }

  // Serves both icon subkeys; `kind` decides which problem is made. The path check on the default
  // value comes first, and its result may be replaced by the icon check before it is judged.
  void CheckIcon(HKEY classKey, const wchar_t* name, const wchar_t* subkey, const ProblemKind& kind) {
    OwnedKey icon;
    if (!OpenKeyForRead(icon, classKey, subkey)) return;
    wchar_t data[kPathChars];
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    PathCheckResult result = RunStandardCheck(icon.Get(), L"", data, filePart, arguments);
    // Only a path that passed the first check gets the second one. With an empty default the first
    // result stands, so there is no icon file to look for.
    if (result == kPathPresent && data[0] != 0) result = CheckIconFilePart(filePart);
    if (!IsReportable(result)) return;
    wchar_t keyPath[kPathChars];
    if (!JoinKeyPath(keyPath, {L"CLSID", name, subkey})) return;
    wchar_t program[kPathChars];
    GetProgramName(data, program);
    // Refills the buffer that RunStandardCheck was given; the problem below takes its arguments
    // from this call.
    GetArguments(data, arguments);
    MainProblemList().PushFront(MakeProblem(kind, {program, arguments, keyPath, L"", data, data}, {keyPath, data}));
  }

  ScanContext& context_;
  // Lives as long as the scan, so a new scan reads the application IDs afresh.
  AppIdIndex appIds_;
};

}  // namespace

// Tries the cheap answers in order: the file part as an absolute file, then on the search path. If
// neither finds it, or the file part is empty, the result of CheckIconFile stands.
DWORD CheckIconFilePart(const wchar_t* filePart) {
  if (filePart[0] != 0 && (IsAbsoluteFilePresent(filePart) || FindOnSearchPath(filePart))) return kPathPresent;
  return CheckIconFile(filePart);
}

void RunClassSubkeysScan(ScanContext& context) { ClassSubkeysScan(context).Run(); }


}  // namespace hivora
