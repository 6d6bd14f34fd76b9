/*
 * Runs the walk that the system scans share and builds the problems they report. Run opens the
 * area's key, counts its entries for the progress, then enumerates them again and passes each to
 * the derived scan's CheckEntry; SubkeyValuesScan goes one level deeper and calls CheckValue per
 * value. Those hooks come back here through ReportProblem, which creates a problem and hands it to
 * a list. The scan keeps only a reference to its ScanArea, so the area must outlive it.
 */
#include "scans/system/system_scan.h"

#include <cwchar>

#include "core/category_items.h"
#include "core/event_source.h"
#include "core/owned_handles.h"
#include "core/resource_module.h"
#include "core/scan_progress.h"
#include "problems/problem_list.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"

namespace hivora {
namespace {
constexpr DWORD kProblemLevel = 3;
}

namespace {

// A new problem of `kind` with `texts`; the description as SetProblemTextsAndDescription makes
// it. Null when memory runs out.
RegistryProblem* NewProblem(const ProblemKind& kind, const ProblemTextSet& texts, UINT descriptionId,
                            std::initializer_list<const wchar_t*> inserts, const RegistryProblem* neighbour) {
  RegistryProblem* problem = CreateProblem(kind.rootKey, kind.valueFlag, kind.type, kind.category, kind.subKind,
                                           CategoryItem(kind.categoryItem), kProblemLevel);
  if (problem == nullptr) return nullptr;
  if (!SetProblemTextsAndDescription(problem, texts, descriptionId, inserts, neighbour)) {
    // The problem is in no list yet, so the reference held here must be given up before returning
    // null.
    problem->Release();
    return nullptr;
  }
  return problem;
}

ProblemTextSet TextSetOf(const ProblemTexts& texts, const wchar_t* description = nullptr) {
  return {.fileName = texts.fileName,
          .arguments = texts.arguments,
          .keyPath = texts.keyPath,
          .description = description,
          .valueName = texts.valueName,
          .data = texts.data,
          .target = texts.target};
}

}  // namespace

RegistryProblem* MakeProblemWithDescription(const ProblemKind& kind, const ProblemTexts& texts,
                                            const wchar_t* description) {
  // Description id 0 and no inserts go along, because the finished description is already in the
  // text set.
  return NewProblem(kind, TextSetOf(texts, description), 0, {}, nullptr);
}

RegistryProblem* MakeProblem(const ProblemKind& kind, const ProblemTexts& texts,
                             std::initializer_list<const wchar_t*> inserts, const RegistryProblem* neighbour) {
  return NewProblem(kind, TextSetOf(texts), kind.descriptionId, inserts, neighbour);
}

bool ReportProblem(const ProblemKind& kind, const ProblemTexts& texts,
                   std::initializer_list<const wchar_t*> inserts, ProblemList* list) {
  ProblemList& into = list != nullptr ? *list : MainProblemList();
  // The problem made before, mostly of the same key, lends its key path.
  RegistryProblem* problem = MakeProblem(kind, texts, inserts, into.Head());
  if (problem == nullptr) return false;
  into.PushFront(problem);
  return true;
}

bool JoinDirectoryAndName(const wchar_t* directory, const wchar_t* name, wchar_t* path) {
  size_t directoryLength = std::wcslen(directory);
  size_t nameLength = std::wcslen(name);
  // An empty directory also gets the separator: "" and a.hlp give \a.hlp.
  bool separator = directoryLength == 0 || directory[directoryLength - 1] != L'\\';
  size_t total = directoryLength + (separator ? 1 : 0) + nameLength;
  // The terminator needs a place too, so the longest path that fits has kPathChars - 1 characters.
  if (total >= kPathChars) {
    path[0] = 0;
    return false;
  }
  std::wmemcpy(path, directory, directoryLength);
  size_t at = directoryLength;
  if (separator) path[at++] = L'\\';
  std::wmemcpy(path + at, name, nameLength);
  path[total] = 0;
  return true;
}

bool JoinWithBackslash(const wchar_t* first, const wchar_t* second, wchar_t* path) {
  size_t firstLength = std::wcslen(first);
  size_t secondLength = std::wcslen(second);
  size_t total = firstLength + 1 + secondLength;
  if (total >= kPathChars) {
    path[0] = 0;
    return false;
  }
  std::wmemcpy(path, first, firstLength);
  path[firstLength] = L'\\';
  std::wmemcpy(path + firstLength + 1, second, secondLength);
  path[total] = 0;
  return true;
}

void SubkeyValuesScan::CheckEntry(HKEY area, const wchar_t* subkeyName) {
  OwnedKey subkey;
  if (!OpenKeyForRead(subkey, area, subkeyName)) return;
  // The lambda borrows subkey and subkeyName by reference; both stay alive because the value walk
  // finishes before this method returns and the key closes.
  ForEachValueOfSubkey(Context(), subkey.Get(),
                       [&](const wchar_t* valueName) { CheckValue(subkey.Get(), subkeyName, valueName); });
}

bool EnumerateValueName(HKEY key, DWORD index, wchar_t* name) {
  // The size is in and out: the call overwrites it with the length of the name, so each call
  // starts from the full buffer size again.
  DWORD size = kPathChars;
  return RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool EnumerateSubkeyName(HKEY key, DWORD index, wchar_t* name) {
  DWORD size = kPathChars;
  FILETIME lastWrite;
  return RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, &lastWrite) == ERROR_SUCCESS;
}

bool SystemScan::EnumerateEntry(HKEY key, DWORD index, wchar_t* name) const {
  if (area_.entries == AreaEntries::Values) return EnumerateValueName(key, index, name);
  return EnumerateSubkeyName(key, index, name);
}

DWORD SystemScan::CountEntries(HKEY key) const {
  wchar_t name[kPathChars];
  DWORD count = 0;
  // The count doubles as the next index, so it equals the number of names read so far. An abort
  // ends the pass early with a partial count, and the walk in Run then stops at its own abort
  // test.
  while (EnumerateEntry(key, count, name)) {
    if (context_.Aborted()) break;
    ++count;
  }
  return count;
}

bool SystemScan::Run() {
  OwnedKey owned;
  if (OpenKey(owned, area_.root, area_.keyPath, area_.access) != ERROR_SUCCESS) return false;
  HKEY key = owned.Get();

  ScanProgress progress(context_, area_.startTextId, area_.itemTextId);
  if (area_.startTextId != 0) progress.SendStart();
  DWORD count = CountEntries(key);
  progress.SetCount(count);
  if (area_.waitAfterCount != 0) Sleep(area_.waitAfterCount);

  wchar_t name[kPathChars];
  DWORD running = 0;  // progress of a walk without status lines
  // The walk goes by index on the live key, so CheckEntry must not add or delete entries of this
  // key: a deletion would shift later entries down and one could be missed.
  for (DWORD index = 0; EnumerateEntry(key, index, name); ++index) {
    if (context_.Aborted()) break;
    // An entry passed over skips the pause wait and the check, but still reaches the progress step
    // below.
    if (!PassOverUnchecked(name)) {
      context_.WaitWhilePaused();
      CheckEntry(key, name);
    }
    if (area_.itemTextId != 0) {
      progress.ItemDone(name);
    } else if (count != 0) {
      // With a count of 4 the entries report 25, 50, 75 and 100. The test for 0 guards the
      // division when the counting pass found nothing.
      running += 100;
      context_.events.FireProgress(running / count);
    }
  }
  // True means only that the key was opened; a walk cut short by an abort returns it as well.
  return true;
}

}  // namespace hivora
