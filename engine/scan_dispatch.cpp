#include "engine/scan_dispatch.h"

#include <cstddef>
#include <utility>

#include "core/scan_context.h"

namespace hivora {
namespace {
// Replaced only by tests, before they scan; constant-initialized, so no static initializer
// of another file can see it unset.
constinit bool g_searchReplaced = false;
constinit FileSystemSearch g_replacedSearch = nullptr;

// The row of `category` that runs after (order, index) `after`: the smallest (order, index)
// beyond it; rows.size() when none is left.
size_t NextRow(std::span<const ScanTableRow> rows, DWORD category, std::pair<int, size_t> after, bool first) {
  size_t best = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    const ScanTableRow& row = rows[i];
    if (row.category != category) continue;
    std::pair<int, size_t> key{row.order, i};
    if (!first && key <= after) continue;
    if (best == rows.size() || key < std::pair<int, size_t>{rows[best].order, best}) best = i;
  }
  return best;
}

}  // namespace

FileSystemSearch SetFileSystemSearch(FileSystemSearch search) {
  FileSystemSearch before = CurrentFileSystemSearch();
  g_replacedSearch = search;
  g_searchReplaced = true;
  return before;
}

FileSystemSearch CurrentFileSystemSearch() {
  return g_searchReplaced ? g_replacedSearch : TableFileSystemSearch();
}

int RunScanRows(std::span<const ScanTableRow> rows, ScanContext& context) {
  // A selection walk instead of a sorted copy: a category has a handful of rows, and a scan
  // allocates nothing before it starts.
  int ran = 0;
  bool first = true;
  std::pair<int, size_t> after{0, 0};
  for (size_t i; (i = NextRow(rows, context.category, after, first)) != rows.size();) {
    first = false;
    after = {rows[i].order, i};
    if (rows[i].scanner == nullptr) continue;
    rows[i].scanner(context);
    ++ran;
  }
  return ran;
}

int RunCategoryScanners(ScanContext& context) { return RunScanRows(ScanTable(), context); }

int CountScanRows(std::span<const ScanTableRow> rows, DWORD category) {
  int count = 0;
  for (const ScanTableRow& row : rows) {
    if (row.category == category && row.scanner != nullptr) ++count;
  }
  return count;
}

int CountCategoryScanners(DWORD category) { return CountScanRows(ScanTable(), category); }

}  // namespace hivora
