/*
 * Holds one table of scanners and one search pointer for the whole component. Registrations append
 * to the table as they arrive; a run picks the entries of the context's category, sorts that
 * selection and calls each scanner in turn on the calling thread. Nothing here is locked, so
 * registration must not overlap a run.
 */
#include "core/scan_dispatch.h"

#include <algorithm>

#include "core/scan_context.h"

namespace hivora {
namespace {
// Constant-initialized: registrations from other translation units' static initializers may
// run before any dynamic initializer of this one.
constinit CategoryScannerTable g_scanners;
constinit FileSystemSearch g_fileSystemSearch = nullptr;
}  // namespace

FileSystemSearch SetFileSystemSearch(FileSystemSearch search) {
  FileSystemSearch before = g_fileSystemSearch;
  g_fileSystemSearch = search;
  return before;
}

FileSystemSearch CurrentFileSystemSearch() { return g_fileSystemSearch; }

bool CategoryScannerTable::Register(DWORD category, int order, CategoryScanner scanner) {
  if (category > kLastScannedCategory || !scanner || count_ == kCapacity) return false;
  entries_[count_++] = Registration{category, order, scanner};
  return true;
}

int CategoryScannerTable::Run(ScanContext& context) const {
  // The matches are sorted in a copy, sized for a full table of one category, so the table itself
  // keeps its registration order.
  Registration chosen[kCapacity];
  size_t count = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (entries_[i].category == context.category) chosen[count++] = entries_[i];
  }
  // Scanners registered with orders 5, 0, 5 run as second, first, third: the stable sort leaves
  // equal orders as they were registered.
  std::stable_sort(chosen, chosen + count,
                   [](const Registration& a, const Registration& b) { return a.order < b.order; });
  for (size_t i = 0; i < count; ++i) chosen[i].scanner(context);
  return static_cast<int>(count);
}

int CategoryScannerTable::Count(DWORD category) const {
  return static_cast<int>(std::count_if(entries_, entries_ + count_,
                                        [&](const Registration& entry) { return entry.category == category; }));
}

bool RegisterCategoryScanner(DWORD category, int order, CategoryScanner scanner) {
  return g_scanners.Register(category, order, scanner);
}

int RunCategoryScanners(ScanContext& context) { return g_scanners.Run(context); }

int CountCategoryScanners(DWORD category) { return g_scanners.Count(category); }

}  // namespace hivora
