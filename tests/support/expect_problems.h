// What scan tests share: a scan context with a recording sink for calling a scanner directly,
// and the comparison of the problems a scan made with a table of expected rows (the kind
// fields and the seven texts), each row traced with the case's name and its place.
//
//   ExpectMainProblems({{.category = 5, .categoryItem = 5, ..., .target = "C:\\x.hlp"}}, "case");
//
// Header-only: the tests that use it link the component's code themselves.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/category_items.h"
#include "core/event_source.h"
#include "core/owned_handles.h"
#include "core/resource_module.h"
#include "core/scan_context.h"
#include "problems/problem_list.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "support/recording_sink.h"

namespace hv::test {

// A scan context of one category as a root would hand it to its scanners: its own event
// source with a recording sink connected, an abort flag, a PauseEvent that is set, and the
// resource module loaded for the context's life.
class ScanContextUnderTest {
 public:
  explicit ScanContextUnderTest(DWORD category, DWORD flags = 0)
      : pause_(CreateEventW(nullptr, TRUE, TRUE, nullptr)), context_{events_, abort_, pause_.Get(), flags, category} {
    hivora::Load_MUI_Resource();
    sink_ = RecordingSink::Create();
    events_.Connect(sink_, &cookie_);  // the source takes the reference
  }
  ~ScanContextUnderTest() {
    events_.DisconnectAll();
    hivora::Free_MUI_Resource();
  }
  ScanContextUnderTest(const ScanContextUnderTest&) = delete;
  ScanContextUnderTest& operator=(const ScanContextUnderTest&) = delete;

  hivora::ScanContext& Context() { return context_; }
  RecordingSink& Sink() const { return *sink_; }
  void Abort() { abort_.store(true, std::memory_order_relaxed); }

 private:
  std::recursive_mutex lock_;
  hivora::EventSource events_{lock_};
  std::atomic<bool> abort_{false};
  hivora::OwnedHandle pause_;
  hivora::ScanContext context_;
  RecordingSink* sink_ = nullptr;
  DWORD cookie_ = 0;
};

// One expected problem: the kind fields, then the texts. The description is checked for the
// texts it must hold (its inserts). Type, sub-kind and level default to what every
// system-area problem has.
struct ExpectedProblem {
  DWORD category = 0;
  DWORD categoryItem = 0;
  DWORD rootKey = 0;
  DWORD valueFlag = 0;
  std::string fileName = {};
  std::string arguments = {};
  std::string keyPath = {};
  std::string valueName = {};
  std::string data = {};
  std::string target = {};
  std::vector<std::string> inDescription = {};
  DWORD type = hivora::kFixAll;
  DWORD subKind = hivora::kSubKindOther;
  DWORD level = 3;
};

// The main list's problems, newest first.
inline std::vector<hivora::RegistryProblem*> MainProblems() {
  std::vector<hivora::RegistryProblem*> found;
  for (DWORD i = 0; i < hivora::MainProblemList().Count(); ++i) found.push_back(hivora::MainProblemList().At(i));
  return found;
}

// Compares `problems` with `expected` row by row; every failure names the case and the row.
inline void ExpectProblems(const std::vector<hivora::RegistryProblem*>& problems,
                           const std::vector<ExpectedProblem>& expected, const std::string& caseName = "") {
  SCOPED_TRACE(caseName.empty() ? std::string("problems") : "case " + caseName);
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
    EXPECT_EQ(p->type, e.type);
    EXPECT_EQ(p->subKind, e.subKind);
    EXPECT_EQ(p->level, e.level);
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

// ExpectProblems over the main list.
inline void ExpectMainProblems(const std::vector<ExpectedProblem>& expected, const std::string& caseName = "") {
  ExpectProblems(MainProblems(), expected, caseName);
}

}  // namespace hv::test
