// The problems the system-area scans put on the main list, compared with a table of expected
// rows: the creation fields that vary between scans and the six texts besides the description.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/category_items.h"
#include "problems/process_state.h"
#include "problems/problem_list.h"
#include "problems/registry_problem.h"
#include "support/recording_sink.h"

namespace hv::test {

struct ExpectedProblem {
  DWORD category;
  DWORD categoryItem;
  DWORD rootKey;
  DWORD valueFlag;
  std::string fileName;
  std::string arguments;
  std::string keyPath;
  std::string valueName;
  std::string data;
  std::string target;
  // Texts the description must hold (its inserts).
  std::vector<std::string> inDescription;
};

// The main list's problems, newest first.
inline std::vector<hivora::RegistryProblem*> MainProblems() {
  std::vector<hivora::RegistryProblem*> found;
  for (DWORD i = 0; i < hivora::MainProblemList().Count(); ++i) found.push_back(hivora::MainProblemList().At(i));
  return found;
}

// Compares the main list, newest first, with `expected` row by row; type 15, sub-kind 5 and
// level 3 are common to every system-area problem.
inline void ExpectMainProblems(const std::vector<ExpectedProblem>& expected) {
  std::vector<hivora::RegistryProblem*> problems = MainProblems();
  std::vector<std::string> names;
  for (auto* p : problems) names.push_back(Narrow(p->keyPath.GetOrEmpty()) + " | " + Narrow(p->valueName.GetOrEmpty()));
  ASSERT_EQ(problems.size(), expected.size()) << testing::PrintToString(names);
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedProblem& e = expected[i];
    const hivora::RegistryProblem* p = problems[i];
    SCOPED_TRACE("problem " + std::to_string(i) + ": " + e.keyPath + " | " + e.valueName);
    EXPECT_EQ(p->category, e.category);
    EXPECT_EQ(p->CategoryItem(), hivora::CategoryItem(e.categoryItem));
    EXPECT_EQ(p->rootKey, e.rootKey);
    EXPECT_EQ(p->valueFlag, e.valueFlag);
    EXPECT_EQ(p->type, 15u);
    EXPECT_EQ(p->subKind, 5u);
    EXPECT_EQ(p->level, 3u);
    EXPECT_EQ(Narrow(p->fileName.GetOrEmpty()), e.fileName);
    EXPECT_EQ(Narrow(p->arguments.GetOrEmpty()), e.arguments);
    EXPECT_EQ(Narrow(p->keyPath.GetOrEmpty()), e.keyPath);
    EXPECT_EQ(Narrow(p->valueName.GetOrEmpty()), e.valueName);
    EXPECT_EQ(Narrow(p->data.GetOrEmpty()), e.data);
    EXPECT_EQ(Narrow(p->target.GetOrEmpty()), e.target);
    std::string description = Narrow(p->description.GetOrEmpty());
    EXPECT_FALSE(description.empty());
    for (const std::string& part : e.inDescription) EXPECT_NE(description.find(part), std::string::npos) << description;
  }
}

}  // namespace hv::test
