// The file-system search through the search request of a scan root, on machines with real
// directory trees: which files become candidates, what the host is told, and the used space of
// the drives that the progress is measured against.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hvplatform/machine.h>

#include "core/category_items.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "scan_test_fixture.h"
#include "scans/system/file_searcher.h"
#include "support/thread_sync.h"

namespace hivora {
namespace {

namespace fs = std::filesystem;
using hv::test::Narrow;
using hv::test::ResourceText;
using hv::test::RootUnderTest;

// A problem of `category` missing `fileName`, put in front of `list`.
RegistryProblem* Plant(ProblemList& list, const wchar_t* fileName, DWORD category = 2, DWORD type = 15) {
  RegistryProblem* problem = CreateProblem(kRootLocalMachine, 0, type, category, kSubKindOther, CategoryItem(3), 3);
  SetProblemTexts(problem, fileName, L"", L"SOFTWARE\\Test", L"", L"", L"", fileName);
  list.PushFront(problem);
  return problem;
}

std::vector<std::string> Candidates(const RegistryProblem* problem) {
  std::vector<std::string> paths;
  for (StringListNode* node = problem->candidates.First(); node; node = node->Next()) {
    paths.push_back(Narrow(node->Text()));
  }
  return paths;
}

std::string Status(const std::string& text) { return "status \"" + text + "\""; }

class FileSearchTest : public testing::Test {
 protected:
  // C: and G: fixed, D: optical, E: removable, F: network.
  void UseDrives() {
    hv::test::UseScanDrives(machine_);
    machine_.Ini("drives", "G", "fixed");
  }
  void Load() { ASSERT_TRUE(machine_.Load()); }
  void Link(const std::string& target, const std::wstring& at) {
    fs::create_symlink(target, machine_.HostPath(at));
  }

  hv::test::TempMachine machine_;
};

TEST_F(FileSearchTest, EveryCopyOnTheFixedDrivesBecomesACandidateNewestFirst) {
  UseDrives();
  machine_.File(L"C:\\Old\\App.EXE")
      .File(L"C:\\New\\Sub\\app.exe")
      .File(L"C:\\$Recycle.Bin\\S-1-5\\app.exe")  // other recycle folders are walked
      .File(L"C:\\RECYCLED\\app.exe")
      .File(L"C:\\New\\Recycled\\app.exe")  // "RECYCLED" in any case is not entered
      .File(L"C:\\Old\\tool.dll")
      .File(L"D:\\app.exe")
      .File(L"E:\\app.exe")
      .File(L"F:\\app.exe")
      .File(L"G:\\app.exe")
      .File(L"G:\\other.exe");
  Load();
  Link("../Old", L"C:\\LinkedDir");               // a directory link inside the drive: not entered
  Link("../Old/App.EXE", L"C:\\New\\linked.exe");  // a file link is a file, under its own name
  Link(machine_.Path(), L"C:\\Outside");           // leaves the drive: absent

  RootUnderTest root(2);
  ProblemList& main = MainProblemList();
  RegistryProblem* first = Plant(main, L"app.exe");
  RegistryProblem* second = Plant(main, L"APP.exe", 6);  // the same name, another category
  RegistryProblem* tool = Plant(main, L"Tool.DLL");
  RegistryProblem* linked = Plant(main, L"linked.exe");
  RegistryProblem* none = Plant(main, L"missing.exe");
  RegistryProblem* dependent = Plant(first->dependents, L"app.exe");  // dependents are not visited
  root.Control(kCommandSearch);

  // G: is walked before C:, each drive depth first; the newest candidate is in front.
  const std::vector<std::string> app = {"C:\\$Recycle.Bin\\S-1-5\\app.exe", "C:\\New\\Sub\\app.exe",
                                        "C:\\Old\\App.EXE", "G:\\app.exe"};
  for (RegistryProblem* problem : {first, second}) {
    EXPECT_EQ(Candidates(problem), app);
    EXPECT_EQ(problem->candidateCount, 4u);
    EXPECT_EQ(problem->candidatesFound, 1u);
  }
  EXPECT_EQ(Candidates(tool), std::vector<std::string>{"C:\\Old\\tool.dll"});
  EXPECT_EQ(Candidates(linked), std::vector<std::string>{"C:\\New\\linked.exe"});
  EXPECT_EQ(none->candidateCount, 0u);
  EXPECT_EQ(none->candidatesFound, 0u);
  EXPECT_EQ(dependent->candidateCount, 0u);
}

TEST_F(FileSearchTest, ASearchUnderTwoHundredMillisecondsSendsOnlyItsFinalLine) {
  UseDrives();
  machine_.File(L"C:\\Old\\app.exe", "12345");
  Load();
  RootUnderTest root(2);
  Plant(MainProblemList(), L"app.exe");
  root.Control(kCommandSearch);  // the test clock stands still
  const std::string start = ResourceText(126), end = ResourceText(127);
  EXPECT_EQ(root.Sink().Text(), Status(start) + "\nstate 8\nstate 10 \"" + start + "\"\n" +
                                    Status("Finished Scanning File System") + "\nstate 10 \"" + end + "\"\nstate 3");
  EXPECT_EQ(MainProblemList().At(0)->candidateCount, 1u);
}

TEST_F(FileSearchTest, ThePropertySuppressesTheSearch) {
  UseDrives();
  machine_.File(L"C:\\app.exe");
  Load();
  RootUnderTest root(2);
  RegistryProblem* problem = Plant(MainProblemList(), L"app.exe");
  BSTR name = SysAllocString(kPropertyScanFileSystem);
  root.Root()->SetProperty(name, 1);
  SysFreeString(name);
  root.Control(kCommandSearch);
  EXPECT_EQ(root.Sink().Text(), "");
  EXPECT_EQ(problem->candidateCount, 0u);
}

// Holds the search at the PauseEvent before its first directory, lets the test clock pass
// 200 ms, and lets it go: from then on every entry is reported.
class HeldSearch {
 public:
  explicit HeldSearch(RootUnderTest& root) : root_(root), pause_(OpenEventW(EVENT_ALL_ACCESS, FALSE, kPauseEventName)) {
    ResetEvent(pause_);
    thread_ = std::thread([this] { root_.Control(kCommandSearch); });
    EXPECT_TRUE(hv::test::WaitForWaiters(pause_, 1));
    Sleep(FileSearcher::kReportAfterMs);
    SetEvent(pause_);
    thread_.join();
  }
  ~HeldSearch() { CloseHandle(pause_); }

 private:
  RootUnderTest& root_;
  HANDLE pause_;
  std::thread thread_;
};

TEST_F(FileSearchTest, AfterTwoHundredMillisecondsEveryEntryIsReportedWithItsShareOfTheUsedSpace) {
  struct Case {
    const char* volume;
    std::string progress;
  };
  // 1000 bytes used on C:; the progress counts the sizes of the entries reported so far.
  const Case cases[] = {
      {"NTFS, 2000, 1000", "progress 10\nprogress 35\nprogress 85"},
      {"FAT32, 2000, 1000", "progress 10\nprogress 35\nprogress 85"},
      {"exFAT, 2000, 1000", ""},  // no figures from other file systems: status lines only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    hv::test::TempMachine machine;
    machine.Ini("drives", "C", "fixed").Ini("drives", "D", "cdrom").Ini("volumes", "C", c.volume);
    machine.File(L"C:\\a.txt", std::string(100, 'a'))
        .File(L"C:\\Dir\\b.txt", std::string(250, 'b'))
        .File(L"C:\\Dir\\c.txt", std::string(500, 'c'))
        .File(L"D:\\d.txt", "d");
    ASSERT_TRUE(machine.Load());
    RootUnderTest root(2);
    Plant(MainProblemList(), L"b.txt");
    HeldSearch search(root);
    EXPECT_EQ(root.Sink().Text("status"),
              Status(ResourceText(126)) + "\n" + Status("C:\\a.txt") + "\n" + Status("C:\\Dir") + "\n" +
                  Status("C:\\Dir\\.") + "\n" + Status("C:\\Dir\\..") + "\n" + Status("C:\\Dir\\b.txt") + "\n" +
                  Status("C:\\Dir\\c.txt") + "\n" + Status("Finished Scanning File System"));
    EXPECT_EQ(root.Sink().Text("progress"), c.progress);
    EXPECT_EQ(MainProblemList().At(0)->candidateCount, 1u);
  }
}

TEST_F(FileSearchTest, ASecondRequestAddsTheSamePathsAgainAndEarlierRepairsKeepTheirPaths) {
  UseDrives();
  machine_.File(L"C:\\A\\app.exe").File(L"C:\\B\\app.exe");
  Load();
  RootUnderTest root(2);
  RegistryProblem* problem = Plant(MainProblemList(), L"app.exe");
  root.Control(kCommandSearch);
  ASSERT_EQ(problem->candidateCount, 2u);

  auto repairPaths = [](IEnumUnknown* solutions) {
    std::vector<std::string> paths;
    IUnknown* item = nullptr;
    while (solutions->Next(1, &item, nullptr) == S_OK) {
      IHivoraSolutionPath* path = nullptr;
      EXPECT_EQ(item->QueryInterface(IID_IHivoraSolutionPath, reinterpret_cast<void**>(&path)), S_OK);
      BSTR text = nullptr;
      HRESULT hr = path->GetCandidatePath(&text);
      paths.push_back(hr == S_OK ? Narrow(text) : hr == S_FALSE && !text ? "(deletion)" : "(error)");
      SysFreeString(text);
      path->Release();
      item->Release();
    }
    return paths;
  };
  IEnumUnknown* before = nullptr;
  ASSERT_EQ(problem->EnumSolutions(0, &before), S_OK);

  root.Control(kCommandSearch);  // the countdown is 0: the search runs again
  EXPECT_EQ(problem->candidateCount, 4u);
  EXPECT_EQ(Candidates(problem),
            (std::vector<std::string>{"C:\\A\\app.exe", "C:\\B\\app.exe", "C:\\A\\app.exe", "C:\\B\\app.exe"}));
  // Solutions made before the second search still name the files they were made for.
  EXPECT_EQ(repairPaths(before), (std::vector<std::string>{"C:\\A\\app.exe", "C:\\B\\app.exe", "(deletion)"}));
  before->Release();
  IEnumUnknown* after = nullptr;
  ASSERT_EQ(problem->EnumSolutions(0, &after), S_OK);
  EXPECT_EQ(repairPaths(after).size(), 5u);
  after->Release();
}

TEST_F(FileSearchTest, APathThatDoesNotFitIsPassedOverNotCut) {
  UseDrives();
  std::wstring deep = L"C:";  // 2 + 3 * (1 + 199) = 602 characters of directories
  for (int i = 0; i < 3; ++i) deep += L"\\" + std::wstring(199, static_cast<wchar_t>(L'a' + i));
  const std::wstring fits = deep + L"\\" + std::wstring(32, L'x') + L".exe";     // 639 characters
  const std::wstring tooLong = deep + L"\\" + std::wstring(33, L'y') + L".exe";  // 640
  ASSERT_EQ(fits.size(), 639u);
  // A directory of 638 characters fits, but its listing pattern does not: nothing below it is found.
  machine_.File(fits).File(tooLong).File(deep + L"\\" + std::wstring(35, L'z') + L"\\app.exe");
  Load();
  RootUnderTest root(2);
  RegistryProblem* fitting = Plant(MainProblemList(), fits.substr(deep.size() + 1).c_str());
  RegistryProblem* cut = Plant(MainProblemList(), tooLong.substr(deep.size() + 1).c_str());
  RegistryProblem* app = Plant(MainProblemList(), L"app.exe");
  root.Control(kCommandSearch);
  // Windows' file functions refuse a path of MAX_PATH characters or more that is not written
  // as \\?\..., and so does the platform layer: the search lists nothing that deep, and what
  // it cannot reach it neither cuts nor counts.
  EXPECT_EQ(fitting->candidateCount, 0u);
  EXPECT_EQ(cut->candidateCount, 0u);
  EXPECT_EQ(app->candidateCount, 0u);
}

TEST_F(FileSearchTest, AQuitRequestEndsThePumpingAndIsPostedAgain) {
  UseDrives();
  machine_.File(L"C:\\A\\app.exe");
  Load();
  RootUnderTest root(2);
  RegistryProblem* problem = Plant(MainProblemList(), L"app.exe");
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0));
  PostQuitMessage(7);
  root.Control(kCommandSearch);
  EXPECT_EQ(problem->candidateCount, 1u);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));  // the thread message was dispatched
}

TEST(VolumeInfoTest, UsedSpaceByWindowsFamilyAndFileSystem) {
  struct Case {
    const char* platform;
    const char* build;
    const char* volume;
    int kind;
    ULONGLONG used;
  };
  constexpr ULONGLONG kTotal = 10737418240ull, kFree = 4294967296ull + 8192;  // 10 GiB, 4 GiB + 2 clusters
  const Case cases[] = {
      {"nt", "19045", "NTFS, 10737418240, 4294975488", VolumeInfo::kWindowsNt, kTotal - kFree},
      {"9x", "2222", "FAT32, 10737418240, 4294975488", VolumeInfo::kWindows9xLater, kTotal - kFree},
      // The early builds multiply clusters in 32 bits: 10 GiB wraps to 2 GiB, the free space to 8 KiB.
      {"9x", "950", "FAT, 10737418240, 4294975488", VolumeInfo::kWindows9xEarly, 2147483648ull - 8192},
      {"nt", "19045", "exFAT, 10737418240, 4294975488", VolumeInfo::kNoFigures, 0},
      {"nt", "19045", "NTFS5, 10737418240, 4294975488", VolumeInfo::kNoFigures, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.build + " " + c.volume);
    hv::test::TempMachine machine;
    machine.Ini("system", "platform", c.platform)
        .Ini("system", "version", std::string(c.platform) == "nt" ? "10.0" : "4.10")
        .Ini("system", "build", c.build)
        .Ini("drives", "C", "fixed")
        .Ini("volumes", "C", c.volume)
        .Dir(L"C:\\Windows");
    ASSERT_TRUE(machine.Load());
    VolumeInfo volume(L"c:\\");
    EXPECT_EQ(Narrow(volume.RootPath()), "C:\\");
    EXPECT_EQ(volume.WindowsKind(), c.kind);
    EXPECT_EQ(volume.UsedBytes(), c.used);
  }
  hv::test::TempMachine machine;
  machine.Ini("drives", "C", "fixed").Ini("drives", "D", "removable");
  ASSERT_TRUE(machine.Load());
  EXPECT_EQ(VolumeInfo(L"D:\\").UsedBytes(), 0u);  // no media
  EXPECT_EQ(VolumeInfo(L"Q:\\").UsedBytes(), 0u);  // no drive
}

}  // namespace
}  // namespace hivora
