// What one problem record costs: the time to make it as the help-files scan reports a missing
// file (create, texts, description) and the heap it keeps, for 100,000 problems of one key.
// The bytes come from the allocator's own count (mallinfo2), so they include its overhead;
// "after_read" is the heap once every problem has handed out its description and texts as a
// host reads them (GetDescription, get_Key, get_ValueName, get_File).
//
//   build/release/bin/problem_record_bench [--benchmark_filter=...]
#include <malloc.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/category_items.h"
#include "core/resource_module.h"
#include "engine/scan_root.h"
#include <hivora/com_holders.h>
#include "problems/problem_list.h"
#include "scans/system/system_scan.h"
#include "support/temp_machine.h"

namespace {

using hivora::ProblemList;

constexpr int kProblems = 100000;

// The kind the help-files scan reports a missing help file with.
constexpr hivora::ProblemKind kMissingHelpFile{.rootKey = hivora::kRootLocalMachine,
                                               .valueFlag = hivora::kProblemIsValue,
                                               .type = hivora::kFixAll,
                                               .category = 5,
                                               .subKind = hivora::kSubKindOther,
                                               .categoryItem = 5,
                                               .descriptionId = 733};

// The names and paths of the problems, made before any timing.
struct Entries {
  std::vector<std::wstring> names;
  std::vector<std::wstring> targets;
};

const Entries& TheEntries() {
  static const Entries entries = [] {
    Entries made;
    for (int i = 0; i < kProblems; ++i) {
      made.names.push_back(L"manual" + std::to_wstring(1000000 + i) + L".hlp");
      made.targets.push_back(L"C:\\Windows\\Help\\" + made.names.back());
    }
    return made;
  }();
  return entries;
}

// A machine, the resource module and a live root (which keeps the category items): what a
// scan has around it.
struct Surroundings {
  hv::test::TempMachine machine;
  hivora::CoVexRSRoot* root = nullptr;
  Surroundings() {
    machine.Ini("drives", "C", "fixed");
    machine.Load();
    hivora::Load_MUI_Resource();
    root = hivora::CoVexRSRoot::Create();
    root->AddRef();
  }
};

void Surround() { static Surroundings surroundings; }

void ReportAll(ProblemList& list) {
  const Entries& entries = TheEntries();
  const wchar_t* keyPath = L"SOFTWARE\\Microsoft\\Windows\\Help";
  for (int i = 0; i < kProblems; ++i) {
    const wchar_t* name = entries.names[i].c_str();
    const wchar_t* target = entries.targets[i].c_str();
    hivora::ReportProblem(kMissingHelpFile, {name, L"", keyPath, name, L"C:\\Windows\\Help", target},
                          {keyPath, name, target}, &list);
  }
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Everything a host reads of a problem, each text taken as a BSTR and freed again.
void ReadAll(ProblemList& list) {
  for (hivora::RegistryProblem* problem = list.Head(); problem != nullptr; problem = problem->next) {
    hivora::BstrHolder text;
    problem->GetDescription(text.Put());
    benchmark::DoNotOptimize(text.Get());
    problem->get_Key(text.Put());
    problem->get_ValueName(text.Put());
    problem->get_File(text.Put());
  }
}

// Time per problem made; the bytes each problem keeps, and keeps once it has been read.
void BM_ReportHelpFileProblem(benchmark::State& state) {
  Surround();
  double bytes = 0, bytesAfterRead = 0;
  for (auto _ : state) {
    ProblemList list;
    state.PauseTiming();
    size_t before = HeapInUse();
    state.ResumeTiming();
    ReportAll(list);
    state.PauseTiming();
    size_t made = HeapInUse();
    ReadAll(list);
    size_t read = HeapInUse();
    bytes += double(made - before) / kProblems;
    bytesAfterRead += double(read - before) / kProblems;
    list.Clear();
    state.ResumeTiming();
  }
  double runs = double(state.iterations());
  state.counters["problems/s"] = benchmark::Counter(double(kProblems) * runs, benchmark::Counter::kIsRate);
  state.counters["ns/problem"] =
      benchmark::Counter(double(kProblems) * runs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes/problem"] = bytes / runs;
  state.counters["after_read"] = bytesAfterRead / runs;
}
BENCHMARK(BM_ReportHelpFileProblem)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a host pays to read every problem's texts once.
void BM_ReadHelpFileProblems(benchmark::State& state) {
  Surround();
  ProblemList list;
  ReportAll(list);
  for (auto _ : state) ReadAll(list);
  state.counters["ns/problem"] = benchmark::Counter(double(kProblems) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  list.Clear();
}
BENCHMARK(BM_ReadHelpFileProblems)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
