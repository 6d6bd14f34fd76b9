// An offline installation the size of a real Windows 11 machine: a SOFTWARE hive of about
// 700,000 keys and 1,200,000 values written by our hive writer (classes with servers and icons,
// ProgIDs with verbs, extensions, uninstall entries, application paths, shared libraries,
// fonts), beside a SYSTEM hive and a user's hive. Measured in the same run:
//   - the bare hivex walk of SOFTWARE: every key's children and values, every value's data;
//   - opening the installation (LoadImage: every hive read into the registry);
//   - the registry's memory after opening against the hive's size.
// The image is generated once into $TMPDIR (or /tmp) and removed at the end (HV_KEEP_IMAGE=1 keeps it).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bare_hivex_walk.h"
#include "engine/class_object.h"
#include "hvplatform/machine.h"
#include "hivora/com_holders.h"
#include "platform/linux/hive_file.h"
#include "platform/linux/registry_store.h"

namespace {

namespace fs = std::filesystem;
using hv::RegistryStore;

// hivex reads at most 70,000 subkeys of one key: the shapes stay below that, as real hives do.
constexpr int kClasses = 65000;
// Classes holds ProgIDs and extensions side by side: 45,000 + 20,000 + CLSID and AppID = 65,002
// subkeys, close to the limit above. Keep this count at most kClasses, because ProgID i names
// class i, and at least kExtensions and kUninstall, whose entries point at the same App numbers.
constexpr int kProgIds = 45000;
constexpr int kExtensions = 20000;
constexpr int kUninstall = 30000;
constexpr int kAppPaths = 20000;
// These become values of the single SharedDLLs key, not subkeys, so the 70,000 limit does not
// apply to them.
constexpr int kSharedDlls = 100000;
constexpr int kFonts = 5000;
constexpr int kFiller = 250000;

// Widens byte by byte, one UTF-16 unit per char, so it is right for ASCII only; the texts built
// here are all ASCII.
std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Equal indices give equal texts, which is how one entry refers to another. Guid(10) is
// {0000000A-0000-4000-8000-000000000046}: the last group is 10 * 7 = 70 in hex.
std::string Guid(int i) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "{%08X-0000-4000-8000-%012X}", i, i * 7);
  return buffer;
}

// Stores the terminating null as part of the data, as REG_SZ data normally carries it: "Both"
// becomes 5 units, 10 bytes. An empty name sets the key's default value.
void SetText(RegistryStore& store, RegistryStore::Key* key, const std::string& name, const std::string& text) {
  std::u16string data = U(text);
  data.push_back(u'\0');
  store.SetValue(key, U(name), REG_SZ, data.data(), data.size() * 2);
}

// Callers count on existing steps being reused: Uninstall\App0 and Uninstall\App1 have to land
// below one Uninstall key. They also hold the returned pointer across many thousands of later
// creations.
RegistryStore::Key* Path(RegistryStore& store, RegistryStore::Key* from, const std::string& path) {
  return store.CreatePath(from, U(path), nullptr);
}

// The key total includes the top key itself, so it can be compared with a walk that starts at the
// hive's root.
struct Counts {
  size_t keys = 0;
  size_t values = 0;
};

// Uses an explicit stack instead of recursion, so depth costs heap and not call stack. It takes no
// lock; TheImage calls it while holding the store's.
Counts CountTree(const RegistryStore::Key* top) {
  Counts c;
  std::vector<const RegistryStore::Key*> work{top};
  while (!work.empty()) {
    const RegistryStore::Key* key = work.back();
    work.pop_back();
    ++c.keys;
    c.values += RegistryStore::ValueCount(key);
    for (uint32_t i = 0; i < RegistryStore::ChildCount(key); ++i) work.push_back(RegistryStore::ChildAt(key, i));
  }
  return c;
}

struct Image {
  // Stays empty until TheImage picks a directory, and the destructor then has nothing to remove.
  std::string root;
  std::string software;
  Counts counts;
  size_t hiveBytes = 0;
  // HV_KEEP_IMAGE=1 keeps the installation, to scan it with the host afterwards.
  ~Image() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    const char* keep = std::getenv("HV_KEEP_IMAGE");
    // Only the first character is compared, so any value that starts with 1 keeps the
    // installation.
    if (!root.empty() && !(keep && *keep == '1')) fs::remove_all(root, ignored);
    else if (!root.empty()) std::fprintf(stderr, "installation kept at %s\n", root.c_str());
  }
};

// Expects the caller to hold the store's lock. The entries refer to each other and to files by
// index, so a changed count or modulus here has to be matched in CreateReferencedFiles and
// BM_FloorFileChecks.
void BuildSoftware(RegistryStore& store, RegistryStore::Key* software) {
  RegistryStore::Key* classes = Path(store, software, "Classes");
  RegistryStore::Key* clsid = Path(store, classes, "CLSID");
  for (int i = 0; i < kClasses; ++i) {
    RegistryStore::Key* c = Path(store, clsid, Guid(i));
    SetText(store, c, "", "Class " + std::to_string(i));
    // The 65,000 classes share 20,000 AppIDs: class 20,001 names Guid(1). The modulus must equal
    // the bound of the AppID loop below, or some classes would name an AppID that has no key.
    SetText(store, c, "AppID", Guid(i % 20000));
    RegistryStore::Key* server = Path(store, c, "InprocServer32");
    // Servers repeat over 4,000 libraries, so class 4,001 uses lib1.dll again.
    // CreateReferencedFiles makes exactly lib0 to lib3999 in System32.
    SetText(store, server, "", "C:\\Windows\\System32\\lib" + std::to_string(i % 4000) + ".dll");
    SetText(store, server, "ThreadingModel", "Both");
    // Every third class gets an icon, starting with class 0, which adds 21,667 keys.
    if (i % 3 == 0) SetText(store, Path(store, c, "DefaultIcon"), "", "C:\\Windows\\System32\\lib" + std::to_string(i % 4000) + ".dll,0");
  }
  for (int i = 0; i < 20000; ++i) SetText(store, Path(store, classes, "AppID\\" + Guid(i)), "", "Application " + std::to_string(i));
  for (int i = 0; i < kProgIds; ++i) {
    RegistryStore::Key* p = Path(store, classes, "App" + std::to_string(i) + ".Document");
    SetText(store, p, "", "Document " + std::to_string(i));
    SetText(store, Path(store, p, "CLSID"), "", Guid(i));
    // The path adds three nested keys, so with its CLSID subkey each ProgID costs five keys in
    // all.
    SetText(store, Path(store, p, "shell\\open\\command"), "", "\"C:\\Program Files\\App" + std::to_string(i) + "\\app.exe\" \"%1\"");
  }
  for (int i = 0; i < kExtensions; ++i) {
    RegistryStore::Key* e = Path(store, classes, ".x" + std::to_string(i));
    SetText(store, e, "", "App" + std::to_string(i) + ".Document");
    SetText(store, e, "Content Type", "application/x-" + std::to_string(i));
  }
  RegistryStore::Key* current = Path(store, software, "Microsoft\\Windows\\CurrentVersion");
  SetText(store, current, "ProgramFilesDir", "C:\\Program Files");
  SetText(store, current, "CommonFilesDir", "C:\\Program Files\\Common Files");
  for (int i = 0; i < kUninstall; ++i) {
    RegistryStore::Key* u = Path(store, current, "Uninstall\\App" + std::to_string(i));
    SetText(store, u, "DisplayName", "Application " + std::to_string(i));
    SetText(store, u, "UninstallString", "\"C:\\Program Files\\App" + std::to_string(i) + "\\uninstall.exe\"");
    // Points at the app.exe created for the ProgID of the same number; it exists because
    // kUninstall is not larger than kProgIds.
    SetText(store, u, "DisplayIcon", "C:\\Program Files\\App" + std::to_string(i) + "\\app.exe,0");
    SetText(store, u, "Publisher", "Maker " + std::to_string(i % 500));
  }
  for (int i = 0; i < kAppPaths; ++i) {
    RegistryStore::Key* a = Path(store, current, "App Paths\\tool" + std::to_string(i) + ".exe");
    SetText(store, a, "", "C:\\Program Files\\Tool" + std::to_string(i) + "\\tool.exe");
    SetText(store, a, "Path", "C:\\Program Files\\Tool" + std::to_string(i));
  }
  RegistryStore::Key* shared = Path(store, current, "SharedDLLs");
  for (int i = 0; i < kSharedDlls; ++i) {
    DWORD count = 1;
    // The library's full path is the value's name and the usage count its data, so this one key
    // ends up with 100,000 values.
    store.SetValue(shared, U("C:\\Program Files\\Common Files\\lib" + std::to_string(i) + ".dll"), REG_DWORD, &count, 4);
  }
  RegistryStore::Key* run = Path(store, current, "Run");
  for (int i = 0; i < 50; ++i) SetText(store, run, "Start" + std::to_string(i), "C:\\Program Files\\App" + std::to_string(i) + "\\start.exe /min");
  RegistryStore::Key* nt = Path(store, software, "Microsoft\\Windows NT\\CurrentVersion");
  SetText(store, nt, "SystemRoot", "C:\\Windows");
  SetText(store, nt, "CurrentBuildNumber", "22631");
  DWORD ten = 10, zero = 0;
  store.SetValue(nt, u"CurrentMajorVersionNumber", REG_DWORD, &ten, 4);
  store.SetValue(nt, u"CurrentMinorVersionNumber", REG_DWORD, &zero, 4);
  RegistryStore::Key* fonts = Path(store, nt, "Fonts");
  // The data is a bare file name; CreateReferencedFiles puts the file itself into Windows/Fonts.
  for (int i = 0; i < kFonts; ++i) SetText(store, fonts, "Font " + std::to_string(i) + " (TrueType)", "font" + std::to_string(i) + ".ttf");
  // Filler the size of what else a real SOFTWARE hive holds (settings of many programs).
  for (int i = 0; i < kFiller; ++i) {
    // Spreading the products over 400 vendors gives each 250,000 / 400 = 625 subkeys. Under a
    // single key they would far exceed what hivex reads. Product401 lands below Vendor1.
    RegistryStore::Key* s = Path(store, software, "Vendor" + std::to_string(i % 400) + "\\Product" + std::to_string(i));
    SetText(store, s, "InstallDir", "C:\\Program Files\\Product" + std::to_string(i));
    SetText(store, s, "Version", "1.0." + std::to_string(i));
  }
}

// The files the entries name, so that every check runs to the end (and the servers, commands
// and libraries are found).
void Touch(const fs::path& file) {
  // This overload throws if the directory cannot be made, while a file that cannot be opened is
  // passed over silently.
  fs::create_directories(file.parent_path());
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (f) std::fclose(f);
}

// The root directory plays the part of C:, so C:\Windows\System32\lib7.dll is
// root/Windows/System32/lib7.dll. The loops make 204,000 empty files.
void CreateReferencedFiles(const std::string& root) {
  const fs::path c(root);
  for (int i = 0; i < 4000; ++i) Touch(c / "Windows/System32" / ("lib" + std::to_string(i) + ".dll"));
  for (int i = 0; i < kProgIds; ++i) Touch(c / "Program Files" / ("App" + std::to_string(i)) / "app.exe");
  for (int i = 0; i < kAppPaths; ++i) Touch(c / "Program Files" / ("Tool" + std::to_string(i)) / "tool.exe");
  for (int i = 0; i < kUninstall; ++i) Touch(c / "Program Files" / ("App" + std::to_string(i)) / "uninstall.exe");
  for (int i = 0; i < kSharedDlls; ++i) Touch(c / "Program Files/Common Files" / ("lib" + std::to_string(i) + ".dll"));
  for (int i = 0; i < kFonts; ++i) Touch(c / "Windows/Fonts" / ("font" + std::to_string(i) + ".ttf"));
}

// The first call builds the installation and later calls return the same one. Benchmarks call it
// before their timing loop, which keeps the long generation out of the results.
const Image& TheImage() {
  static Image image = [] {
    Image made;
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps two runs at the same time from sharing, and deleting, one directory.
    made.root = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv_offline_bench_" + std::to_string(getpid());
    const std::string config = made.root + "/Windows/System32/config";
    fs::create_directories(config);
    fs::create_directories(made.root + "/Users/Owner");
    RegistryStore store;
    std::string error;
    {
      // Building and counting happen under the exclusive lock; the inner block releases it before
      // the store goes to WriteHiveFile.
      std::unique_lock<hv::RegistryLock> lock(store.Mutex());
      RegistryStore::Key* lm = store.RootKey(RegistryStore::Root::LocalMachine);
      BuildSoftware(store, Path(store, lm, "SOFTWARE"));
      RegistryStore::Key* system = Path(store, lm, "SYSTEM");
      DWORD one = 1;
      // Current = 1 selects ControlSet001, the control set that receives the environment below.
      store.SetValue(Path(store, system, "Select"), u"Current", REG_DWORD, &one, 4);
      RegistryStore::Key* env = Path(store, system, "ControlSet001\\Control\\Session Manager\\Environment");
      SetText(store, env, "Path", "C:\\Windows\\system32;C:\\Windows");
      Path(store, store.RootKey(RegistryStore::Root::Users), "Owner\\Software\\Microsoft");
      // Counted from the store and not from the written file, which gives BM_HivexBareWalk an
      // independent number to check against.
      made.counts = CountTree(store.FindPath(lm, u"SOFTWARE"));
    }
    made.software = config + "/SOFTWARE";
    // The first write that fails stops the chain, so the message belongs to that hive. The process
    // ends because no benchmark here can run without the installation.
    if (!hv::WriteHiveFile(store, u"HKEY_LOCAL_MACHINE\\SOFTWARE", made.software, error) ||
        !hv::WriteHiveFile(store, u"HKEY_LOCAL_MACHINE\\SYSTEM", config + "/SYSTEM", error) ||
        !hv::WriteHiveFile(store, u"HKEY_USERS\\Owner", made.root + "/Users/Owner/NTUSER.DAT", error)) {
      std::fprintf(stderr, "offline_image_bench: %s\n", error.c_str());
      std::exit(1);
    }
    made.hiveBytes = fs::file_size(made.software);
    CreateReferencedFiles(made.root);
    std::fprintf(stderr, "SOFTWARE: %zu keys, %zu values, %zu bytes\n", made.counts.keys, made.counts.values,
                 made.hiveBytes);
    return made;
  }();
  return image;
}

// Every key's subkeys and values and every value's data, through hivex, nothing kept.
void BM_HivexBareWalk(benchmark::State& state) {
  const Image& image = TheImage();
  for (auto _ : state) {
    HiveWalkCounts counts;
    if (!BareHivexWalk(image.software.c_str(), counts)) {
      state.SkipWithError("hivex_open failed");
      return;
    }
    benchmark::DoNotOptimize(counts.bytes);
    // A walk that stopped early would look fast, so a wrong key count turns the result into an
    // error.
    if (counts.keys != image.counts.keys) state.SkipWithError("the walk missed keys");
  }
  // A rate divides entries by seconds, and kInvert turns that into seconds per entry. For example,
  // 1,900,000 entries in 3 runs taking 0.57 s give 0.57 / 5,700,000 = 100 ns.
  state.counters["ns/entry"] = benchmark::Counter(
      double(image.counts.keys + image.counts.values) * double(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HivexBareWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Linux reports ru_maxrss in kilobytes, as the highest value since the process started. It
// therefore includes building the image and any benchmark that ran earlier.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Opening the installation: every hive read into the registry, the environment derived.
void BM_OpenImage(benchmark::State& state) {
  const Image& image = TheImage();
  size_t storeBytes = 0;
  for (auto _ : state) {
    std::string error;
    std::vector<std::string> warnings;
    if (!hv::LoadImage({image.root, "", {}, {}}, error, warnings)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Neither the memory reading nor the reset counts as opening time. The reading has to come
    // first, while the opened registry is still the current one.
    state.PauseTiming();
    storeBytes = hv::CurrentRegistry()->BytesInUse();
    hv::ResetMachine();
    state.ResumeTiming();
  }
  state.counters["ns/entry"] = benchmark::Counter(
      double(image.counts.keys + image.counts.values) * double(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The store holds all three hives but is divided by the SOFTWARE file alone; the other two have
  // only a handful of keys, so they hardly move the ratio.
  state.counters["store/hive"] = double(storeBytes) / double(image.hiveBytes);
  state.counters["peakRSS_MB"] = double(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_OpenImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The file-system part of the floor: one attribute query per path the entries name, on a freshly
// opened installation (cold directory indexes, as the scan meets them).
void BM_FloorFileChecks(benchmark::State& state) {
  const Image& image = TheImage();
  std::vector<std::wstring> paths;
  // Repeats are kept on purpose: 65,000 queries for 4,000 libraries, one per class. With the lists
  // below this makes 260,000 paths.
  for (int i = 0; i < kClasses; ++i) paths.push_back(L"C:\\Windows\\System32\\lib" + std::to_wstring(i % 4000) + L".dll");
  for (int i = 0; i < kProgIds; ++i) paths.push_back(L"C:\\Program Files\\App" + std::to_wstring(i) + L"\\app.exe");
  for (int i = 0; i < kUninstall; ++i) paths.push_back(L"C:\\Program Files\\App" + std::to_wstring(i) + L"\\uninstall.exe");
  for (int i = 0; i < kAppPaths; ++i) paths.push_back(L"C:\\Program Files\\Tool" + std::to_wstring(i) + L"\\tool.exe");
  for (int i = 0; i < kSharedDlls; ++i)
    paths.push_back(L"C:\\Program Files\\Common Files\\lib" + std::to_wstring(i) + L".dll");
  size_t missing = 0;
  for (auto _ : state) {
    // Reopening before each pass, outside the timing, gives the second pass the same cold start as
    // the first.
    state.PauseTiming();
    std::string error;
    std::vector<std::string> warnings;
    if (!hv::LoadImage({image.root, "", {}, {}}, error, warnings)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.ResumeTiming();
    missing = 0;
    // The comparison adds 0 or 1. Each listed path has a file made by CreateReferencedFiles, so a
    // total other than 0 means that names and files no longer match.
    for (const std::wstring& path : paths) missing += GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  }
  hv::ResetMachine();
  state.counters["paths"] = double(paths.size());
  state.counters["missing"] = double(missing);
}
BENCHMARK(BM_FloorFileChecks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A scan of every category the engine offers over the installation, as a host runs it: the
// engine from the class object, every root scanned in turn; the pacing waits on the test clock.
// The installation is opened once beforehand (BM_OpenImage measures that).
void BM_ScanEveryCategory(benchmark::State& state) {
  const Image& image = TheImage();
  std::string error;
  std::vector<std::string> warnings;
  if (!hv::LoadImage({image.root, "", {}, {}}, error, warnings)) {
    state.SkipWithError(error.c_str());
    return;
  }
  hv::SetClockMode(hv::ClockMode::Test);
  size_t problems = 0;
  // Time summed over the runs, indexed by the root's position; the engine may offer at most twelve
  // roots unless this grows.
  std::vector<double> perRoot(12, 0.0);
  for (auto _ : state) {
    hivora::ComRef<IClassFactory> factory;
    hivora::ComRef<hivora::IVexRS> engine;
    if (hivora::GetClassObject(hivora::CLSID_CoVexRS, IID_IClassFactory, factory.PutVoid()) != S_OK ||
        factory->CreateInstance(nullptr, hivora::IID_IVexRS, engine.PutVoid()) != S_OK) {
      state.SkipWithError("no engine");
      return;
    }
    hivora::ComRef<IEnumUnknown> roots;
    engine->EnumRoots(0, roots.Put());
    std::vector<hivora::ComRef<hivora::IVexRSRoot>> held;
    IUnknown* item = nullptr;
    // Asking for one item at a time is what allows the null fetched count in COM enumerators; a
    // result other than S_OK ends the list.
    while (roots && roots->Next(1, &item, nullptr) == S_OK) {
      hivora::ComRef<IUnknown> unknown(item);
      held.push_back(unknown.As<hivora::IVexRSRoot>(hivora::IID_IVexRSRoot));
    }
    // A failing root does not stop the others; the last failure is kept and reported after the
    // loop. Success codes such as S_FALSE do not count as failures.
    HRESULT failed = S_OK;
    for (size_t r = 0; r < held.size(); ++r) {
      // The benchmark's own timer covers the whole iteration, so each root's share needs a clock
      // of its own.
      auto started = std::chrono::steady_clock::now();
      HRESULT hr = held[r]->Scan(0);
      if (FAILED(hr)) failed = hr;
      perRoot[r] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    state.PauseTiming();
    if (held.empty() || FAILED(failed)) {
      state.SkipWithError(held.empty() ? "the engine offered no roots" : "a root's scan failed");
      return;
    }
    problems = 0;
    for (auto& root : held) {
      hivora::ComRef<IEnumUnknown> list;
      if (root->EnumProblems(0, list.Put()) != S_OK || !list) continue;
      while (list->Next(1, &item, nullptr) == S_OK) {
        // Next hands out a counted reference, and only the number matters here. Without this
        // release each problem would stay alive.
        item->Release();
        ++problems;
      }
    }
    // Lets go of the roots while the timer is paused. The engine and factory holders go at the end
    // of the loop body, inside the timed part.
    held.clear();
    state.ResumeTiming();
  }
  state.counters["problems"] = double(problems);
  // Each root's share, in milliseconds per run, in the order the engine hands the roots out.
  for (size_t r = 0; r < perRoot.size(); ++r) {
    // Positions without a root stay at 0 and get no counter. Sums cover all runs: 1,500 + 1,700 ms
    // over 2 runs shows as 1,600.
    if (perRoot[r] > 0) state.counters["root" + std::to_string(r) + "_ms"] = perRoot[r] / double(state.iterations());
  }
  state.counters["ns/entry"] = benchmark::Counter(
      double(image.counts.keys + image.counts.values) * double(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peakRSS_MB"] = double(PeakRssKb()) / 1024.0;
  state.counters["hive_MB"] = double(image.hiveBytes) / 1048576.0;
  hv::ResetMachine();
}
BENCHMARK(BM_ScanEveryCategory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
