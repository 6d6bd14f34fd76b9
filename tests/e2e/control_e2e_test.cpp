// Pause, resume and stop sent from a second thread to a running help-file scan, with the
// component loaded as a host loads an in-process server (LoadLibraryW, DllGetClassObject) and
// the pause carried by the real named kernel event. The scan walks a large key planted in
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\Help, so that it is still running when the
// commands arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <hivora/hivora.h>

#include "support/recording_sink.h"

namespace {

using namespace std::chrono_literals;
using hv::test::RecordingSink;

const wchar_t kHelpKey[] = L"SOFTWARE\\Microsoft\\Windows\\Help";
const wchar_t kHelpFolder[] = L"C:\\hivora-control-help";
constexpr int kEntries = 20000;
// The roots of an NT machine, in order: the help-file root is the fifth.
constexpr size_t kHelpRootIndex = 4;

std::wstring EntryName(int i) {
  wchar_t name[64];
  hv::FormatW(name, sizeof name / sizeof name[0], L"hv-control-%05d.hlp", i);
  return name;
}

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L'\\'));
}

// The planted key: every entry names a help file that is missing from an existing folder.
class PlantedHelpKey {
 public:
  PlantedHelpKey() {
    CreateDirectoryW(kHelpFolder, nullptr);
    HKEY key = nullptr;
    ok_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
          ERROR_SUCCESS;
    if (!ok_) return;
    DWORD bytes = static_cast<DWORD>((wcslen(kHelpFolder) + 1) * sizeof(wchar_t));
    for (int i = 0; i < kEntries && ok_; ++i) {
      ok_ = RegSetValueExW(key, EntryName(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kHelpFolder),
                           bytes) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  ~PlantedHelpKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      for (int i = 0; i < kEntries; ++i) RegDeleteValueW(key, EntryName(i).c_str());
      RegCloseKey(key);
    }
    RemoveDirectoryW(kHelpFolder);
  }
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The component as a host loads it, by path, without registration.
class LoadedComponent {
 public:
  LoadedComponent() {
    std::wstring path = OwnFolder() + L"\\hivora.dll";
    module_ = LoadLibraryW(path.c_str());
    if (module_ == nullptr) return;
    auto getClassObject =
        reinterpret_cast<hivora::DllGetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    if (getClassObject == nullptr) return;
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(hivora::CLSID_CoVexRS, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return;
    factory->CreateInstance(nullptr, hivora::IID_IVexRS, reinterpret_cast<void**>(&engine_));
    factory->Release();
  }
  ~LoadedComponent() { Release(); }
  // Releases the engine and its roots; the module stays loaded (a host frees it only when
  // DllCanUnloadNow agrees).
  void Release() {
    for (IUnknown* root : roots_) root->Release();
    roots_.clear();
    if (engine_ != nullptr) engine_->Release();
    engine_ = nullptr;
  }
  // DllCanUnloadNow of the loaded module.
  HRESULT CanUnloadNow() const {
    auto canUnload = reinterpret_cast<hivora::DllCanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    return canUnload == nullptr ? E_FAIL : canUnload();
  }
  hivora::IVexRS* Engine() const { return engine_; }

  hivora::IVexRSRoot* HelpRoot() {
    IEnumUnknown* enumerator = nullptr;
    if (engine_ == nullptr || FAILED(engine_->EnumRoots(0, &enumerator)) || enumerator == nullptr) return nullptr;
    IUnknown* item = nullptr;
    ULONG fetched = 0;
    while (enumerator->Next(1, &item, &fetched) == S_OK && fetched == 1) roots_.push_back(item);
    enumerator->Release();
    if (roots_.size() != 10) return nullptr;
    hivora::IVexRSRoot* root = nullptr;
    roots_[kHelpRootIndex]->QueryInterface(hivora::IID_IVexRSRoot, reinterpret_cast<void**>(&root));
    if (root != nullptr) roots_.push_back(root);  // released with the others
    return root;
  }

 private:
  HMODULE module_ = nullptr;
  hivora::IVexRS* engine_ = nullptr;
  std::vector<IUnknown*> roots_;
};

size_t StatusCount(const RecordingSink& sink) {
  std::vector<std::string> events = sink.Events();
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("status", 0) == 0; }));
}

std::vector<std::string> States(const RecordingSink& sink) {
  std::vector<std::string> states;
  for (const std::string& e : sink.Events()) {
    if (e.rfind("state", 0) == 0) states.push_back(e.substr(0, e.find(' ', 6)));
  }
  return states;
}

// Waits until the scan has sent more than `count` status lines; false after 20 s.
bool WaitForStatusBeyond(const RecordingSink& sink, size_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (StatusCount(sink) > count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The event's state as another opener of the name sees it.
bool PauseEventSignalled() {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, hivora::kPauseEventName);
  if (event == nullptr) return false;
  bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);
  return signalled;
}

TEST(ControlEndToEnd, PauseResumeAndStopFromASecondThreadActOnARunningScan) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    PlantedHelpKey planted;
    ASSERT_TRUE(planted.Ok()) << "the Help key could not be planted";
    LoadedComponent component;
    ASSERT_NE(component.Engine(), nullptr) << "hivora.dll did not load or made no engine";
    hivora::IVexRSRoot* root = component.HelpRoot();
    ASSERT_NE(root, nullptr) << "no help-file root among ten";

    RecordingSink* sink = RecordingSink::Create();
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    ASSERT_EQ(root->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(hivora::IID_IVexRSEvents, &point), S_OK);
    ASSERT_EQ(point->Advise(sink, &cookie), S_OK);

    std::thread scanner([root] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      root->Scan(0);
      CoUninitialize();
    });

    // Running: well into the checking pass.
    ASSERT_TRUE(WaitForStatusBeyond(*sink, 50)) << "the scan sent no status lines:\n" << sink->Text();

    EXPECT_EQ(root->Control(hivora::kCommandPause, 0), S_OK);
    EXPECT_FALSE(PauseEventSignalled()) << "pause did not reset the named event \"!!!REG_PAUSE_EVENT!!!\"";
    size_t atPause = StatusCount(*sink);
    std::this_thread::sleep_for(700ms);
    size_t afterWait = StatusCount(*sink);
    // The entry under way when the pause came may still finish; nothing after it.
    EXPECT_LE(afterWait, atPause + 1) << "the scan went on while paused";

    EXPECT_EQ(root->Control(hivora::kCommandResume, 0), S_OK);
    EXPECT_TRUE(PauseEventSignalled()) << "resume did not set the named event";
    EXPECT_TRUE(WaitForStatusBeyond(*sink, afterWait + 20)) << "the scan did not go on after resume";

    EXPECT_EQ(root->Control(hivora::kCommandStop, 0), S_OK);
    scanner.join();
    size_t walked = StatusCount(*sink);
    EXPECT_LT(walked, static_cast<size_t>(kEntries)) << "the stop did not end the scan early";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(StatusCount(*sink), walked) << "status lines after the scan call returned";

    // Scanning, paused, resumed to the saved state, then stopped and finished: the stop's
    // state comes from the controlling thread and the scan's last state from the scanning
    // thread, so those two may arrive in either order.
    std::vector<std::string> states = States(*sink);
    ASSERT_EQ(states.size(), 5u) << sink->Text("state");
    EXPECT_EQ(states[0], "state 8");
    EXPECT_EQ(states[1], "state 4");
    EXPECT_EQ(states[2], "state 8");
    std::vector<std::string> last{states[3], states[4]};
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"state 3", "state 5"})) << sink->Text("state");

    EXPECT_EQ(component.CanUnloadNow(), S_FALSE) << "the module may unload while its objects live";
    point->Unadvise(cookie);
    point->Release();
    container->Release();
    sink->Release();
    component.Release();
    // With every object of the component gone (the problems of the scan with the last root),
    // the module may go.
    EXPECT_EQ(component.CanUnloadNow(), S_OK);
  }
  CoUninitialize();
}

}  // namespace
