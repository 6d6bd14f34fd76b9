// The course of work every system-area scan shares: open the scanned key, send the start
// status line, count the entries, pause briefly, then walk them; for each entry test the abort
// flag, wait on the PauseEvent, check the entry, and report a status line and the progress.
//
// A scan states only what differs: its ScanArea (key, entries, texts), how it checks one entry
// (CheckEntry), and the kind of problem it makes (ProblemKind, ReportProblem):
//
//   class HelpFilesScan final : public SystemScan {
//     ...
//     void CheckEntry(HKEY area, const wchar_t* valueName) override { ... ReportProblem(...); }
//   };
//   HelpFilesScan(context).Run();
#pragma once

#include <initializer_list>

#include <hivora/hivora.h>
#include <hvplatform/win32.h>

#include "core/scan_context.h"
#include "problems/registry_problem.h"
#include "scans/com/path_check.h"

namespace hivora {

class ProblemList;
class RegistryProblem;

// What a walk enumerates: the values of the scanned key, or its subkeys.
enum class AreaEntries { Values, Subkeys };

struct ScanArea {
  HKEY root;
  const wchar_t* keyPath;        // relative to root; opened with `access`
  AreaEntries entries;
  UINT startTextId;              // status line once the key is open; 0 sends none
  UINT itemTextId;               // status line after each entry, then progress; 0 sends progress only
  DWORD waitAfterCount = 500;    // milliseconds slept after the counting pass; 0 sleeps not at all
  REGSAM access = KEY_READ;
};

// The creation arguments and description of the problem a scan makes. The level is always 3.
// Written with designated initialisers and the named constants of problems/registry_problem.h:
//   constexpr ProblemKind kMissingHelpFile{.rootKey = kRootLocalMachine, .valueFlag = kProblemIsValue,
//                                          .type = kFixAll, .category = kCategoryHelpFiles,
//                                          .subKind = kSubKindOther, .categoryItem = 5, .descriptionId = 733};
struct ProblemKind {
  DWORD rootKey;        // 0x80000000 classes root, 0x80000001 current user, 0x80000002 local machine
  DWORD valueFlag;      // 1: the problem is the value; 0: the whole key
  DWORD type;           // fix kinds
  DWORD category;       // the ScanCategory it is listed under
  DWORD subKind;
  DWORD categoryItem;   // number of the shared category item
  UINT descriptionId;   // ResourceModule text formatted with the inserts
};

// The problem's texts in the order of SetProblemTexts, the description aside (it is formatted
// from ProblemKind::descriptionId). Null leaves a text absent.
struct ProblemTexts {
  const wchar_t* fileName;
  const wchar_t* arguments;
  const wchar_t* keyPath;
  const wchar_t* valueName;
  const wchar_t* data;
  const wchar_t* target;
};

// A new problem of `kind` with its seven texts, listed nowhere yet (one reference, which the
// list it is pushed onto takes over); null when it cannot be created. The description is the
// resource text kind.descriptionId with FormatMessage inserts (%1, %2, ... in order; ten at
// most), formatted when it is read. `neighbour`, the problem made before, shares its key path
// when it is the same.
RegistryProblem* MakeProblem(const ProblemKind& kind, const ProblemTexts& texts,
                             std::initializer_list<const wchar_t*> inserts,
                             const RegistryProblem* neighbour = nullptr);
// The same with the description given (null leaves it absent).
RegistryProblem* MakeProblemWithDescription(const ProblemKind& kind, const ProblemTexts& texts,
                                            const wchar_t* description);

// MakeProblem, then the problem goes in front of `list` (the main problem list when null).
// False when the problem cannot be created: the entry is then passed over.
bool ReportProblem(const ProblemKind& kind, const ProblemTexts& texts,
                   std::initializer_list<const wchar_t*> inserts, ProblemList* list = nullptr);

// The directory, a backslash unless it already ends with one, and the name, in kPathChars
// characters. False, with `path` emptied, when the join does not fit.
bool JoinDirectoryAndName(const wchar_t* directory, const wchar_t* name, wchar_t* path);

// "%s\%s": the first text, always a backslash, and the second, in kPathChars characters (key
// paths of subkey entries; a directory ending in a backslash keeps both). False, with `path`
// emptied, when the join does not fit.
bool JoinWithBackslash(const wchar_t* first, const wchar_t* second, wchar_t* path);

class SystemScan {
 public:
  SystemScan(ScanContext& context, const ScanArea& area) : context_(context), area_(area) {}
  virtual ~SystemScan() = default;
  SystemScan(const SystemScan&) = delete;
  SystemScan& operator=(const SystemScan&) = delete;

  // Opens the area and walks it; false (and no event at all) when the key cannot be opened.
  bool Run();

 protected:
  // Called after the abort test and before the wait on the PauseEvent; true passes the entry
  // over (no read, no check), though it still counts for the progress.
  virtual bool PassOverUnchecked(const wchar_t* /*entryName*/) { return false; }
  // Checks one entry of the open area key (a value name, or a subkey name) and reports what
  // is broken. Called after the abort test and the wait on the PauseEvent.
  virtual void CheckEntry(HKEY area, const wchar_t* entryName) = 0;

  ScanContext& Context() const { return context_; }
  const ScanArea& Area() const { return area_; }

 private:
  // RegEnumValueW / RegEnumKeyExW of the name at `index` into kPathChars characters.
  bool EnumerateEntry(HKEY key, DWORD index, wchar_t* name) const;
  DWORD CountEntries(HKEY key) const;

  ScanContext& context_;
  const ScanArea& area_;
};

// A walk over subkeys that looks into each subkey's values: each subkey is opened with KEY_READ
// (one that cannot be opened is passed over, still counted for the progress) and its values
// are handed to CheckValue with the abort test and the PauseEvent wait before each.
class SubkeyValuesScan : public SystemScan {
 public:
  using SystemScan::SystemScan;

 protected:
  virtual void CheckValue(HKEY subkey, const wchar_t* subkeyName, const wchar_t* valueName) = 0;

 private:
  void CheckEntry(HKEY area, const wchar_t* subkeyName) final;
};

// RegEnumKeyExW of the subkey at `index` into kPathChars characters.
bool EnumerateSubkeyName(HKEY key, DWORD index, wchar_t* name);

// For the scans that look into each subkey's values: walks the value names of `subkey` from
// index 0 until the enumeration fails, testing the abort flag (which ends the walk) and waiting
// on the PauseEvent before each; calls check(valueName) for every value.
bool EnumerateValueName(HKEY key, DWORD index, wchar_t* name);
template <typename CheckValue>
void ForEachValueOfSubkey(const ScanContext& context, HKEY subkey, CheckValue&& check) {
  wchar_t name[kPathChars];
  for (DWORD index = 0; EnumerateValueName(subkey, index, name); ++index) {
    if (context.Aborted()) return;
    context.WaitWhilePaused();
    check(static_cast<const wchar_t*>(name));
  }
}

}  // namespace hivora
