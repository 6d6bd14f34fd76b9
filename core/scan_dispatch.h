// Which scanners a ScanCategory runs. Scanners register from a static initializer in their
// own .cpp:
//   static const bool registered = RegisterCategoryScanner(5, 0, &RunHelpFilesScan);
// The table is constant-initialized, so the order in which translation units register does
// not matter; a root runs its category's scanners by ascending `order`.
#pragma once

#include <cstddef>

#include <hvplatform/win32.h>

namespace hivora {

struct ScanContext;
using CategoryScanner = void (*)(ScanContext&);

// False for a category outside 0 to 10 (11 scans nothing), a null scanner or a full table.
bool RegisterCategoryScanner(DWORD category, int order, CategoryScanner scanner);

// Runs the scanners of context.category by ascending order (equal orders in registration
// order); nothing for a category without scanners. Returns how many ran.
int RunCategoryScanners(ScanContext& context);
// How many scanners a category runs in this build.
int CountCategoryScanners(DWORD category);

class ProblemList;

// The file-system search that the last search request runs over the main problem list,
// reporting through the requesting root (context.events). Installed by the search module from
// a static initializer; until one is installed a search request ends once the side lists are
// joined. Returns the search installed before.
using FileSystemSearch = void (*)(ScanContext& context, ProblemList& problems);
FileSystemSearch SetFileSystemSearch(FileSystemSearch search);
FileSystemSearch CurrentFileSystemSearch();

// The table behind the two functions above.
class CategoryScannerTable {
 public:
  static constexpr size_t kCapacity = 64;  // every scanner of the component, with room to spare
  static constexpr DWORD kLastScannedCategory = 10;

  constexpr CategoryScannerTable() = default;
  bool Register(DWORD category, int order, CategoryScanner scanner);
  int Run(ScanContext& context) const;
  int Count(DWORD category) const;

 private:
  struct Registration {
    DWORD category = 0;
    int order = 0;
    CategoryScanner scanner = nullptr;
  };
  Registration entries_[kCapacity] = {};
  size_t count_ = 0;
};

}  // namespace hivora
