#include "scans/system/static_drivers_scan.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

constexpr DWORD kWorkChars = 1280;
// Two bytes per character of a path and the terminator: room for any double-byte code page.
constexpr int kNarrowBytes = 2 * kPathChars + 1;

// The start line and the per-subkey lines, but no pause after the count.
const ScanArea kStaticDriversArea{HKEY_LOCAL_MACHINE, kStaticDriversKeyPath, AreaEntries::Subkeys, 2011, 2061, 0};

constexpr ProblemKind kMissingDriverFile{.rootKey = kRootLocalMachine,
                                         .valueFlag = kProblemIsValue,
                                         .type = kFixAll,
                                         .category = kCategoryStaticDrivers,
                                         .subKind = kSubKindOther,
                                         .categoryItem = 9,
                                         .descriptionId = 738};

// The default ANSI code page of the thread's locale, else the system's.
UINT ThreadAnsiCodePage() {
  char digits[8] = {};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof(digits)) > 0) {
    UINT codePage = static_cast<UINT>(std::strtoul(digits, nullptr, 10));
    if (codePage != 0) return codePage;
  }
  return GetACP();
}

// The text in the thread's ANSI code page; false when it does not fit or a character has no byte
// there (the narrow copy would name something else).
bool NarrowWithAnsi(const wchar_t* text, char* narrow) {
  BOOL usedDefault = FALSE;
  int written = WideCharToMultiByte(ThreadAnsiCodePage(), WC_NO_BEST_FIT_CHARS, text, -1, narrow, kNarrowBytes,
                                    nullptr, &usedDefault);
  return written > 0 && !usedDefault;
}

// The narrow text read as OEM into `wide` of kWorkChars characters; false when it would not fit.
bool WidenFromOem(const char* narrow, wchar_t* wide) {
  if (std::strlen(narrow) >= kWorkChars) return false;
  return OemToCharW(narrow, wide) != FALSE;
}

bool IsStaticVxdData(const wchar_t* data) {
  // '*VMM' and the like are parts of the system itself; a list of names is not one file.
  return data[0] != L'*' && std::wcschr(data, L',') == nullptr;
}

class StaticDriversScan final : public SubkeyValuesScan {
 public:
  explicit StaticDriversScan(ScanContext& context) : SubkeyValuesScan(context, kStaticDriversArea) {}

 private:
  void CheckValue(HKEY subkey, const wchar_t* subkeyName, const wchar_t* valueName) override {
    if (!hv::EqualsNoCaseAZ(valueName, L"StaticVxd")) return;
    wchar_t data[kPathChars];
    if (!ReadCheckedValue(subkey, valueName, data) || !IsStaticVxdData(data)) return;
    if (IsExcludedPath(data) || IsSkippedDrive(data) || !IsOemDriverText(data)) return;
    wchar_t text[kPathChars];
    if (!ConvertFromOem(data, text)) return;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    if (!IsReportable(CheckPath(text, filePart, arguments))) return;
    wchar_t keyPath[kPathChars];
    if (!JoinWithBackslash(kStaticDriversKeyPath, subkeyName, keyPath)) return;
    wchar_t fileName[kPathChars];
    GetProgramName(text, fileName);
    GetArguments(text, arguments);
    ReportProblem(kMissingDriverFile, {fileName, arguments, keyPath, valueName, text, text},
                  {keyPath, valueName, text});
  }
};

bool OnWindows9x() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // A version that cannot be read does not stop the scan.
  return !GetVersionExW(&version) || version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

}  // namespace

bool IsOemDriverText(const wchar_t* text) {
  char narrow[kNarrowBytes];
  wchar_t wide[kWorkChars];
  // Read as OEM, the ANSI bytes of the text give the text again...
  if (!NarrowWithAnsi(text, narrow) || !WidenFromOem(narrow, wide) || !hv::EqualsNoCaseAZ(wide, text)) return false;
  // ...and the OEM code page holds every character of it unchanged.
  char oem[kNarrowBytes];
  if (std::wcslen(text) >= kPathChars || !CharToOemW(text, oem)) return false;
  return WidenFromOem(oem, wide) && hv::EqualsNoCaseAZ(wide, text);
}

bool ConvertFromOem(const wchar_t* text, wchar_t* converted) {
  char narrow[kNarrowBytes];
  wchar_t wide[kWorkChars];
  if (!NarrowWithAnsi(text, narrow) || !WidenFromOem(narrow, wide) || std::wcslen(wide) >= kPathChars) return false;
  std::wcscpy(converted, wide);
  return true;
}

void RunStaticDriversScan(ScanContext& context) {
  if (!OnWindows9x()) return;
  StaticDriversScan(context).Run();
}

}  // namespace hivora
