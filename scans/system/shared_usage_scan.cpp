#include "scans/system/shared_usage_scan.h"

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

const ScanArea kSharedUsageArea{HKEY_LOCAL_MACHINE, kSharedUsageKeyPath, AreaEntries::Subkeys, 2008, 2058};

constexpr ProblemKind kMissingSharedFile{.rootKey = kRootLocalMachine,
                                         .valueFlag = kProblemIsKey,
                                         .type = kFixAll,
                                         .category = kCategorySharedUsage,
                                         .subKind = kSubKindOther,
                                         .categoryItem = 7,
                                         .descriptionId = 735};

class SharedUsageScan final : public SubkeyValuesScan {
 public:
  explicit SharedUsageScan(ScanContext& context) : SubkeyValuesScan(context, kSharedUsageArea) {}

 private:
  // Only the default value counts: it holds the directory of the file the subkey is named after.
  void CheckValue(HKEY subkey, const wchar_t* subkeyName, const wchar_t* valueName) override {
    if (valueName[0] != 0) return;
    wchar_t data[kPathChars];
    if (!ReadCheckedValue(subkey, valueName, data)) return;
    // The directory and the name always get a backslash between them, as the register's
    // writers expect; a path that does not fit is passed over rather than cut.
    wchar_t fullPath[kPathChars];
    if (!JoinWithBackslash(data, subkeyName, fullPath)) return;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    // The drive filter looks at the directory: it lies on the drive of the full path.
    PathCheckResult result = IsExcludedPath(fullPath) || IsSkippedDrive(data)
                                 ? kPathNotChecked
                                 : CheckPath(fullPath, filePart, arguments);
    if (!IsReportable(result)) return;
    wchar_t keyPath[kPathChars];
    if (!JoinWithBackslash(kSharedUsageKeyPath, subkeyName, keyPath)) return;
    wchar_t fileName[kPathChars];
    GetProgramName(fullPath, fileName);
    GetArguments(data, arguments);
    ReportProblem(kMissingSharedFile, {fileName, arguments, keyPath, L"", data, fullPath}, {keyPath, L"", fullPath});
  }
};

}  // namespace

void RunSharedUsageScan(ScanContext& context) { SharedUsageScan(context).Run(); }

}  // namespace hivora
