/*
 * Joins the data and name of each value under one HKEY_LOCAL_MACHINE key into a full path and
 * reports the value when the path check's result is reportable. The inherited Run opens the key,
 * drives the walk and hands each value name to CheckEntry, which returns without a report at the
 * first step that fails.
 */
#include "scans/system/help_files_scan.h"

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

const ScanArea kHelpFilesArea{HKEY_LOCAL_MACHINE, kHelpFilesKeyPath, AreaEntries::Values, 2006, 2056};

constexpr ProblemKind kMissingHelpFile{.rootKey = kRootLocalMachine,
                                       .valueFlag = kProblemIsValue,
                                       .type = kFixAll,
                                       .category = kCategoryHelpFiles,
                                       .subKind = kSubKindOther,
                                       .categoryItem = 5,
                                       .descriptionId = 733};

class HelpFilesScan final : public SystemScan {
 public:
  explicit HelpFilesScan(ScanContext& context) : SystemScan(context, kHelpFilesArea) {}

 private:
  void CheckEntry(HKEY area, const wchar_t* valueName) override {
    wchar_t data[kPathChars];
    if (!ReadCheckedValue(area, valueName, data)) return;
    // A directory and name that do not fit one path are passed over rather than cut: a cut
    // path would name some other file.
    wchar_t fullPath[kPathChars];
    // Data C:\Help with the name a.hlp gives C:\Help\a.hlp, and so does C:\Help\, since a closing
    // backslash is not doubled.
    if (!JoinDirectoryAndName(data, valueName, fullPath)) return;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    if (!IsReportable(CheckPathText(fullPath, filePart, arguments))) return;
    // Refills the buffer from the data alone, so the problem carries the arguments of the stored
    // text.
    GetArguments(data, arguments);
    ReportProblem(kMissingHelpFile, {valueName, arguments, kHelpFilesKeyPath, valueName, data, fullPath},
                  {kHelpFilesKeyPath, valueName, fullPath});
  }
};

}  // namespace

void RunHelpFilesScan(ScanContext& context) { HelpFilesScan(context).Run(); }

}  // namespace hivora
