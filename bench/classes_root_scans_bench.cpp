// Categories 0 and 1 over an HKEY_CLASSES_ROOT the size of a large real machine: 50,000 classes
// (InprocServer32, DefaultIcon and an AppID value each), 20,000 AppIDs, 50,000 ProgIDs with two
// shell verbs each, 10,000 extensions, every referenced file present so that every check runs.
// The pacing waits run on the test clock. Beside the scans: the floor (a bare walk of the same
// keys plus one GetFileAttributesW per referenced path), and the application-ID lookup both as
// a walk of the AppID key per class and through the index the scan builds once.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <hvplatform/text.h>

#include "scan_bench_support.h"
#include "scans/com/class_servers_scan.h"
#include "scans/com/class_subkeys_scan.h"
#include "scans/com/file_extension_scan.h"
#include "scans/com/progid_scan.h"

namespace {

constexpr int kClasses = 50000;
constexpr int kAppIds = 20000;
constexpr int kProgIds = 50000;
constexpr int kExtensions = 10000;
constexpr int kPrograms = 1000;  // the verbs' programs

std::wstring ClassName(int i) {
  wchar_t name[64];
  swprintf(name, 64, L"{%08X-0000-4000-8000-000000000000}", unsigned(i));
  return name;
}
std::wstring AppIdName(int i) {
  wchar_t name[64];
  swprintf(name, 64, L"{%08X-0000-4000-8000-0000000000A1}", unsigned(i));
  return name;
}
std::wstring ServerPath(int i) { return L"C:\\Program Files\\Vendor\\server" + std::to_wstring(i) + L".dll"; }
std::wstring ProgramPath(int i) { return L"C:\\Program Files\\Vendor\\program" + std::to_wstring(i % kPrograms) + L".exe"; }
std::wstring ProgIdName(int i) { return L"Vendor.Document" + std::to_wstring(i); }

void SetDefault(HKEY parent, const std::wstring& path, const std::wstring& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Every path a check of the scans looks up, once per reference.
std::vector<std::wstring>& ReferencedPaths() {
  static std::vector<std::wstring> paths;
  return paths;
}

void MakeMachine(hv::test::TempMachine& m) {
  hv::bench::UseBenchDrives(m);
  for (int i = 0; i < kClasses; ++i) m.File(ServerPath(i));
  for (int i = 0; i < kPrograms; ++i) m.File(ProgramPath(i));
  m.Load();
  std::vector<std::wstring>& paths = ReferencedPaths();
  for (int i = 0; i < kAppIds; ++i) SetDefault(HKEY_CLASSES_ROOT, L"AppID\\" + AppIdName(i), L"");
  for (int i = 0; i < kClasses; ++i) {
    std::wstring key = L"CLSID\\" + ClassName(i);
    SetDefault(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", ServerPath(i));
    SetDefault(HKEY_CLASSES_ROOT, key + L"\\DefaultIcon", ServerPath(i) + L",0");
    HKEY classKey = nullptr;
    RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &classKey);
    std::wstring appId = AppIdName(i % kAppIds);
    RegSetValueExW(classKey, L"AppID", 0, REG_SZ, reinterpret_cast<const BYTE*>(appId.c_str()),
                   DWORD((appId.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(classKey);
    paths.push_back(ServerPath(i));
    paths.push_back(ServerPath(i));  // the icon names the server's file
  }
  for (int i = 0; i < kProgIds; ++i) {
    std::wstring key = ProgIdName(i);
    SetDefault(HKEY_CLASSES_ROOT, key + L"\\CLSID", ClassName(i % kClasses));
    SetDefault(HKEY_CLASSES_ROOT, key + L"\\shell\\open\\command", ProgramPath(2 * i) + L" /open");
    SetDefault(HKEY_CLASSES_ROOT, key + L"\\shell\\print\\command", ProgramPath(2 * i + 1) + L" /print");
    paths.push_back(ProgramPath(2 * i));
    paths.push_back(ProgramPath(2 * i + 1));
  }
  for (int i = 0; i < kExtensions; ++i) SetDefault(HKEY_CLASSES_ROOT, L".ext" + std::to_wstring(i), ProgIdName(i));
}

void Machine() { hv::bench::BuildMachineOnce(MakeMachine); }

// Keys the four walks visit: HKEY_CLASSES_ROOT's keys twice, the class keys twice, the verbs.
constexpr double kKeysWalked = 2.0 * (kProgIds + kExtensions + 2) + 2.0 * kClasses + 2.0 * kProgIds;

void ResetLists() {
  hivora::ValidClassList().Clear();
  hivora::UncheckedClassList().Clear();
  hivora::ValidProgIdList().Clear();
  hivora::ClassServerProblemList().Clear();
  hivora::ProgIdProblemList().Clear();
  hivora::ShellExtensionProblemList().Clear();
  hivora::MainProblemList().Clear();
}

void BM_Categories0And1(benchmark::State& state) {
  Machine();
  hv::bench::ScanRig rig;
  unsigned long long problems = 0;
  for (auto _ : state) {
    rig.context.category = 0;
    hivora::RunClassServersScan(rig.context);
    hivora::RunProgIdScan(rig.context);
    hivora::RunFileExtensionScan(rig.context);
    rig.context.category = 1;
    hivora::RunClassSubkeysScan(rig.context);
    state.PauseTiming();
    problems += hivora::ClassServerProblemList().Count() + hivora::ProgIdProblemList().Count() +
                hivora::ShellExtensionProblemList().Count() + hivora::MainProblemList().Count();
    ResetLists();
    state.ResumeTiming();
  }
  state.counters["problems"] = double(problems) / double(state.iterations());
  state.counters["ns/key"] =
      benchmark::Counter(kKeysWalked * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Categories0And1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Enumerates every subkey of `key` into a 640-character buffer; returns how many.
DWORD WalkSubkeys(HKEY key) {
  wchar_t name[640];
  DWORD index = 0;
  for (;; ++index) {
    DWORD size = 640;
    if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  return index;
}

// The floor: the walks the four scans make (HKEY_CLASSES_ROOT and CLSID each counted and walked
// twice, every class key and ProgID's shell key opened) and one attribute query per referenced
// path, nothing else.
void BM_Floor(benchmark::State& state) {
  Machine();
  const std::vector<std::wstring>& paths = ReferencedPaths();
  for (auto _ : state) {
    HKEY classes = nullptr;
    RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &classes);
    for (int pass = 0; pass < 2; ++pass) {
      WalkSubkeys(classes);
      wchar_t name[640];
      for (DWORD index = 0;; ++index) {
        DWORD size = 640;
        if (RegEnumKeyExW(classes, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY classKey = nullptr;
        if (RegOpenKeyExW(classes, name, 0, KEY_READ, &classKey) == ERROR_SUCCESS) RegCloseKey(classKey);
      }
    }
    RegCloseKey(classes);
    for (int pass = 0; pass < 2; ++pass) {
      WalkSubkeys(HKEY_CLASSES_ROOT);
      wchar_t name[640];
      for (DWORD index = 0;; ++index) {
        DWORD size = 640;
        if (RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
          break;
        if (pass == 1 || name[0] == L'.') continue;
        HKEY shell = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(name) + L"\\shell").c_str(), 0, KEY_READ, &shell) ==
            ERROR_SUCCESS) {
          WalkSubkeys(shell);
          RegCloseKey(shell);
        }
      }
    }
    HKEY appIds = nullptr;
    RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID", 0, KEY_READ, &appIds);
    WalkSubkeys(appIds);
    RegCloseKey(appIds);
    for (const std::wstring& path : paths) benchmark::DoNotOptimize(GetFileAttributesW(path.c_str()));
  }
  state.counters["ns/key"] =
      benchmark::Counter(kKeysWalked * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The application-ID check as a walk of the whole AppID key per class, comparing each name
// (the value is not brought into braces): `lookups` classes, spread over the AppIDs.
void BM_AppIdWalkPerClass(benchmark::State& state) {
  Machine();
  const int lookups = int(state.range(0));
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < lookups; ++i) {
      std::wstring wanted = AppIdName((i * 7919) % kAppIds);
      HKEY appIds = nullptr;
      RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID", 0, KEY_READ, &appIds);
      wchar_t name[640];
      for (DWORD index = 0;; ++index) {
        DWORD size = 640;
        if (RegEnumKeyExW(appIds, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (hv::EqualsNoCaseAZ(name, wanted.c_str())) {
          ++found;
          break;
        }
      }
      RegCloseKey(appIds);
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["us/class"] = benchmark::Counter(double(lookups) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["s_for_50000_classes"] =
      benchmark::Counter(double(lookups) * double(state.iterations()) / kClasses,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppIdWalkPerClass)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The class-subkey scan alone, whose AppID lookups go through the index read once per scan.
void BM_ClassSubkeysScan(benchmark::State& state) {
  Machine();
  hv::bench::ScanRig rig;
  rig.context.category = 1;
  for (auto _ : state) {
    hivora::RunClassSubkeysScan(rig.context);
    state.PauseTiming();
    hivora::MainProblemList().Clear();
    state.ResumeTiming();
  }
  state.counters["us/class"] = benchmark::Counter(double(kClasses) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassSubkeysScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
