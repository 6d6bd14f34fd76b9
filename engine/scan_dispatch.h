// Running the scanners of a category, and the file-system search, from the table of what runs
// (engine/scan_table.cpp). A root runs its category's rows by ascending `order` (equal orders
// in table order); a row without a scanner stands for a scan not built yet and runs nothing.
#pragma once

#include <span>

#include <hvplatform/win32.h>

namespace hivora {

struct ScanContext;
class ProblemList;

using CategoryScanner = void (*)(ScanContext&);

// The file-system search that the last search request runs over the main problem list,
// reporting through the requesting root (context.events).
using FileSystemSearch = void (*)(ScanContext& context, ProblemList& problems);

// One row of the table: a scanner of a category and its place among that category's scanners.
struct ScanTableRow {
  DWORD category;
  int order;
  CategoryScanner scanner;  // null: the scan is not built yet, the category runs nothing here
};

// Marks a row whose scan is not built yet.
inline constexpr CategoryScanner kNoScannerYet = nullptr;

// The rows of engine/scan_table.cpp, and its search entry (null: none yet, a search request
// then ends once the side lists are joined).
std::span<const ScanTableRow> ScanTable();
FileSystemSearch TableFileSystemSearch();

// Runs the scanners of `rows` whose category is context.category, by ascending order (equal
// orders in row order). Returns how many ran.
int RunScanRows(std::span<const ScanTableRow> rows, ScanContext& context);

// RunScanRows over the table.
int RunCategoryScanners(ScanContext& context);
// How many scanners a category runs in this build (rows without a scanner not counted).
int CountScanRows(std::span<const ScanTableRow> rows, DWORD category);
int CountCategoryScanners(DWORD category);

// The search a search request runs: the table's, unless replaced. SetFileSystemSearch replaces
// it (tests put a recording search in its place) and returns the one before.
FileSystemSearch SetFileSystemSearch(FileSystemSearch search);
FileSystemSearch CurrentFileSystemSearch();

}  // namespace hivora
