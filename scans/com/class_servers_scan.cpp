/*
 * Walks the classes under CLSID and judges each by its server registrations. Run passes every
 * class that is not excluded to CheckClass, which may first look for a class without registration
 * and then has CheckServers test the six server subkeys. A class ends up on the valid list, on the
 * unchecked list or on neither, and later reference checks depend on that outcome. The CLSID key
 * stays open in classes_ for the whole walk, since the checks open their class keys through it.
 */
#include "scans/com/class_servers_scan.h"

#include <hivora/hivora.h>
#include <hvplatform/text.h>

#include "core/own_strings.h"
#include "problems/process_state.h"
#include "core/scan_progress.h"
#include "problems/registry_problem.h"
#include "scans/com/classes_root_walk.h"
#include "scans/com/exclusion_lists.h"
#include "core/string_list.h"

namespace hivora {
namespace {

// Concerns the class key as a whole and offers navigation and deletion, while kMissingServer below
// concerns a value and takes kFixAll.
constexpr ProblemKind kUnregisteredClass{.rootKey = kRootClasses,
                                         .valueFlag = kProblemIsKey,
                                         .type = kFixNavigation | kFixDeletion,
                                         .category = kCategoryClassServers,
                                         .subKind = kSubKindClassServer,
                                         .categoryItem = 1,
                                         .descriptionId = 720};
constexpr ProblemKind kMissingServer{.rootKey = kRootClasses,
                                     .valueFlag = kProblemIsValue,
                                     .type = kFixAll,
                                     .category = kCategoryClassServers,
                                     .subKind = kSubKindClassServer,
                                     .categoryItem = 1,
                                     .descriptionId = 721};

// Checked in this order; the first three are the 32-bit registrations.
const wchar_t* const kServerSubkeys[] = {L"InprocServer32", L"LocalServer32", L"InprocHandler32",
                                         L"InprocServer",   L"LocalServer",   L"InprocHandler"};

// The component's own texts naming the subkeys any of which makes a class registered.
constexpr UINT kFirstRegistrationSubkeyText = 1500;
// Inclusive: 1500 to 1515 makes sixteen texts.
constexpr UINT kLastRegistrationSubkeyText = 1515;

constexpr UINT kStartText = 2000;
constexpr UINT kClassText = 2050;
constexpr DWORD kPauseAfterCount = 500;

class ClassServersScan {
 public:
  explicit ClassServersScan(ScanContext& context)
      : context_(context), emptyClassCheck_((context.flags & kScanFlagEmptyClassCheck) != 0) {}

  void Run() {
    if (!OpenKeyForRead(classes_, kClassesRoot, L"CLSID")) return;
    ScanProgress progress(context_, kStartText, kClassText);
    progress.SendStart();
    progress.SetCount(CountSubkeys(classes_.Get(), context_));
    Sleep(kPauseAfterCount);
    LoadClassExclusionList(exclusions_, ValidClassList(), &context_.abort);

    wchar_t name[kPathChars];
    for (DWORD index = 0; EnumerateSubkeyName(classes_.Get(), index, name); ++index) {
      if (context_.Aborted()) break;
      context_.WaitWhilePaused();
      if (!exclusions_.Contains(name)) CheckClass(name);
      progress.ItemDone(name);  // excluded and skipped classes count as done
    }
  }

 private:
  void CheckClass(const wchar_t* name) {
    if (emptyClassCheck_) {
      // A class reported here gets no server check and so reaches neither list. A subkey itself
      // named CLSID is left out of the server check too, but only while the empty-class check is
      // on.
      if (ReportIfUnregistered(name) || hv::EqualsNoCaseAZ(name, L"CLSID")) return;
    }
    CheckServers(name);
  }

  // The empty-class check: true when the class was reported as holding no registration.
  bool ReportIfUnregistered(const wchar_t* name) {
    OwnedKey classKey;
    if (OpenKeyForRead(classKey, classes_.Get(), name)) {
      if (hv::EqualsNoCaseAZ(name, L"CLSID")) return false;
      if (HoldsRegistration(classKey.Get())) return false;
    }
    // A key path that does not fit is not reported: cut, it would name another key.
    wchar_t keyPath[kPathChars];
    // Returning true still ends CheckClass, so such a class is not passed on to the server check.
    if (!JoinKeyPath(keyPath, {L"CLSID", name})) return true;
    RegistryProblem* problem =
        MakeProblemWithFormat(kUnregisteredClass, {L"", L"", keyPath, L"", L"", keyPath}, keyPath);
    ClassServerProblemList().PushFront(problem);
    return true;
  }

  // One subkey from the text range is enough, and failing that an AppID value. A text that does
  // not load is passed over and the search goes on.
  bool HoldsRegistration(HKEY classKey) {
    wchar_t subkey[kPathChars];
    for (UINT id = kFirstRegistrationSubkeyText; id <= kLastRegistrationSubkeyText; ++id) {
      context_.WaitWhilePaused();
      if (LoadOwnString(id, subkey, kPathChars) <= 0) continue;
      OwnedKey registration;
      if (OpenKeyForRead(registration, classKey, subkey)) return true;
    }
    wchar_t appId[kPathChars];
    // In bytes, as RegQueryValueExW expects, not in characters.
    DWORD size = sizeof(appId);
    return RegQueryValueExW(classKey, L"AppID", nullptr, nullptr, reinterpret_cast<BYTE*>(appId), &size) ==
           ERROR_SUCCESS;
  }

  // A missing server outweighs an unchecked one. If InprocServer32 is present and LocalServer32
  // unchecked, the class goes on the unchecked list; if another server is missing as well, it goes
  // on neither, and IsBrokenClassReference then holds for it.
  void CheckServers(const wchar_t* name) {
    OwnedKey classKey;
    if (!OpenKeyForRead(classKey, classes_.Get(), name)) {
      ValidClassList().Add(name);  // nothing can be said against a class we cannot read
      return;
    }
    context_.WaitWhilePaused();
    bool missing = false;
    bool unchecked = false;
    // Does not stop at the first missing server, so each bad subkey gets a problem of its own.
    for (const wchar_t* subkey : kServerSubkeys) {
      PathCheckResult result = CheckServer(classKey.Get(), name, subkey);
      if (result == kPathNotChecked) {
        unchecked = true;
      } else if (result != kPathPresent) {
        missing = true;
      }
    }
    classKey.Reset();
    if (!missing && !unchecked) {
      ValidClassList().Add(name);
    } else if (!missing) {
      UncheckedClassList().Add(name);
    }
  }

  PathCheckResult CheckServer(HKEY classKey, const wchar_t* name, const wchar_t* subkey) {
    OwnedKey server;
    // An absent subkey counts as present because it names no file that could be missing. A class
    // with none of the six therefore ends up valid.
    if (!OpenKeyForRead(server, classKey, subkey)) return kPathPresent;
    wchar_t data[kPathChars];
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    PathCheckResult result = RunStandardCheck(server.Get(), L"", data, filePart, arguments);
    if (!IsReportable(result)) return result;
    wchar_t keyPath[kPathChars];
    // Without a fitting path no problem is made, but the result still counts against the class in
    // CheckServers.
    if (!JoinKeyPath(keyPath, {L"CLSID", name, subkey})) return result;
    wchar_t program[kPathChars];
    GetProgramName(data, program);
    GetArguments(data, arguments);
    ClassServerProblemList().PushFront(
        MakeProblem(kMissingServer, {program, arguments, keyPath, L"", data, data}, {keyPath, data}));
    return result;
  }

  ScanContext& context_;
  const bool emptyClassCheck_;
  OwnedKey classes_;
  StringList exclusions_;
};

}  // namespace

void RunClassServersScan(ScanContext& context) { ClassServersScan(context).Run(); }


}  // namespace hivora
