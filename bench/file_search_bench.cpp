// The file-system search over a generated tree of 1,000,000 files in 100,000 directories, with a
// sink that only counts events, against `find DIR -printf '%s %f\n' >/dev/null` over the same
// tree in the same run (warm cache; several runs; minimum and median of each). Then the search
// with 10 and with 10,000 problems to match, which must cost about the same.
//
//   file_search_bench [runs]      (default 5)
//   file_search_bench --once      one search with 10 problems, nothing else (for strace -c)
//
// The tree is made once under $HV_BENCH_DIR (default /tmp/hv-file-search-bench) and kept for
// later runs; files are sparse, so it takes inodes but almost no blocks. Its [volumes] line
// gives drive C a used space equal to the sum of the file sizes, so the progress runs to 100.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <hivora/hivora.h>
#include <hvplatform/machine.h>
#include <hvplatform/win32.h>

#include "core/event_source.h"
#include "core/scan_context.h"
#include "problems/problem_list.h"
#include "problems/registry_problem.h"
#include "scans/system/file_searcher.h"

namespace {

constexpr int kTopDirectories = 100;
constexpr int kSubdirectories = 999;  // each top directory and its 999 subdirectories: 1,000
constexpr int kFilesPerDirectory = 10;
constexpr unsigned long long kDirectories = kTopDirectories * (kSubdirectories + 1ull);
constexpr unsigned long long kFiles = kDirectories * kFilesPerDirectory;

unsigned long long FileSize(unsigned long long n) { return 100 + n % 4000; }

void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void MakeFiles(const std::string& dir, unsigned long long& n) {
  for (int f = 0; f < kFilesPerDirectory; ++f, ++n) {
    std::string path = dir + "/file" + std::to_string(n % 100000) + ".dat";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(FileSize(n))) != 0) Fail(path);
    close(fd);
  }
}

// The machine directory holding the tree, made when missing.
std::string MakeTree() {
  const char* base = std::getenv("HV_BENCH_DIR");
  std::string root = base && *base ? base : "/tmp/hv-file-search-bench";
  std::string done = root + "/.complete";
  if (access(done.c_str(), F_OK) == 0) return root;
  std::printf("making %llu files in %llu directories under %s ...\n", kFiles, kDirectories, root.c_str());
  std::fflush(stdout);
  if (std::system(("rm -rf '" + root + "'").c_str()) != 0) Fail("rm");
  std::string drive = root + "/drives/C";
  for (const std::string& d : {root, root + "/drives", drive}) mkdir(d.c_str(), 0755);
  unsigned long long n = 0;
  for (int t = 0; t < kTopDirectories; ++t) {
    std::string top = drive + "/top" + std::to_string(t);
    if (mkdir(top.c_str(), 0755) != 0) Fail(top);
    MakeFiles(top, n);
    for (int s = 0; s < kSubdirectories; ++s) {
      std::string sub = top + "/sub" + std::to_string(s);
      if (mkdir(sub.c_str(), 0755) != 0) Fail(sub);
      MakeFiles(sub, n);
    }
  }
  unsigned long long used = 0;
  for (unsigned long long i = 0; i < n; ++i) used += FileSize(i);
  std::ofstream ini(root + "/machine.ini");
  ini << "[drives]\nC = fixed\n[volumes]\nC = NTFS, " << used * 2 << ", " << used << "\n";
  ini.close();
  std::ofstream(done) << "1\n";
  return root;
}

// Counts what it is sent, nothing more.
class CountingSink : public hivora::IVexRSEvents {
 public:
  std::atomic<unsigned long long> status{0}, progress{0}, other{0};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, hivora::IID_IVexRSEvents)) {
      *out = static_cast<hivora::IVexRSEvents*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE OnProgress(DWORD) override { return ++progress, S_OK; }
  HRESULT STDMETHODCALLTYPE OnEventA(DWORD, DWORD, DWORD, DWORD) override { return ++other, S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChange(DWORD, const wchar_t*) override { return ++other, S_OK; }
  HRESULT STDMETHODCALLTYPE GetScanOptions(DWORD*) override { return ++other, S_OK; }
  HRESULT STDMETHODCALLTYPE OnStatusText(BSTR) override { return ++status, S_OK; }
  HRESULT STDMETHODCALLTYPE OnEventB(DWORD, DWORD) override { return ++other, S_OK; }
  HRESULT STDMETHODCALLTYPE OnFixReport(const wchar_t*, const wchar_t*, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                        DWORD, DWORD, DWORD, DWORD, DWORD) override {
    return ++other, S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEventD(DWORD) override { return ++other, S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

// `count` problems; every tenth names a file of the tree (file0.dat, file10.dat, ...), the
// others names found nowhere.
void PlantProblems(hivora::ProblemList& list, int count) {
  for (int i = 0; i < count; ++i) {
    hivora::RegistryProblem* problem = hivora::CreateProblem(0x80000002, 0, 15, 2, 5, nullptr, 3);
    std::wstring name = i % 10 == 0 ? L"FILE" + std::to_wstring(i) + L".DAT" : L"absent" + std::to_wstring(i) + L".exe";
    hivora::SetProblemTexts(problem, name.c_str(), L"", L"SOFTWARE\\Bench", L"", L"", L"", name.c_str());
    list.PushFront(problem);
  }
}

struct SearchRun {
  double seconds = 0;
  unsigned long long status = 0, progress = 0, candidates = 0;
};

SearchRun RunSearch(int problems) {
  hivora::ProblemList list;
  PlantProblems(list, problems);
  std::recursive_mutex lock;
  hivora::EventSource events(lock);
  CountingSink sink;
  DWORD cookie = 0;
  sink.AddRef();
  events.Connect(&sink, &cookie);
  std::atomic<bool> abort{false};
  hivora::ScanContext context{events, abort, nullptr, 0, 2};
  auto start = std::chrono::steady_clock::now();
  {
    hivora::FileSearcher searcher(context, list);
    searcher.Run();
  }
  SearchRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = sink.status;
  run.progress = sink.progress;
  for (DWORD i = 0; i < list.Count(); ++i) run.candidates += list.At(i)->candidateCount;
  events.DisconnectAll();
  list.Clear();
  return run;
}

double RunFind(const std::string& drive) {
  std::string command = "find '" + drive + "' -printf '%s %f\\n' >/dev/null";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) Fail("find");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc > 1 && std::string(argv[1]) == "--once";
  const int runs = argc > 1 && !once ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string root = MakeTree();
  std::string error;
  hv::SetClockMode(hv::ClockMode::Real);
  if (!hv::LoadMachine(root, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string drive = root + "/drives/C";
  if (once) {
    SearchRun run = RunSearch(10);
    std::printf("search, 10 problems: %.3f s, %llu status lines\n", run.seconds, run.status);
    return 0;
  }
  RunFind(drive);  // warm the cache
  RunSearch(10);

  std::vector<double> search10, search10k, find;
  SearchRun last10, last10k;
  for (int i = 0; i < runs; ++i) {
    find.push_back(RunFind(drive));
    last10 = RunSearch(10);
    search10.push_back(last10.seconds);
    last10k = RunSearch(10000);
    search10k.push_back(last10k.seconds);
  }
  const unsigned long long entries = kFiles + kDirectories * 3;  // files, subdirectories, "." and ".."
  std::printf("tree: %llu files in %llu directories; %d runs\n", kFiles, kDirectories, runs);
  std::printf("find -printf '%%s %%f\\n'     min %.3f s  median %.3f s\n", Min(find), Median(find));
  std::printf("search, 10 problems        min %.3f s  median %.3f s  (%.2fx find by min, %.2fx by median)\n",
              Min(search10), Median(search10), Min(search10) / Min(find), Median(search10) / Median(find));
  std::printf("search, 10,000 problems    min %.3f s  median %.3f s  (%.2fx the search with 10)\n", Min(search10k),
              Median(search10k), Median(search10k) / Median(search10));
  std::printf("events (10 problems): %llu status lines, %llu progress; status lines for %.1f%% of ~%llu entries\n",
              last10.status, last10.progress, 100.0 * double(last10.status) / double(entries), entries);
  std::printf("candidates found: %llu with 10 problems, %llu with 10,000\n", last10.candidates, last10k.candidates);
  return 0;
}
