// Path resolution on a machine drive: attribute queries through the case-folded directory
// index against a bare stat() of the same host path, and a whole-drive walk with
// FindFirstFileW/FindNextFileW as the file-system search makes it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"

namespace {

namespace fs = std::filesystem;

// BM_GetFileAttributesMiss looks inside Dir50, so this must stay above 50 for that directory to
// exist.
constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 100;

// Both lists are filled in step: the same index names the same file, once as a Windows path and
// once as a host path.
struct BenchMachine {
  std::string root;
  std::vector<std::wstring> windowsPaths;
  std::vector<std::string> hostPaths;

  BenchMachine() {
    root = (fs::temp_directory_path() / ("hv-paths-bench-" + std::to_string(getpid()))).string();
    for (int d = 0; d < kDirectories; ++d) {
      std::string dir = root + "/drives/C/Program Data/Dir" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        std::string name = "File" + std::to_string(f) + ".Dat";
        std::ofstream(dir + "/" + name) << "x";
        hostPaths.push_back(dir + "/" + name);
        // The case differs from the names on disk, so a hit depends on the case-folded lookup and
        // not on an exact match.
        windowsPaths.push_back(L"c:\\PROGRAM DATA\\dir" + std::to_wstring(d) + L"\\file" + std::to_wstring(f) + L".dat");
      }
    }
    std::string error;
    if (!hv::LoadMachine(root, error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  ~BenchMachine() {
    // The machine is dropped before the directory it was loaded from is deleted.
    hv::ResetMachine();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchMachine& Machine() {
  static BenchMachine machine;
  return machine;
}

void BM_GetFileAttributesHit(benchmark::State& state) {
  BenchMachine& m = Machine();
  // BM_BareStat uses the same seed and an equally long list, so both benchmarks visit the same
  // files in the same order and pay the same cost for picking.
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, m.windowsPaths.size() - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetFileAttributesW(m.windowsPaths[pick(random)].c_str()));
  }
}
BENCHMARK(BM_GetFileAttributesHit);

void BM_GetFileAttributesMiss(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    // The directory exists and only the last name is missing, so the whole path is resolved before
    // the miss.
    benchmark::DoNotOptimize(GetFileAttributesW(L"C:\\Program Data\\Dir50\\NoSuchFile.dat"));
  }
}
BENCHMARK(BM_GetFileAttributesMiss);

void BM_BareStat(benchmark::State& state) {
  BenchMachine& m = Machine();
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, m.hostPaths.size() - 1);
  struct stat st;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stat(m.hostPaths[pick(random)].c_str(), &st));
  }
}
BENCHMARK(BM_BareStat);

// A name that is on none of the search directories: the cost of each miss of a path check.
void BM_SearchPathMiss(benchmark::State& state) {
  Machine();
  wchar_t buffer[1280];
  wchar_t* filePart = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SearchPathW(nullptr, L"nosuchprogram", L".exe", 1280, buffer, &filePart));
  }
}
BENCHMARK(BM_SearchPathMiss);

void BM_WalkDrive(benchmark::State& state) {
  Machine();
  size_t entries = 0;
  for (auto _ : state) {
    std::vector<std::wstring> work{L"C:"};
    while (!work.empty()) {
      // Copied before the pop, because the string is still needed while push_back adds to the same
      // vector.
      std::wstring dir = work.back();
      work.pop_back();
      WIN32_FIND_DATAW data;
      HANDLE find = FindFirstFileW((dir + L"\\*.*").c_str(), &data);
      if (find == INVALID_HANDLE_VALUE) continue;
      do {
        std::wstring name = data.cFileName;
        // In a do-while, continue jumps to the condition, so FindNextFileW still advances.
        // Following these two names would make the walk endless.
        if (name == L"." || name == L"..") continue;
        ++entries;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) work.push_back(dir + L"\\" + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  // The count runs on over all iterations, which is the total that SetItemsProcessed expects.
  state.SetItemsProcessed(static_cast<int64_t>(entries));
}
BENCHMARK(BM_WalkDrive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
