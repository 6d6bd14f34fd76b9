// The category scanner table: a category runs its own scanners by ascending order, whatever
// the order they registered in; categories 11 and up take none.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "core/event_source.h"
#include "core/scan_context.h"
#include "core/scan_dispatch.h"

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

TEST(ScanDispatchTest, RunsTheCategoryScannersByAscendingOrder) {
  static constinit hivora::CategoryScannerTable table;
  EXPECT_TRUE(table.Register(0, 2, &ScannerC));
  EXPECT_TRUE(table.Register(0, 0, &ScannerA));
  EXPECT_TRUE(table.Register(6, 0, &ScannerB));
  EXPECT_TRUE(table.Register(0, 1, &ScannerB));
  EXPECT_FALSE(table.Register(11, 0, &ScannerA));
  EXPECT_FALSE(table.Register(12, 0, &ScannerA));
  EXPECT_FALSE(table.Register(1, 0, nullptr));

  std::recursive_mutex lock;
  hivora::EventSource events(lock);
  std::atomic<bool> abort{false};
  hivora::ScanContext context{events, abort, nullptr, 0x80, 0};
  g_ran.clear();
  EXPECT_EQ(table.Run(context), 3);
  EXPECT_EQ(g_ran, "A0f B0f C0f ");

  context.category = 5;
  g_ran.clear();
  EXPECT_EQ(table.Run(context), 0);
  EXPECT_EQ(g_ran, "");
}

}  // namespace
}  // namespace hv::test
