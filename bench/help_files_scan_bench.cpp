// The help-files scan over a Help key of 100,000 values, half of whose files are missing, with
// the pacing waits on the test clock; beside it the bare walk of the same key (enumerate and
// read every value) and the bare file-system calls the check needs, for comparison.
//
// File-system calls are counted by interposing GetFileAttributesW and SearchPathW in this
// executable: the component's objects are linked into it, so their calls bind here first, and
// the counters forward to the platform layer's functions. The least the check needs is one
// attribute query for a present file, and for a missing one the attribute query plus one path
// search (the names hold no cut characters, so neither backward pass tests anything).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "file_system_calls.h"
#include "scan_bench_support.h"
#include "scans/system/help_files_scan.h"

using hv::bench::attributeQueries;
using hv::bench::pathSearches;

namespace {

constexpr int kValues = 100000;

// One machine for every run: 100,000 values in the Help key; even-numbered files exist.
void MakeMachine(hv::test::TempMachine& m) {
  hv::bench::UseBenchDrives(m);
  for (int i = 0; i < kValues; i += 2) m.File(L"C:\\Windows\\Help\\file" + std::to_wstring(i) + L".hlp");
  m.Load();
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, hivora::kHelpFilesKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const wchar_t data[] = L"%SystemRoot%\\Help";
  for (int i = 0; i < kValues; ++i) {
    std::wstring name = L"file" + std::to_wstring(i) + L".hlp";
    RegSetValueExW(key, name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data));
  }
  RegCloseKey(key);
}

void Machine() { hv::bench::BuildMachineOnce(MakeMachine); }

void BM_HelpFilesScan(benchmark::State& state) {
  Machine();
  hv::bench::ScanRig rig(5);
  unsigned long long queries = 0, searches = 0, problems = 0;
  for (auto _ : state) {
    attributeQueries = 0;
    pathSearches = 0;
    hivora::RunHelpFilesScan(rig.context);
    queries += attributeQueries;
    searches += pathSearches;
    state.PauseTiming();
    problems += hivora::MainProblemList().Count();
    hivora::MainProblemList().Clear();
    state.ResumeTiming();
  }
  double runs = double(state.iterations());
  state.counters["values/s"] = benchmark::Counter(double(kValues) * runs, benchmark::Counter::kIsRate);
  state.counters["problems"] = double(problems) / runs;
  state.counters["fs_calls/value"] = double(queries + searches) / runs / kValues;
  state.counters["attr/value"] = double(queries) / runs / kValues;
  state.counters["search/value"] = double(searches) / runs / kValues;
  state.counters["minimum/value"] = 1.5;
}
BENCHMARK(BM_HelpFilesScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare walk: enumerate every value name and read its data, nothing else.
void BM_WalkHelpKeyOnly(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, hivora::kHelpFilesKeyPath, 0, KEY_READ, &key);
    wchar_t name[640];
    wchar_t data[640];
    DWORD index = 0;
    for (;; ++index) {
      DWORD nameSize = 640;
      if (RegEnumValueW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      DWORD type = 0;
      DWORD size = sizeof(data);
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
      benchmark::DoNotOptimize(data[0]);
    }
    RegCloseKey(key);
    benchmark::DoNotOptimize(index);
  }
  state.counters["values/s"] =
      benchmark::Counter(double(kValues) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkHelpKeyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file-system calls the check cannot do without, made directly: one attribute query per
// value and one path search per missing file. What the scan costs beyond this is its own.
void BM_MinimumFileSystemCalls(benchmark::State& state) {
  Machine();
  std::vector<std::wstring> paths;
  for (int i = 0; i < kValues; ++i) paths.push_back(L"C:\\Windows\\Help\\file" + std::to_wstring(i) + L".hlp");
  wchar_t found[1280];
  for (auto _ : state) {
    for (const std::wstring& path : paths) {
      if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        benchmark::DoNotOptimize(SearchPathW(nullptr, path.c_str(), L".exe", 1280, found, nullptr));
      }
    }
  }
  state.counters["values/s"] =
      benchmark::Counter(double(kValues) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MinimumFileSystemCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
