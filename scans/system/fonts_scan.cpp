#include "scans/system/fonts_scan.h"

#include <cwchar>

#include <hivora/com_holders.h>

#include "scans/com/path_check.h"
#include "scans/system/system_scan.h"

namespace hivora {
namespace {

constexpr DWORD kFolderChars = 1280;
constexpr int kCsidlFonts = 0x14;

constexpr ProblemKind kMissingFontFile{.rootKey = kRootLocalMachine,
                                       .valueFlag = kProblemIsValue,
                                       .type = kFixAll,
                                       .category = kCategoryFonts,
                                       .subKind = kSubKindOther,
                                       .categoryItem = 4,
                                       .descriptionId = 732};

// The PIDL of the fonts folder, freed with the shell's allocator when the scan ends.
class FolderIdList {
 public:
  FolderIdList() = default;
  ~FolderIdList() {
    if (list_ == nullptr) return;
    ComRef<IMalloc> allocator;
    if (SHGetMalloc(allocator.Put()) == S_OK && allocator) allocator->Free(list_);
  }
  FolderIdList(const FolderIdList&) = delete;
  FolderIdList& operator=(const FolderIdList&) = delete;
  LPITEMIDLIST* Out() { return &list_; }
  LPCITEMIDLIST Get() const { return list_; }

 private:
  LPITEMIDLIST list_ = nullptr;
};

// The fonts folder with a trailing backslash, in kFolderChars characters; false when the shell
// does not know it.
bool FontsFolder(FolderIdList& idList, wchar_t* folder) {
  if (SHGetSpecialFolderLocation(nullptr, kCsidlFonts, idList.Out()) != S_OK || idList.Get() == nullptr) return false;
  if (!SHGetPathFromIDListW(idList.Get(), folder)) return false;
  size_t length = std::wcslen(folder);
  if (length + 1 >= kFolderChars) return false;
  folder[length] = L'\\';
  folder[length + 1] = 0;
  return true;
}

const wchar_t* FontsKeyPath() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return kFontsKeyPath9x;
  return kFontsKeyPathNt;
}

// "\\..." and "X:\..." are taken as they are; anything else lies in the fonts folder.
bool IsAbsoluteFontPath(const wchar_t* data) {
  if (data[0] == L'\\' && data[1] == L'\\') return true;
  return data[0] != 0 && data[1] == L':' && data[2] == L'\\';
}

class FontsScan final : public SystemScan {
 public:
  FontsScan(ScanContext& context, const ScanArea& area, const wchar_t* folder)
      : SystemScan(context, area), folder_(folder) {}

 private:
  // "SerialNumber" is not a font; it still counts for the progress.
  bool PassOverUnchecked(const wchar_t* valueName) override { return hv::EqualsNoCaseAZ(valueName, L"SerialNumber"); }

  void CheckEntry(HKEY area, const wchar_t* valueName) override {
    wchar_t data[kPathChars];
    if (!ReadCheckedValue(area, valueName, data)) return;
    wchar_t fullPath[kFolderChars];
    if (!FullPath(data, fullPath)) return;
    wchar_t filePart[kPathChars];
    wchar_t arguments[kPathChars];
    if (!IsReportable(CheckPathText(fullPath, filePart, arguments))) return;
    wchar_t fileName[kPathChars];
    GetProgramName(fullPath, fileName);
    GetArguments(data, arguments);
    const wchar_t* keyPath = Area().keyPath;
    ReportProblem(kMissingFontFile, {fileName, arguments, keyPath, valueName, data, fullPath},
                  {keyPath, valueName, fullPath});
  }

  // A path that does not fit the path check's texts is passed over rather than cut: a cut path
  // would name some other file.
  bool FullPath(const wchar_t* data, wchar_t* fullPath) const {
    if (IsAbsoluteFontPath(data)) {
      std::wcscpy(fullPath, data);
      return true;
    }
    size_t folderLength = std::wcslen(folder_);
    size_t dataLength = std::wcslen(data);
    if (folderLength + dataLength >= kPathChars) return false;
    std::wmemcpy(fullPath, folder_, folderLength);
    std::wmemcpy(fullPath + folderLength, data, dataLength + 1);
    return true;
  }

  const wchar_t* folder_;
};

}  // namespace

void RunFontsScan(ScanContext& context) {
  FolderIdList idList;
  wchar_t folder[kFolderChars];
  if (!FontsFolder(idList, folder)) return;
  const ScanArea area{HKEY_LOCAL_MACHINE, FontsKeyPath(), AreaEntries::Values, 2005, 2055};
  FontsScan(context, area, folder).Run();
}

}  // namespace hivora
