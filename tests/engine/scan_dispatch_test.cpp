// What runs: a category runs its own rows by ascending order, whatever their place in the
// table, rows without a scanner run nothing, and the component's table has rows for every
// category a root can scan.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include <hivora/hivora.h>

#include "core/event_source.h"
#include "core/scan_context.h"
#include "engine/scan_dispatch.h"

namespace hv::test {
namespace {

std::string g_ran;
void Note(char scanner, const hivora::ScanContext& c) {
  g_ran += scanner;
  g_ran += std::to_string(c.category);
  if (c.flags) g_ran += 'f';
  g_ran += ' ';
}
void ScannerA(hivora::ScanContext& c) { Note('A', c); }
void ScannerB(hivora::ScanContext& c) { Note('B', c); }
void ScannerC(hivora::ScanContext& c) { Note('C', c); }

TEST(ScanDispatchTest, RunsTheCategoryRowsByAscendingOrder) {
  constexpr hivora::ScanTableRow rows[] = {
      {0, 2, &ScannerC}, {0, 0, &ScannerA}, {6, 0, &ScannerB}, {0, 1, &ScannerB},
      {0, 1, &ScannerA},  // equal orders keep their row order
      {0, 3, hivora::kNoScannerYet}, {5, 0, hivora::kNoScannerYet},
  };
  std::recursive_mutex lock;
  hivora::EventSource events(lock);
  std::atomic<bool> abort{false};
  hivora::ScanContext context{events, abort, nullptr, 0x80, 0};
  g_ran.clear();
  EXPECT_EQ(hivora::RunScanRows(rows, context), 4);
  EXPECT_EQ(g_ran, "A0f B0f A0f C0f ");

  context.category = 5;  // a row without a scanner
  g_ran.clear();
  EXPECT_EQ(hivora::RunScanRows(rows, context), 0);
  context.category = 11;  // no row at all
  EXPECT_EQ(hivora::RunScanRows(rows, context), 0);
  EXPECT_EQ(g_ran, "");

  // What a root tells hosts as its scanner count: the rows that run.
  EXPECT_EQ(hivora::CountScanRows(rows, 0), 4);
  EXPECT_EQ(hivora::CountScanRows(rows, 5), 0);
  EXPECT_EQ(hivora::CountScanRows(rows, 6), 1);
}

// Every category a root scans (all but the reserved one, which scans nothing) has its rows,
// and within a category no two rows share an order, so the order the table states is the
// order that runs.
TEST(ScanDispatchTest, TheTableHasRowsForEveryScannedCategory) {
  std::set<DWORD> categories;
  std::set<std::pair<DWORD, int>> places;
  for (const hivora::ScanTableRow& row : hivora::ScanTable()) {
    SCOPED_TRACE("category " + std::to_string(row.category) + " order " + std::to_string(row.order));
    EXPECT_LT(row.category, DWORD(hivora::kCategoryReserved9x));
    EXPECT_TRUE(places.insert({row.category, row.order}).second) << "two rows in one place";
    categories.insert(row.category);
  }
  for (DWORD category = 0; category < hivora::kCategoryReserved9x; ++category) {
    EXPECT_EQ(categories.count(category), 1u) << "no row for category " << category;
  }
}

}  // namespace
}  // namespace hv::test
