/*
 * Walks the extension keys of HKEY_CLASSES_ROOT and follows each one's default value to a class or
 * a ProgID. One pass counts the extensions for the progress figure, then the exclusion list is
 * loaded, and a second pass checks each extension that is not excluded. A broken one becomes a
 * problem, which is placed under the earlier problem that explains it, or in the shell-extension
 * list when there is none. The class-server and ProgID lists are read for this, so the scans that
 * fill them have to run first.
 */
#include "scans/com/file_extension_scan.h"

#include <cwchar>

#include <hivora/hivora.h>

#include "core/event_source.h"
#include "problems/process_state.h"
#include "core/scan_progress.h"
#include "problems/registry_problem.h"
#include "scans/com/class_lookup.h"
#include "scans/com/classes_root_walk.h"
#include "scans/com/dependent_placement.h"
#include "scans/com/exclusion_lists.h"
#include "core/string_list.h"

namespace hivora {
namespace {

constexpr ProblemKind kExtensionWithInvalidClass{.rootKey = kRootClasses,
                                                 .valueFlag = kProblemIsValue,
                                                 .type = kFixNavigation | kFixDeletion,
                                                 .category = kCategoryClassServers,
                                                 .subKind = kSubKindExtension,
                                                 .categoryItem = 2,
                                                 .descriptionId = 726};
constexpr ProblemKind kExtensionLeadingNowhere{.rootKey = kRootClasses,
                                               .valueFlag = kProblemIsKey,
                                               .type = kFixNavigation | kFixDeletion,
                                               .category = kCategoryClassServers,
                                               .subKind = kSubKindExtension,
                                               .categoryItem = 2,
                                               .descriptionId = 727};

constexpr UINT kStartText = 2002;
constexpr UINT kExtensionText = 2052;
constexpr DWORD kPauseAfterCount = 500;
// A value formed by "CLSID\%s" from a braced class has its brace as the seventh character.
constexpr size_t kBracedClassOffset = 6;

class FileExtensionScan {
 public:
  explicit FileExtensionScan(ScanContext& context)
      : context_(context), classServerProblems_(ClassServerProblemList()), progIdProblems_(ProgIdProblemList()) {}

  void Run() {
    SendStatusText(context_.events, kStartText);
    const DWORD extensions = CountSubkeys(kClassesRoot, context_, true);
    Sleep(kPauseAfterCount);
    // The result is not needed: when the key cannot be opened the list stays empty, and every
    // extension is checked. Loading has to come before the walk, which looks up each name in it.
    LoadExtensionExclusionList(exclusions_, &context_.abort);

    wchar_t name[kPathChars];
    DWORD walked = 0;
    for (DWORD index = 0; EnumerateSubkeyName(kClassesRoot, index, name); ++index) {
      if (context_.Aborted()) break;
      context_.WaitWhilePaused();
      if (IsExtensionKeyName(name)) {
        if (!exclusions_.Contains(name)) CheckExtension(name);
        // The count is zero when the counting pass was aborted at once or found no extension, and
        // one may have been added since. The test keeps the division below from dividing by zero.
        if (extensions != 0) {
          SendStatusWithName(context_.events, kExtensionText, name);
          // Every key walked counts, extension or not, over the number of extensions.
          context_.events.FireProgress(100 * walked / extensions);
        }
      }
      ++walked;
    }
  }

 private:
  void CheckExtension(const wchar_t* extension) {
    wchar_t value[kPathChars];
    // An extension without a default value, or with an empty one, names nothing that could be
    // broken, so it is not reported.
    if (!ReadDefaultOfSubkey(kClassesRoot, extension, value)) return;
    // In "CLSID\{...", the characters C, L, S, I, D and the backslash take positions 0 to 5, and
    // the brace is at 6. The length is tested first because the buffer holds nothing defined past
    // the terminator. "txtfile" is long enough but has an e at position 6, so it is taken as a
    // ProgID.
    if (std::wcslen(value) > kBracedClassOffset && value[kBracedClassOffset] == L'{') {
      CheckBracedClass(extension, value, value + kBracedClassOffset);
    } else {
      CheckProgId(extension, value);
    }
  }

  void CheckBracedClass(const wchar_t* extension, const wchar_t* value, const wchar_t* classText) {
    if (!IsBrokenClassReference(classText)) return;
    RegistryProblem* problem =
        MakeProblem(kExtensionWithInvalidClass, {L"", L"", extension, L"", value, L""}, {extension, value});
    if (problem == nullptr) return;
    if (RegistryProblem* server = classServerProblems_.FindByClass(value)) {
      // This goes through the index rather than straight to the server's dependents, so that later
      // FindDependent calls see the new entry.
      classServerProblems_.AddDependent(server, problem);
    } else {
      ShellExtensionProblemList().PushFront(problem);
    }
  }

  void CheckProgId(const wchar_t* extension, const wchar_t* value) {
    if (IsValidProgId(value)) return;
    wchar_t shellEx[kPathChars];
    OwnedKey handlers;
    // An extension whose ProgID is not valid still leads somewhere when it has a ShellEx subkey.
    // Being able to open that key is enough; its contents are not read.
    if (JoinKeyPath(shellEx, {extension, L"ShellEx"}) && OpenKeyForRead(handlers, kClassesRoot, shellEx)) return;
    RegistryProblem* problem =
        MakeProblem(kExtensionLeadingNowhere, {L"", L"", extension, L"", value, L""}, {extension, value});
    if (problem == nullptr) return;
    RegistryProblem* cause = progIdProblems_.Find(value);
    // A ProgID problem that itself follows from a class-server problem stands among that problem's
    // dependents and not in the ProgID list, so both places are searched.
    if (cause == nullptr) cause = classServerProblems_.FindDependent(value);
    if (cause != nullptr) {
      // A direct push is enough here: the indexes cover the two lists and the direct dependents of
      // class-server problems, and a dependent of a ProgID problem belongs to none of these.
      cause->dependents.PushFront(problem);
    } else {
      ShellExtensionProblemList().PushFront(problem);
    }
  }

  ScanContext& context_;
  ClassServerProblemIndex classServerProblems_;
  KeyPathProblemIndex progIdProblems_;
  StringList exclusions_;
};

}  // namespace

void RunFileExtensionScan(ScanContext& context) { FileExtensionScan(context).Run(); }


}  // namespace hivora
