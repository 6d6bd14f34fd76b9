/*
 * Builds a summary and a details text for one repair, deletion or refusal and fires them at the
 * host through the solution's event source. The operation picks the resource texts,
 * FormatDescription fills them in, and each result becomes a BSTR. The pair goes out together or
 * not at all.
 */
#include <hivora/hivora.h>

#include "core/owned_handles.h"
#include "core/resource_module.h"
#include "problems/fix_actions.h"
#include "problems/registry_problem.h"
#include "problems/solution.h"

namespace hivora {

namespace {

struct ReportTexts {
  UINT summary;
  UINT details;
};

// Takes a text made by FormatDescription into a BSTR; empty when either is missing.
BstrHolder TakeAsBstr(wchar_t* text) {
  OwnedLocalText owned(text);
  if (!owned) return BstrHolder();
  return BstrHolder(owned.Get());
}

}  // namespace

void SendFixReport(CoVexRSSolution& solution, const RegistryProblem& problem, DWORD operation) {
  // Starts at 0, so if the call leaves it unwritten the report is still sent.
  DWORD options = 0;
  solution.Events().AskScanOptions(&options);
  if (options & kScanOptionNoFixReport) return;

  HMODULE module = ResourceModuleHandle();
  const wchar_t* rootName = RootKeyName(problem.rootKey);
  if (!rootName) rootName = L"";
  const wchar_t* keyPath = problem.keyPath.GetOrEmpty();
  const wchar_t* valueName = problem.valueName.GetOrEmpty();
  if (!*valueName) valueName = L"(Default)";

  wchar_t* summary = nullptr;
  wchar_t* details = nullptr;
  switch (operation) {
    case kOperationRepair:
      summary = FormatDescription(module, 900, rootName, keyPath, valueName);
      // Nine inserts: %1 to %3 locate the value, %4 is the problem's data, %5 to %7 repeat the
      // location, and %8 and %9 are the candidate and its arguments.
      details = FormatDescription(module, 950, rootName, keyPath, valueName, problem.data.GetOrEmpty(), rootName,
                                  keyPath, valueName, solution.CandidatePath(), problem.arguments.GetOrEmpty());
      break;
    case kOperationDeletion:
      if (problem.valueFlag == 1) {
        summary = FormatDescription(module, 901, rootName, keyPath, valueName);
        details = FormatDescription(module, 952, rootName, keyPath, valueName);
      } else {
        summary = FormatDescription(module, 902, rootName, keyPath);
        details = FormatDescription(module, 951, rootName, keyPath);
      }
      break;
    case kOperationProtected:
      summary = FormatDescription(module, 903, rootName, keyPath);
      details = FormatDescription(module, 953, rootName, keyPath);
      break;
    // An unknown operation leaves both texts null, so nothing is sent.
    default:
      break;
  }
  // Both are converted before either is tested, so when one failed to format the other is still
  // freed.
  BstrHolder summaryText = TakeAsBstr(summary);
  BstrHolder detailsText = TakeAsBstr(details);
  if (!summaryText || !detailsText) return;
  // The event source frees both texts after the delivery.
  solution.Events().FireFixReport(summaryText.Release(), detailsText.Release(), 0);
}

}  // namespace hivora
