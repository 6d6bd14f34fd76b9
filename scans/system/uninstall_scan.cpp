/*
 * Reports uninstall commands that fail the standard path check. RunUninstallScan runs a temporary
 * UninstallScan over the Uninstall key's subkeys, and CheckValue handles one value at a time: it
 * filters by name, checks the data, then builds the report from it.
 */
#include "scans/system/uninstall_scan.h"

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

const ScanArea kUninstallArea{HKEY_LOCAL_MACHINE, kUninstallKeyPath, AreaEntries::Subkeys, 2009, 2059};

constexpr ProblemKind kMissingUninstallProgram{.rootKey = kRootLocalMachine,
                                               .valueFlag = kProblemIsKey,
                                               .type = kFixAll,
                                               .category = kCategoryUninstall,
                                               .subKind = kSubKindOther,
                                               .categoryItem = 10,
                                               .descriptionId = 736};

class UninstallScan final : public SubkeyValuesScan {
 public:
  explicit UninstallScan(ScanContext& context) : SubkeyValuesScan(context, kUninstallArea) {}

 private:
  // Display names, icons and QuietUninstallString are not looked at.
  void CheckValue(HKEY subkey, const wchar_t* subkeyName, const wchar_t* valueName) override {
    if (!hv::EqualsNoCaseAZ(valueName, L"UninstallString")) return;
    wchar_t data[kPathChars];
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    if (!IsReportable(RunStandardCheck(subkey, valueName, data, filePart, arguments))) return;
    wchar_t keyPath[kPathChars];
    // For a subkey "Foo" this gives SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Foo,
    // without the hive, which kMissingUninstallProgram carries as rootKey. If the join fails, the
    // finding is dropped unreported.
    if (!JoinWithBackslash(kUninstallKeyPath, subkeyName, keyPath)) return;
    wchar_t fileName[kPathChars];
    GetProgramName(data, fileName);
    // Reuses the buffer already passed to RunStandardCheck, so this must stay after the check and
    // before the report that shows the arguments.
    GetArguments(data, arguments);
    ReportProblem(kMissingUninstallProgram, {fileName, arguments, keyPath, valueName, data, data},
                  {keyPath, valueName, data});
  }
};

}  // namespace

void RunUninstallScan(ScanContext& context) { UninstallScan(context).Run(); }

}  // namespace hivora
