/*
 * Treats each value name under one HKEY_LOCAL_MACHINE key as a full path, and reports the value
 * when the path check's result is reportable. The inherited Run enumerates the names and calls
 * CheckEntry, which filters a name before checking it and then builds the problem from that name
 * alone.
 */
#include "scans/system/shared_libraries_scan.h"

#include <cwchar>

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

const ScanArea kSharedLibrariesArea{HKEY_LOCAL_MACHINE, kSharedLibrariesKeyPath, AreaEntries::Values, 2010, 2060};

constexpr ProblemKind kMissingSharedLibrary{.rootKey = kRootLocalMachine,
                                            .valueFlag = kProblemIsValue,
                                            .type = kFixAll,
                                            .category = kCategorySharedLibraries,
                                            .subKind = kSubKindOther,
                                            .categoryItem = 8,
                                            .descriptionId = 721};

class SharedLibrariesScan final : public SystemScan {
 public:
  explicit SharedLibrariesScan(ScanContext& context) : SystemScan(context, kSharedLibrariesArea) {}

 private:
  // The value name is the path, taken as written: nothing is read and nothing expanded. Names
  // holding "VEXLOG" (exactly so) are the maker's own log files, which come and go.
  void CheckEntry(HKEY, const wchar_t* path) override {
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    // The filters come first and short-circuit, so CheckPath runs only for a name that passes all
    // three. Otherwise filePart and arguments stay unset, which is harmless because neither is
    // read below.
    PathCheckResult result = IsExcludedPath(path) || IsSkippedDrive(path) || std::wcsstr(path, L"VEXLOG") != nullptr
                                 ? kPathNotChecked
                                 : CheckPath(path, filePart, arguments);
    if (!IsReportable(result)) return;
    wchar_t fileName[kPathChars];
    GetProgramName(path, fileName);
    const wchar_t* keyPath = Area().keyPath;
    // The path serves as both value name and target; arguments and data stay empty.
    ReportProblem(kMissingSharedLibrary, {fileName, L"", keyPath, path, L"", path}, {keyPath, path});
  }
};

}  // namespace

void RunSharedLibrariesScan(ScanContext& context) { SharedLibrariesScan(context).Run(); }

}  // namespace hivora
