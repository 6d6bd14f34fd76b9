// The texts a problem is made with: one block, equal texts kept once, the key path shared with
// the problem made before, and the description formatted from its text id when read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hivora/com_holders.h>

#include "core/resource_module.h"
#include "problems/registry_problem.h"
#ifndef _WIN32
#include "support/temp_machine.h"
#endif

using namespace hivora;

namespace {

#ifndef _WIN32

constexpr UINT kHelpFileText = 733;  // "The help file %2 registered in %1 cannot be found at %3."

std::wstring Take(wchar_t* text) {
  std::wstring copy = text ? text : L"<none>";
  if (text) LocalFree(text);
  return copy;
}

class ProblemTextBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.Load());
    ASSERT_TRUE(Load_MUI_Resource());
  }
  void TearDown() override { Free_MUI_Resource(); }

  // A help-file problem as the scan makes it; the texts are given from separate buffers, so
  // that equal texts are found by their contents.
  RegistryProblem* HelpProblem(const std::wstring& keyPath, const std::wstring& name,
                               const RegistryProblem* neighbour = nullptr) {
    RegistryProblem* problem = CreateProblem(kRootLocalMachine, 1, kFixAll, 5, kSubKindOther, nullptr, 3);
    std::wstring valueName = name, data = L"C:\\Help", target = L"C:\\Help\\" + name, sameTarget = target;
    EXPECT_TRUE(SetProblemTextsAndDescription(problem,
                                              {.fileName = name.c_str(),
                                               .arguments = L"",
                                               .keyPath = keyPath.c_str(),
                                               .valueName = valueName.c_str(),
                                               .data = sameTarget.c_str(),
                                               .target = target.c_str()},
                                              kHelpFileText, {keyPath.c_str(), valueName.c_str(), target.c_str()},
                                              neighbour));
    return problem;
  }

  std::wstring Description(RegistryProblem* problem) {
    BstrHolder text;
    EXPECT_EQ(problem->GetDescription(text.Put()), S_OK);
    return text.Get() ? text.Get() : L"<null>";
  }

  hv::test::TempMachine machine_;
};

TEST_F(ProblemTextBlocks, TextsReadAsGivenEqualOnesOnceAndTheKeyPathSharedWithTheNeighbour) {
  RegistryProblem* first = HelpProblem(L"Software\\Help", L"a.hlp");
  RegistryProblem* second = HelpProblem(L"Software\\Help", L"b.hlp", first);
  RegistryProblem* other = HelpProblem(L"Software\\Other", L"c.hlp", second);

  EXPECT_STREQ(second->fileName.Get(), L"b.hlp");
  EXPECT_STREQ(second->arguments.Get(), L"");
  EXPECT_FALSE(second->arguments.IsAbsent());
  EXPECT_STREQ(second->keyPath.Get(), L"Software\\Help");
  EXPECT_STREQ(second->valueName.Get(), L"b.hlp");
  EXPECT_STREQ(second->data.Get(), L"C:\\Help\\b.hlp");
  EXPECT_STREQ(second->target.Get(), L"C:\\Help\\b.hlp");
  EXPECT_EQ(second->fileName.Get(), second->valueName.Get());
  EXPECT_EQ(second->data.Get(), second->target.Get());
  EXPECT_EQ(second->keyPath.Get(), first->keyPath.Get());
  EXPECT_NE(other->keyPath.Get(), second->keyPath.Get());
  EXPECT_STREQ(other->keyPath.Get(), L"Software\\Other");

  // The shared key path outlives the problem it came from; the description reads it too.
  first->Release();
  EXPECT_STREQ(second->keyPath.Get(), L"Software\\Help");
  EXPECT_EQ(Description(second), L"The help file b.hlp registered in Software\\Help cannot be found at C:\\Help\\b.hlp.");

  // A text set later is a copy of its own; the others still refer to the block.
  EXPECT_TRUE(second->data.Set(L"C:\\Elsewhere"));
  EXPECT_STREQ(second->data.Get(), L"C:\\Elsewhere");
  EXPECT_STREQ(second->target.Get(), L"C:\\Help\\b.hlp");
  second->Release();
  other->Release();
}

// Every problem of one key borrows the key path of the first, not of the one made before: a
// chain as long as the key would be released in one deep recursion when the oldest problems go
// first.
TEST_F(ProblemTextBlocks, ManyProblemsOfOneKeyReleasedOldestFirst) {
  constexpr int kProblems = 200000;
  std::vector<RegistryProblem*> problems;
  problems.reserve(kProblems);
  const RegistryProblem* before = nullptr;
  for (int i = 0; i < kProblems; ++i) {
    RegistryProblem* problem = CreateProblem(kRootLocalMachine, 1, kFixAll, 5, kSubKindOther, nullptr, 3);
    std::wstring keyPath = L"Software\\Help";  // a buffer of its own each time
    ASSERT_TRUE(SetProblemTextsAndDescription(problem, {.keyPath = keyPath.c_str()}, 0, {}, before));
    problems.push_back(problem);
    before = problem;
  }
  EXPECT_EQ(problems.back()->keyPath.Get(), problems.front()->keyPath.Get());
  for (RegistryProblem* problem : problems) problem->Release();
}

TEST_F(ProblemTextBlocks, TheDescriptionIsFormattedAsAtCreationWhateverChangesAfterwards) {
  RegistryProblem* problem = HelpProblem(L"Software\\Help", L"a.hlp");
  const std::wstring expected =
      Take(FormatDescription(ResourceModuleHandle(), kHelpFileText, L"Software\\Help", L"a.hlp", L"C:\\Help\\a.hlp"));
  EXPECT_EQ(Description(problem), expected);
  EXPECT_EQ(problem->description.Peek(), nullptr);  // a host's read keeps no copy

  // A repair that moves the key, and the engine unloading the resource module, change nothing.
  EXPECT_TRUE(problem->keyPath.Set(L"Software\\Moved"));
  Free_MUI_Resource();
  EXPECT_EQ(ResourceModuleHandle(), nullptr);
  EXPECT_EQ(Description(problem), expected);
  EXPECT_EQ(problem->description.GetOrEmpty(), expected);
  EXPECT_NE(problem->description.Peek(), nullptr);  // read in process: kept
  problem->Release();
}

TEST_F(ProblemTextBlocks, WithoutTheResourceModuleOrWithAGivenTextTheDescriptionIsAsBefore) {
  // A given description (text id 0) is kept as it is.
  RegistryProblem* given = CreateProblem(kRootLocalMachine, 1, kFixAll, 5, kSubKindOther, nullptr, 3);
  ASSERT_TRUE(SetProblemTextsAndDescription(given, {.keyPath = L"K", .description = L"as given"}, 0, {}));
  EXPECT_EQ(Description(given), L"as given");
  EXPECT_TRUE(given->fileName.IsAbsent());

  // Texts set a second time are copies, and the description is formatted at once.
  ASSERT_TRUE(SetProblemTextsAndDescription(given, {.fileName = L"x.hlp"}, kHelpFileText, {L"K", L"x.hlp", nullptr}));
  EXPECT_STREQ(given->fileName.Get(), L"x.hlp");
  EXPECT_STREQ(given->keyPath.Get(), L"K");
  ASSERT_NE(given->description.Peek(), nullptr);
  EXPECT_STREQ(given->description.Peek(), L"The help file x.hlp registered in K cannot be found at .");
  given->Release();

  // No module loaded: no description, as when formatting it fails at once.
  Free_MUI_Resource();
  RegistryProblem* problem = HelpProblem(L"Software\\Help", L"a.hlp");
  EXPECT_TRUE(problem->description.IsAbsent());
  EXPECT_EQ(Description(problem), L"");
  EXPECT_STREQ(problem->fileName.Get(), L"a.hlp");
  problem->Release();
}

#endif

}  // namespace
