// Every system-area scan over a generated machine the size of a large real one: 200,000
// start-up, uninstall, shared-usage and shared-library entries (50,000 each, half of their
// files missing), 10,000 application paths, 5,000 fonts and 100,000 keys under
// AppEvents\Schemes\Apps (1,000 applications, 33 events each, two schemes per event), with the
// pacing waits on the test clock. Beside each scan, the bare walk of the same keys (enumerate,
// open, read) for the ratio.
//
// File-system calls are counted by interposing GetFileAttributesW and SearchPathW in this
// executable (the component's objects are linked into it, so their calls bind here first).
// The least a check needs: one attribute query for a present file; for a missing one, the
// query and one path search; the application paths and sound events add the directory test
// (one query) for a missing file, the sound events the media folder (one query).
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "file_system_calls.h"
#include "scan_bench_support.h"
#include "scans/system/app_paths_scan.h"
#include "scans/system/fonts_scan.h"
#include "scans/system/shared_libraries_scan.h"
#include "scans/system/shared_usage_scan.h"
#include "scans/system/sound_events_scan.h"
#include "scans/system/startup_entries_scan.h"
#include "scans/system/uninstall_scan.h"

using hv::bench::attributeQueries;
using hv::bench::pathSearches;

namespace {

constexpr int kPerList = 50000;
constexpr int kAppPaths = 10000;
constexpr int kFonts = 5000;
constexpr int kSoundApps = 1000;
constexpr int kSoundEvents = 33;
constexpr int kSoundKeys = kSoundApps * (1 + kSoundEvents * 3);  // app, events, two schemes each
constexpr int kPresentFiles = 1000;                              // the present entries share these

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

HKEY Create(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(wchar_t)));
}

// Entry i names a present file when i is even.
std::wstring Program(int i, const wchar_t* folder, const wchar_t* extension) {
  if (i % 2 == 0) return std::wstring(L"C:\\Present\\") + folder + L"\\f" + std::to_wstring(i / 2 % kPresentFiles) + extension;
  return std::wstring(L"C:\\Gone\\") + folder + L"\\f" + std::to_wstring(i) + extension;
}

void MakeMachine(hv::test::TempMachine& m) {
  hv::bench::UseBenchDrives(m).Ini("folders", "fonts", "C:\\Windows\\Fonts");
  for (int i = 0; i < kPresentFiles; ++i) {
    std::wstring n = std::to_wstring(i);
    for (const wchar_t* folder : {L"run", L"uninst", L"usage", L"dll", L"app", L"wav"}) {
      m.File(std::wstring(L"C:\\Present\\") + folder + L"\\f" + n + (folder == std::wstring(L"wav") ? L".wav" : L".exe"));
    }
  }
  for (int i = 0; i < kPerList; i += 2) m.File(L"C:\\Present\\usage\\u" + std::to_wstring(i) + L".dll");
  for (int i = 0; i < kFonts; i += 2) m.File(L"C:\\Windows\\Fonts\\font" + std::to_wstring(i) + L".ttf");
  m.Load();
  HKEY run = Create(HKEY_LOCAL_MACHINE, kRun);
  HKEY dlls = Create(HKEY_LOCAL_MACHINE, hivora::kSharedLibrariesKeyPath);
  for (int i = 0; i < kPerList; ++i) {
    std::wstring n = std::to_wstring(i);
    SetText(run, (L"entry" + n).c_str(), L"\"" + Program(i, L"run", L".exe") + L"\" /background");
    DWORD count = 1;
    RegSetValueExW(dlls, Program(i, L"dll", L".exe").c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&count),
                   sizeof(count));
    HKEY uninstall = Create(HKEY_LOCAL_MACHINE, std::wstring(hivora::kUninstallKeyPath) + L"\\Program" + n);
    SetText(uninstall, L"DisplayName", L"Program " + n);
    SetText(uninstall, L"UninstallString", Program(i, L"uninst", L".exe") + L" /S");
    RegCloseKey(uninstall);
    // Each shared file is a subkey of its own name, so the present ones are files of their own.
    HKEY usage = Create(HKEY_LOCAL_MACHINE, std::wstring(hivora::kSharedUsageKeyPath) + L"\\u" + n + L".dll");
    SetText(usage, L"", i % 2 == 0 ? L"C:\\Present\\usage" : L"C:\\Gone\\usage");
    RegCloseKey(usage);
  }
  RegCloseKey(run);
  RegCloseKey(dlls);
  for (int i = 0; i < kAppPaths; ++i) {
    HKEY app = Create(HKEY_LOCAL_MACHINE, std::wstring(hivora::kAppPathsKeyPath) + L"\\app" + std::to_wstring(i) + L".exe");
    SetText(app, L"", Program(i, L"app", L".exe"));
    RegCloseKey(app);
  }
  HKEY fonts = Create(HKEY_LOCAL_MACHINE, hivora::kFontsKeyPathNt);
  for (int i = 0; i < kFonts; ++i) SetText(fonts, (L"Font " + std::to_wstring(i)).c_str(), L"font" + std::to_wstring(i) + L".ttf");
  RegCloseKey(fonts);
  for (int a = 0; a < kSoundApps; ++a) {
    for (int e = 0; e < kSoundEvents; ++e) {
      std::wstring event = std::wstring(hivora::kSoundAppsKeyPath) + L"\\App" + std::to_wstring(a) + L"\\Event" +
                           std::to_wstring(e);
      int i = a * kSoundEvents + e;
      for (const wchar_t* scheme : {L"\\.Current", L"\\.Default"}) {
        HKEY key = Create(HKEY_CURRENT_USER, event + scheme);
        SetText(key, L"", Program(i, L"wav", L".wav"));
        RegCloseKey(key);
      }
    }
  }
}

void Machine() { hv::bench::BuildMachineOnce(MakeMachine); }

struct Counts {
  unsigned long long queries = 0, searches = 0, problems = 0;
};

void RunScan(benchmark::State& state, void (*scan)(hivora::ScanContext&), DWORD category, double entries,
             double minimumPerEntry) {
  Machine();
  hv::bench::ScanRig rig(category);
  Counts counts;
  for (auto _ : state) {
    attributeQueries = 0;
    pathSearches = 0;
    scan(rig.context);
    counts.queries += attributeQueries;
    counts.searches += pathSearches;
    state.PauseTiming();
    counts.problems += hivora::MainProblemList().Count();
    hivora::MainProblemList().Clear();
    state.ResumeTiming();
  }
  double runs = double(state.iterations());
  state.counters["entries/s"] = benchmark::Counter(entries * runs, benchmark::Counter::kIsRate);
  state.counters["problems"] = double(counts.problems) / runs;
  state.counters["fs_calls/entry"] = double(counts.queries + counts.searches) / runs / entries;
  state.counters["minimum/entry"] = minimumPerEntry;
}

// The bare walks: enumerate, open and read what the scan reads, check nothing.
void WalkValues(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  wchar_t name[640];
  wchar_t data[640];
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 640;
    if (RegEnumValueW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DWORD size = sizeof(data);
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
    benchmark::DoNotOptimize(data[0]);
  }
  RegCloseKey(key);
}

void WalkSubkeysDeep(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  wchar_t data[640];
  DWORD size = sizeof(data);
  RegQueryValueExW(key, L"", nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
  wchar_t name[640];
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 640;
    if (RegEnumKeyExW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WalkSubkeysDeep(root, path + L"\\" + name);
  }
  RegCloseKey(key);
}

void WalkSubkeysAndValues(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  wchar_t name[640];
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 640;
    if (RegEnumKeyExW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WalkValues(key, name);
  }
  RegCloseKey(key);
}

void RunWalk(benchmark::State& state, const std::function<void()>& walk, double entries) {
  Machine();
  for (auto _ : state) walk();
  state.counters["entries/s"] = benchmark::Counter(entries * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Present: one query; missing: query, search and (app paths, sounds) the directory test.
constexpr double kPlainMinimum = 0.5 * 1 + 0.5 * 2;
constexpr double kWithDirectoryMinimum = 0.5 * 1 + 0.5 * 3;

BENCHMARK_CAPTURE(RunScan, StartupEntries, &hivora::RunStartupEntriesScan, 6, kPerList, kPlainMinimum)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, StartupEntriesBareWalk, [] { WalkValues(HKEY_LOCAL_MACHINE, kRun.c_str()); }, kPerList)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunScan, Uninstall, &hivora::RunUninstallScan, 9, kPerList, kPlainMinimum)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, UninstallBareWalk, [] { WalkSubkeysAndValues(hivora::kUninstallKeyPath); }, kPerList)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunScan, SharedUsage, &hivora::RunSharedUsageScan, 8, kPerList, kPlainMinimum)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, SharedUsageBareWalk, [] { WalkSubkeysAndValues(hivora::kSharedUsageKeyPath); }, kPerList)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunScan, SharedLibraries, &hivora::RunSharedLibrariesScan, 10, kPerList, kPlainMinimum)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, SharedLibrariesBareWalk,
                  [] { WalkValues(HKEY_LOCAL_MACHINE, hivora::kSharedLibrariesKeyPath); }, kPerList)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunScan, AppPaths, &hivora::RunAppPathsScan, 2, kAppPaths, kWithDirectoryMinimum)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, AppPathsBareWalk, [] { WalkSubkeysAndValues(hivora::kAppPathsKeyPath); }, kAppPaths)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunScan, Fonts, &hivora::RunFontsScan, 3, kFonts, kPlainMinimum)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, FontsBareWalk, [] { WalkValues(HKEY_LOCAL_MACHINE, hivora::kFontsKeyPathNt); }, kFonts)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Per key of the tree; two in three keys are schemes whose wave file is checked.
BENCHMARK_CAPTURE(RunScan, SoundEvents, &hivora::RunSoundEventsScan, 7, kSoundKeys,
                  2.0 / 3.0 * (0.5 * 1 + 0.5 * 4))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunWalk, SoundEventsBareWalk, [] { WalkSubkeysDeep(HKEY_CURRENT_USER, hivora::kSoundAppsKeyPath); },
                  kSoundKeys)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
