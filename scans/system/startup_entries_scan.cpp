#include "scans/system/startup_entries_scan.h"

#include <iterator>

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

constexpr ProblemKind kMissingStartupProgram{.rootKey = kRootLocalMachine,
                                             .valueFlag = kProblemIsValue,
                                             .type = kFixAll,
                                             .category = kCategoryStartup,
                                             .subKind = kSubKindOther,
                                             .categoryItem = 6,
                                             .descriptionId = 734};

// Only the first walk talks to the host beyond the progress: its start line, its pause after
// the count and its per-entry lines. Each walk counts and reports progress on its own.
ScanArea StartupArea(size_t walk) {
  bool first = walk == 0;
  return ScanArea{HKEY_LOCAL_MACHINE,  kStartupKeyPaths[walk], AreaEntries::Values, first ? 2007u : 0u,
                  first ? 2057u : 0u, first ? 500u : 0u};
}

class StartupWalk final : public SystemScan {
 public:
  StartupWalk(ScanContext& context, const ScanArea& area) : SystemScan(context, area) {}

 private:
  void CheckEntry(HKEY area, const wchar_t* valueName) override {
    wchar_t data[kPathChars];
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    if (!IsReportable(RunStandardCheck(area, valueName, data, filePart, arguments))) return;
    wchar_t fileName[kPathChars];
    GetProgramName(data, fileName);
    GetArguments(data, arguments);
    const wchar_t* keyPath = Area().keyPath;
    ReportProblem(kMissingStartupProgram, {fileName, arguments, keyPath, valueName, data, data},
                  {keyPath, valueName, data});
  }
};

}  // namespace

// After a stop or cancel the later walks still open their keys, but their counting passes end at
// once and nothing is checked.
void RunStartupEntriesScan(ScanContext& context) {
  for (size_t walk = 0; walk < std::size(kStartupKeyPaths); ++walk) {
    ScanArea area = StartupArea(walk);
    StartupWalk(context, area).Run();
  }
}

}  // namespace hivora
