/*
 * Supplies the area and the per-entry check, while the walk itself is started through the Run
 * inherited from SystemScan. CheckEntry narrows each subkey down in steps, from opening it to
 * reading its default value, checking the path and ruling out folders, and returns without a
 * report at the first step that settles the matter.
 */
#include "scans/system/app_paths_scan.h"

#include "core/owned_handles.h"
#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

const ScanArea kAppPathsArea{HKEY_LOCAL_MACHINE, kAppPathsKeyPath, AreaEntries::Subkeys, 2004, 2054};

constexpr ProblemKind kMissingApplication{.rootKey = kRootLocalMachine,
                                          .valueFlag = kProblemIsKey,
                                          .type = kFixAll,
                                          .category = kCategoryAppPaths,
                                          .subKind = kSubKindOther,
                                          .categoryItem = 3,
                                          .descriptionId = 731};

class AppPathsScan final : public SystemScan {
 public:
  explicit AppPathsScan(ScanContext& context) : SystemScan(context, kAppPathsArea) {}

 private:
  // Only the subkey's default value is read; its other values (Path, ...) are not looked at.
  void CheckEntry(HKEY area, const wchar_t* subkeyName) override {
    OwnedKey subkey;
    // A subkey that cannot be opened is passed over, since nothing is known about its program.
    if (RegOpenKeyExW(area, subkeyName, 0, KEY_READ, subkey.Put()) != ERROR_SUCCESS) return;
    wchar_t data[kPathChars];
    if (!ReadCheckedValue(subkey.Get(), L"", data)) return;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    // Both output buffers serve only this call; arguments is filled again from data for the
    // report.
    if (!IsReportable(CheckPathText(data, filePart, arguments))) return;
    // Some installers register their folder rather than the program.
    if (IsDirectory(data)) return;
    wchar_t keyPath[kPathChars];
    // The problem needs the path from the root key, not just the subkey's name: tool.exe becomes
    // SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\tool.exe. If the joined path cannot be
    // built, the entry goes unreported.
    if (!JoinWithBackslash(kAppPathsKeyPath, subkeyName, keyPath)) return;
    wchar_t fileName[kPathChars];
    GetProgramName(data, fileName);
    GetArguments(data, arguments);
    ReportProblem(kMissingApplication, {fileName, arguments, keyPath, L"", data, data}, {keyPath, data});
  }
};

}  // namespace

void RunAppPathsScan(ScanContext& context) { AppPathsScan(context).Run(); }

}  // namespace hivora
