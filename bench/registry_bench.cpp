// The registry of the Linux platform layer at scale, run by hand (release preset):
//   build/release/bin/registry_bench
// - a generated registry of 1,000,000 keys with 3 values each, walked by index through
//   RegEnumKeyExW / RegEnumValueW / RegQueryValueExW, against a bare walk of the store's own
//   structure doing the same copies (ns per key, and the ratio of the two);
// - memory per key of that registry (heap in use, from mallinfo2);
// - export of that registry (MB/s);
// - import of a generated export of about 100 MB: MB/s, and the peak RSS of a process that does
//   nothing but the import (this program re-run with --import-only=<file>);
// - loading one key of 100k, 400k and 1.6M values, and of as many subkeys, in three orders;
// - a real SYSTEM hive (HV_BENCH_HIVE) walked through the API against a bare hivex walk.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bare_hivex_walk.h"
#include "hvplatform/win32.h"
#include "platform/linux/hive_file.h"
#include "platform/linux/registry_store.h"

namespace {

using hv::RegistryStore;

constexpr int kGroups = 1000;
constexpr int kKeysPerGroup = 1000;

std::u16string Units(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// HKLM\SOFTWARE\Bench\G0000..G0999\K0000..K0999, each key with a default REG_SZ, a REG_DWORD
// and an 8-byte REG_BINARY.
void FillKeys(RegistryStore& store, int groups, int keysPerGroup) {
  std::unique_lock lock(store.Mutex());
  RegistryStore::Key* bench = store.CreatePath(store.RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\Bench", nullptr);
  char name[32];
  for (int g = 0; g < groups; ++g) {
    std::snprintf(name, sizeof(name), "G%04d", g);
    RegistryStore::Key* group = store.CreateChild(bench, Units(name), nullptr);
    for (int k = 0; k < keysPerGroup; ++k) {
      std::snprintf(name, sizeof(name), "K%04d", k);
      RegistryStore::Key* key = store.CreateChild(group, Units(name), nullptr);
      char text[32];
      std::snprintf(text, sizeof(text), "Item %07d", g * keysPerGroup + k);
      std::u16string units = Units(text);
      units.push_back(u'\0');
      store.SetValue(key, u"", REG_SZ, units.data(), units.size() * 2);
      const uint32_t flags = static_cast<uint32_t>(k);
      store.SetValue(key, u"Flags", REG_DWORD, &flags, 4);
      const uint64_t id = static_cast<uint64_t>(g) << 32 | static_cast<uint32_t>(k);
      store.SetValue(key, u"Id", REG_BINARY, &id, 8);
    }
  }
}

struct BigRegistry {
  std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>();
  double heapBytesPerKey = 0;
  double arenaBytesPerKey = 0;
  BigRegistry() {
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    FillKeys(*store, kGroups, kKeysPerGroup);
    const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    const double keys = double(kGroups) * kKeysPerGroup;
    heapBytesPerKey = double(after - before) / keys;
    arenaBytesPerKey = double(store->BytesInUse()) / keys;
  }
};

BigRegistry& Big() {
  static BigRegistry* big = new BigRegistry;
  return *big;
}

void BM_RegistryMemoryPerKey(benchmark::State& state) {
  BigRegistry& big = Big();
  for (auto _ : state) benchmark::DoNotOptimize(big.store.get());
  state.counters["heap_bytes_per_key"] = big.heapBytesPerKey;
  state.counters["arena_bytes_per_key"] = big.arenaBytesPerKey;
}
BENCHMARK(BM_RegistryMemoryPerKey)->Iterations(1);

// The scans' walk: enumerate keys by index, open each, enumerate its values with data, query
// each value by name.
uint64_t WalkThroughApi() {
  uint64_t checksum = 0;
  HKEY bench = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Bench", 0, KEY_READ, &bench) != ERROR_SUCCESS) return 0;
  wchar_t groupName[640];
  for (DWORD g = 0;; ++g) {
    DWORD groupSize = 640;
    if (RegEnumKeyExW(bench, g, groupName, &groupSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY group = nullptr;
    if (RegOpenKeyExW(bench, groupName, 0, KEY_READ, &group) != ERROR_SUCCESS) continue;
    wchar_t keyName[640];
    for (DWORD k = 0;; ++k) {
      DWORD keySize = 640;
      if (RegEnumKeyExW(group, k, keyName, &keySize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY key = nullptr;
      if (RegOpenKeyExW(group, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      wchar_t valueName[640];
      BYTE data[1280 * sizeof(wchar_t) / 2];
      for (DWORD v = 0;; ++v) {
        DWORD nameSize = 640, dataSize = sizeof(data), type = 0;
        if (RegEnumValueW(key, v, valueName, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        checksum += dataSize + type;
        dataSize = sizeof(data);
        if (RegQueryValueExW(key, valueName, nullptr, &type, data, &dataSize) == ERROR_SUCCESS) checksum += data[0];
      }
      RegCloseKey(key);
      checksum += keySize;
    }
    RegCloseKey(group);
  }
  RegCloseKey(bench);
  return checksum;
}

void BM_EnumerateThroughApi(benchmark::State& state) {
  hv::SetCurrentRegistry(Big().store);
  for (auto _ : state) benchmark::DoNotOptimize(WalkThroughApi());
  state.SetItemsProcessed(state.iterations() * int64_t(kGroups) * kKeysPerGroup);
  state.counters["ns_per_key"] =
      benchmark::Counter(double(kGroups) * kKeysPerGroup, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnumerateThroughApi)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same walk on the store's own structure, with the same copies of names and data and a
// lookup of each value by name.
uint64_t BareWalk(const RegistryStore& store) {
  std::shared_lock lock(store.Mutex());
  uint64_t checksum = 0;
  const RegistryStore::Key* bench = store.FindPath(store.RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\Bench");
  wchar_t name[640];
  BYTE data[1280];
  std::u16string lookup;
  for (uint32_t g = 0; g < RegistryStore::ChildCount(bench); ++g) {
    const RegistryStore::Key* group = RegistryStore::ChildAt(bench, g);
    for (uint32_t k = 0; k < RegistryStore::ChildCount(group); ++k) {
      const RegistryStore::Key* key = RegistryStore::ChildAt(group, k);
      const hv::RegName keyName = RegistryStore::KeyName(key);
      for (uint32_t i = 0; i < keyName.length; ++i) name[i] = keyName.Unit(i);
      for (uint32_t v = 0; v < RegistryStore::ValueCount(key); ++v) {
        const RegistryStore::Value* value = RegistryStore::ValueAt(key, v);
        const hv::RegName valueName = RegistryStore::ValueName(value);
        lookup.resize(valueName.length);
        for (uint32_t i = 0; i < valueName.length; ++i) lookup[i] = name[i] = valueName.Unit(i);
        std::memcpy(data, RegistryStore::ValueData(value), RegistryStore::ValueSize(value));
        checksum += RegistryStore::ValueSize(value) + RegistryStore::ValueType(value);
        const RegistryStore::Value* again = store.FindValue(key, lookup);
        std::memcpy(data, RegistryStore::ValueData(again), RegistryStore::ValueSize(again));
        checksum += data[0];
      }
      checksum += keyName.length;
    }
  }
  benchmark::DoNotOptimize(name);
  return checksum;
}

void BM_BareWalkOfTheStore(benchmark::State& state) {
  const RegistryStore& store = *Big().store;
  for (auto _ : state) benchmark::DoNotOptimize(BareWalk(store));
  state.SetItemsProcessed(state.iterations() * int64_t(kGroups) * kKeysPerGroup);
  state.counters["ns_per_key"] =
      benchmark::Counter(double(kGroups) * kKeysPerGroup, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareWalkOfTheStore)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two walks in turns, each pair timed back to back so that a busy machine slows both alike:
// the median of the pairs' ratios (API walk time over bare walk time).
void BM_WalkRatio(benchmark::State& state) {
  hv::SetCurrentRegistry(Big().store);
  const RegistryStore& store = *Big().store;
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(WalkThroughApi());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(BareWalk(store));
    const auto t2 = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["api_over_bare"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_WalkRatio)->Unit(benchmark::kMillisecond)->Iterations(9);

// Export of the 1,000,000-key registry (the form undo files take).
void BM_ExportOfTheBigRegistry(benchmark::State& state) {
  const RegistryStore& store = *Big().store;
  const std::string file = "/tmp/hv_registry_bench_export_" + std::to_string(::getpid()) + ".reg";
  double bytes = 0;
  for (auto _ : state) {
    std::string error;
    if (!hv::ExportRegistryFrom(store, file, nullptr, error)) state.SkipWithError(error.c_str());
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f) {
      std::fseek(f, 0, SEEK_END);
      bytes = double(std::ftell(f));
      std::fclose(f);
    }
  }
  std::remove(file.c_str());
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  state.counters["file_MB"] = bytes / 1e6;
}
BENCHMARK(BM_ExportOfTheBigRegistry)->Unit(benchmark::kMillisecond)->Iterations(1);

// ~100 MB: keys with realistic paths and values (a path in REG_SZ, a REG_EXPAND_SZ written as
// wrapped hex(2), a dword).
std::string MakeExport() {
  const std::string file = "/tmp/hv_registry_bench_" + std::to_string(::getpid()) + ".reg";
  RegistryStore store;
  {
    std::unique_lock lock(store.Mutex());
    RegistryStore::Key* clsid =
        store.CreatePath(store.RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\Classes\\CLSID", nullptr);
    char text[128];
    for (int i = 0; i < 93000; ++i) {
      std::snprintf(text, sizeof(text), "{%08X-0000-4000-8000-%012d}", i * 2654435761u, i);
      RegistryStore::Key* key = store.CreateChild(clsid, Units(text), nullptr);
      RegistryStore::Key* server = store.CreateChild(key, u"InprocServer32", nullptr);
      std::snprintf(text, sizeof(text), "Component number %d", i);
      std::u16string v = Units(text);
      v.push_back(0);
      store.SetValue(key, u"", REG_SZ, v.data(), v.size() * 2);
      std::snprintf(text, sizeof(text), "%%SystemRoot%%\\System32\\component%06d.dll", i);
      v = Units(text);
      v.push_back(0);
      store.SetValue(server, u"", REG_EXPAND_SZ, v.data(), v.size() * 2);
      v = u"Both";
      v.push_back(0);
      store.SetValue(server, u"ThreadingModel", REG_SZ, v.data(), v.size() * 2);
      const uint32_t flags = static_cast<uint32_t>(i);
      store.SetValue(server, u"Flags", REG_DWORD, &flags, 4);
    }
  }
  std::string error;
  if (!hv::ExportRegistryFrom(store, file, nullptr, error)) std::fprintf(stderr, "%s\n", error.c_str());
  return file;
}

void BM_ImportOfAnExport(benchmark::State& state) {
  static const std::string file = MakeExport();
  FILE* f = std::fopen(file.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const double bytes = double(std::ftell(f));
  std::fclose(f);
  for (auto _ : state) {
    RegistryStore store;
    std::string error;
    if (!hv::ImportRegFileInto(store, file, error)) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  state.counters["file_MB"] = bytes / 1e6;
  // Peak memory of a process that only imports.
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    exe[n] = 0;
    const std::string command = std::string(exe) + " --import-only=" + file;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      double peakKb = 0;
      if (std::fscanf(p, "%lf", &peakKb) == 1) {
        state.counters["peak_rss_MB"] = peakKb / 1024.0;
        state.counters["peak_rss_per_file_size"] = peakKb * 1024.0 / bytes;
      }
      ::pclose(p);
    }
  }
}
BENCHMARK(BM_ImportOfAnExport)->Unit(benchmark::kMillisecond)->Iterations(2);

// Loading one key of N values from a .reg file, the names in three orders: ascending (as exports
// write them), descending, and scattered; the scattered file also sets every tenth name twice
// (the later data wins). Time per value should stay flat from 100,000 to 1,600,000.
std::string MakeOneKeyFile(int values, int shape) {
  const std::string file = "/tmp/hv_registry_bench_onekey_" + std::to_string(::getpid()) + "_" +
                           std::to_string(values) + "_" + std::to_string(shape) + ".reg";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fputs("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OneKey]\r\n", f);
  for (int i = 0; i < values; ++i) {
    uint32_t n = static_cast<uint32_t>(i);
    if (shape == 1) n = static_cast<uint32_t>(values - 1 - i);
    if (shape == 2) n = static_cast<uint32_t>((uint64_t(i) * 2654435761u) % uint64_t(values));
    std::fprintf(f, "\"Value%07u\"=\"C:\\\\Windows\\\\Help\\\\file%u.hlp\"\r\n", n, n);
    if (shape == 2 && i % 10 == 0) std::fprintf(f, "\"Value%07u\"=dword:%08x\r\n", n, n);
  }
  std::fclose(f);
  return file;
}

// Imports `file` once per iteration and checks the key it fills with `check`.
template <class Check>
void LoadOneKeyFile(benchmark::State& state, const std::string& file, double items, const char* counter, Check check) {
  for (auto _ : state) {
    RegistryStore store;
    std::string error;
    if (!hv::ImportRegFileInto(store, file, error)) state.SkipWithError(error.c_str());
    state.PauseTiming();
    {
      std::shared_lock lock(store.Mutex());
      const RegistryStore::Key* key =
          store.FindPath(store.RootKey(RegistryStore::Root::LocalMachine), u"SOFTWARE\\OneKey");
      if (const char* wrong = key ? check(key) : "the key is missing") state.SkipWithError(wrong);
    }
    state.ResumeTiming();
  }
  std::remove(file.c_str());
  state.counters[counter] =
      benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadOneKey(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  LoadOneKeyFile(state, MakeOneKeyFile(values, static_cast<int>(state.range(1))), values, "ns_per_value",
                 [values](const RegistryStore::Key* key) {
                   return RegistryStore::ValueCount(key) == uint32_t(values) ? nullptr : "values lost";
                 });
}
BENCHMARK(BM_LoadOneKey)
    ->ArgsProduct({{100000, 400000, 1600000}, {0, 1, 2}})
    ->ArgNames({"values", "shape"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Loading one key of N subkeys from a .reg file (a section per subkey with one value), in the
// same three orders; the scattered file also names every tenth subkey twice, in upper case.
std::string MakeOneKeySubkeysFile(int keys, int shape) {
  const std::string file = "/tmp/hv_registry_bench_subkeys_" + std::to_string(::getpid()) + "_" +
                           std::to_string(keys) + "_" + std::to_string(shape) + ".reg";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fputs("Windows Registry Editor Version 5.00\r\n\r\n", f);
  for (int i = 0; i < keys; ++i) {
    uint32_t n = static_cast<uint32_t>(i);
    if (shape == 1) n = static_cast<uint32_t>(keys - 1 - i);
    if (shape == 2) n = static_cast<uint32_t>((uint64_t(i) * 2654435761u) % uint64_t(keys));
    std::fprintf(f, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OneKey\\Key%07u]\r\n\"Id\"=dword:%08x\r\n\r\n", n, n);
    if (shape == 2 && i % 10 == 0)
      std::fprintf(f, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ONEKEY\\KEY%07u]\r\n\"Again\"=dword:%08x\r\n\r\n", n, n);
  }
  std::fclose(f);
  return file;
}

void BM_LoadOneKeySubkeys(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  LoadOneKeyFile(state, MakeOneKeySubkeysFile(keys, static_cast<int>(state.range(1))), keys, "ns_per_key",
                 [keys](const RegistryStore::Key* key) -> const char* {
                   if (RegistryStore::ChildCount(key) != uint32_t(keys)) return "subkeys lost";
                   for (uint32_t i = 1; i < RegistryStore::ChildCount(key); ++i)
                     if (hv::CompareRegNames(RegistryStore::KeyName(RegistryStore::ChildAt(key, i - 1)),
                                             RegistryStore::KeyName(RegistryStore::ChildAt(key, i)).ToUnits()) >= 0)
                       return "subkeys out of order";
                   return nullptr;
                 });
}
BENCHMARK(BM_LoadOneKeySubkeys)
    ->ArgsProduct({{100000, 400000, 1600000}, {0, 1, 2}})
    ->ArgNames({"keys", "shape"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A real hive: HV_BENCH_HIVE names a SYSTEM hive file (an .xz file is unpacked with xz first).
// Its keys are loaded below HKLM\SYSTEM, then walked through the API (every key opened, every
// value enumerated with its data and queried by name) and, for comparison, by a bare hivex walk
// of the file (every key's children and values, every value's data). Time per key and value.
struct RealHive {
  std::string file;
  std::shared_ptr<RegistryStore> store;
  size_t keys = 0, values = 0;
  std::string error;
};

RealHive& TheRealHive() {
  static RealHive* hive = [] {
    auto* h = new RealHive;
    const char* given = std::getenv("HV_BENCH_HIVE");
    if (!given || !*given) {
      h->error = "set HV_BENCH_HIVE to a SYSTEM hive file (e.g. ../shared/hives/regipy__SYSTEM_WIN_10_1709.xz)";
      return h;
    }
    h->file = given;
    const std::string name(given);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".xz") == 0) {
      h->file = "/tmp/hv_registry_bench_hive_" + std::to_string(::getpid());
      const std::string command = "xz -dc '" + name + "' > '" + h->file + "'";
      if (std::system(command.c_str()) != 0) {
        h->error = "xz could not unpack " + name;
        return h;
      }
    }
    h->store = std::make_shared<RegistryStore>();
    if (!hv::ImportHiveInto(*h->store, u"HKEY_LOCAL_MACHINE\\SYSTEM", h->file, h->error)) h->store.reset();
    return h;
  }();
  return *hive;
}

// Every key below `key` and every value, through the API; counts what it met.
void WalkTreeThroughApi(HKEY top, size_t& keys, size_t& values, uint64_t& checksum) {
  struct Level {
    HKEY key;
    DWORD next;
  };
  std::vector<Level> stack{{top, 0}};
  std::vector<BYTE> data(1 << 16);
  wchar_t name[16384];
  ++keys;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == 0) {
      for (DWORD v = 0;; ++v) {
        DWORD nameSize = 16384, dataSize = static_cast<DWORD>(data.size()), type = 0;
        LSTATUS s = RegEnumValueW(level.key, v, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        if (s == ERROR_MORE_DATA) {
          data.resize(dataSize);
          --v;
          continue;
        }
        if (s != ERROR_SUCCESS) break;
        ++values;
        dataSize = static_cast<DWORD>(data.size());
        if (RegQueryValueExW(level.key, name, nullptr, &type, data.data(), &dataSize) == ERROR_SUCCESS)
          checksum += dataSize + type;
      }
    }
    DWORD nameSize = 16384;
    if (RegEnumKeyExW(level.key, level.next++, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      if (stack.size() > 1) RegCloseKey(level.key);
      stack.pop_back();
      continue;
    }
    HKEY child = nullptr;
    if (RegOpenKeyExW(level.key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    ++keys;
    stack.push_back({child, 0});
  }
}

void BM_RealHiveWalkThroughApi(benchmark::State& state) {
  RealHive& hive = TheRealHive();
  if (!hive.store) {
    state.SkipWithError(hive.error.c_str());
    return;
  }
  hv::SetCurrentRegistry(hive.store);
  HKEY system = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM", 0, KEY_READ, &system) != ERROR_SUCCESS) {
    state.SkipWithError("SYSTEM is missing");
    return;
  }
  size_t keys = 0, values = 0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    keys = values = 0;
    WalkTreeThroughApi(system, keys, values, checksum);
  }
  RegCloseKey(system);
  benchmark::DoNotOptimize(checksum);
  hive.keys = keys;
  hive.values = values;
  state.counters["keys"] = double(keys);
  state.counters["values"] = double(values);
  state.counters["ns_per_entry"] = benchmark::Counter(double(keys + values), benchmark::Counter::kIsIterationInvariantRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealHiveWalkThroughApi)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RealHiveBareHivexWalk(benchmark::State& state) {
  RealHive& hive = TheRealHive();
  if (!hive.store) {
    state.SkipWithError(hive.error.c_str());
    return;
  }
  HiveWalkCounts counts;
  for (auto _ : state) {
    if (!BareHivexWalk(hive.file.c_str(), counts)) {
      state.SkipWithError("hivex_open failed");
      return;
    }
    benchmark::DoNotOptimize(counts.bytes);
  }
  const size_t keys = counts.keys, values = counts.values;
  state.counters["keys"] = double(keys);
  state.counters["values"] = double(values);
  state.counters["ns_per_entry"] = benchmark::Counter(double(keys + values), benchmark::Counter::kIsIterationInvariantRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealHiveBareHivexWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--import-only=", 14) == 0) {
      RegistryStore store;
      std::string error;
      if (!hv::ImportRegFileInto(store, argv[i] + 14, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("%ld\n", usage.ru_maxrss);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string file = "/tmp/hv_registry_bench_" + std::to_string(::getpid()) + ".reg";
  std::remove(file.c_str());
  std::remove(("/tmp/hv_registry_bench_hive_" + std::to_string(::getpid())).c_str());
  return 0;
}
