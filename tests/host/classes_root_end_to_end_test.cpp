// The HKEY_CLASSES_ROOT scans (categories 0 and 1) through the host on
// tests/e2e/machines/classes-root: the listed problems (category, key, value, file and
// description) must be the lines of the machine's expected-problems.txt, and the host options
// change exactly what they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end_support.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMachine = HV_SOURCE_DIR "/tests/e2e/machines/classes-root";

// "problem <category>\t<key>\t<value>\t<file>\t<description>", sorted.
std::vector<std::string> ProblemLines(const JsonValue& report) {
  // The fields are joined with tabs in the same layout as the expected file, so whole lines can be
  // compared as text. An empty field still keeps its tab.
  std::vector<std::string> lines;
  for (const JsonValue& p : report["problems"].items) {
    lines.push_back("problem " + std::to_string(static_cast<int>(p["category"].number)) + "\t" + p["key"].text + "\t" +
                    p["value"].text + "\t" + p["file"].text + "\t" + p["description"].text);
  }
  // Sorting makes the comparison independent of the order in which the scan reports problems, and
  // Added needs it, since std::set_difference requires sorted ranges.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The fixed arguments come first and the options of the test after them, so every scan here runs
// on the same machine and differs only in its options.
std::vector<std::string> Scan(std::vector<std::string> options) {
  std::vector<std::string> args{"scan", "--json", "--no-progress", "--machine", kMachine.string()};
  args.insert(args.end(), options.begin(), options.end());
  return ProblemLines(RunJson(args, 1));
}

// A file that cannot be opened gives an empty list, not an error, so the first test asserts that
// the list is not empty. Blank lines are dropped.
std::vector<std::string> Expected() {
  std::vector<std::string> lines;
  std::ifstream in(kMachine / "expected-problems.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of `after` that `before` does not have.
std::vector<std::string> Added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> added;
  // Duplicates count: a line that stands twice in after and once in before is reported once.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

// Cuts each line at its second tab, leaving the category and the key: "problem 0\tK\tV\tF\tD"
// becomes "problem 0\tK". Tests can then name the affected keys without repeating values, files
// and descriptions.
std::vector<std::string> KeysOf(const std::vector<std::string>& lines) {
  std::vector<std::string> keys;
  for (const std::string& line : lines) {
    size_t key = line.find('\t') + 1;
    keys.push_back(line.substr(0, line.find('\t', key)));
  }
  return keys;
}

TEST(ClassesRootEndToEnd, EveryKindOfEntryGivesTheExpectedTopLevelProblems) {
  const std::vector<std::string> expected = Expected();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Scan({"--category", "0,1"}), expected);
}

TEST(ClassesRootEndToEnd, CategoryOneAloneGivesWhatItGivesBesideCategoryZero) {
  std::vector<std::string> withBoth = Scan({"--category", "0,1"});
  std::vector<std::string> categoryOne;
  // Copying keeps the sorted order, so the filtered lines can be compared directly with the sorted
  // result of the second scan. The tab in the prefix keeps categories such as 10 and 11 out.
  std::copy_if(withBoth.begin(), withBoth.end(), std::back_inserter(categoryOne),
               [](const std::string& line) { return line.rfind("problem 1\t", 0) == 0; });
  ASSERT_FALSE(categoryOne.empty());
  EXPECT_EQ(Scan({"--category", "1"}), categoryOne);
}

TEST(ClassesRootEndToEnd, EveryDriveChecksTheServersOnTheShareTheCdAndTheRemovableDrive) {
  // With its server now checked and missing, the class on the share is no longer spared either.
  EXPECT_EQ(KeysOf(Added(Expected(), Scan({"--category", "0,1", "--all-drives"}))),
            (std::vector<std::string>{
                "problem 0\tHKEY_CLASSES_ROOT\\CLSID\\{6A1B0005-0000-4000-8000-000000000000}\\InprocServer32",
                "problem 0\tHKEY_CLASSES_ROOT\\CLSID\\{6A1B0006-0000-4000-8000-000000000000}\\InprocServer32",
                "problem 0\tHKEY_CLASSES_ROOT\\CLSID\\{6A1B0007-0000-4000-8000-000000000000}\\InprocServer32",
                "problem 1\tHKEY_CLASSES_ROOT\\CLSID\\{6A1B0010-0000-4000-8000-000000000000}\\AutoTreatAs",
            }));
}

TEST(ClassesRootEndToEnd, EmptyClassesAddsTheClassWithoutAnyRegistration) {
  std::vector<std::string> added = Added(Expected(), Scan({"--category", "0,1", "--empty-classes"}));
  // The two tabs in a row after the key are the empty value field: the problem concerns the class
  // key itself, not one of its values.
  EXPECT_EQ(added, (std::vector<std::string>{
                       "problem 0\tHKEY_CLASSES_ROOT\\CLSID\\{6A1B0008-0000-4000-8000-000000000000}\t\t"
                       "CLSID\\{6A1B0008-0000-4000-8000-000000000000}\tThe class "
                       "CLSID\\{6A1B0008-0000-4000-8000-000000000000} is registered without any server, handler or "
                       "other setting."}));
}

}  // namespace
}  // namespace hv::test
