#include "engine/scan_root.h"

#include <memory>
#include <new>

#include "core/category_items.h"
#include "core/enumerator.h"
#include "core/resource_module.h"
#include "core/scan_context.h"
#include "engine/scan_dispatch.h"
#include "problems/process_state.h"
#include "problems/registry_problem.h"
#include "scans/com/exclusion_lists.h"

namespace hivora {
namespace {

constexpr DWORD kRootWeight = 32000;
constexpr UINT kSearchStartText = 126;
constexpr UINT kSearchEndText = 127;
constexpr int kSearchTextSize = 640;

struct CategoryTexts {
  UINT name;
  UINT description;
  UINT detail;
};

// By ScanCategory.
constexpr CategoryTexts kCategoryTexts[kCategoryCount] = {
    {503, 527, 541}, {504, 528, 542}, {526, 540, 554}, {525, 539, 553}, {523, 537, 551}, {524, 538, 552},
    {508, 531, 545}, {522, 536, 550}, {509, 532, 546}, {512, 533, 547}, {513, 534, 548}, {521, 535, 549},
};

}  // namespace

CoVexRSRoot* CoVexRSRoot::Create() noexcept { return new (std::nothrow) CoVexRSRoot(); }

std::span<const InterfaceEntry> CoVexRSRoot::InterfaceTable() {
  static const InterfaceEntry table[] = {
      HV_INTERFACE_ENTRY(CoVexRSRoot, IVexRSItem, IID_IVexRSItem),
      HV_INTERFACE_ENTRY(CoVexRSRoot, IVexRSRoot, IID_IVexRSRoot),
  };
  return table;
}

CoVexRSRoot::CoVexRSRoot() : ItemObject(ItemTextIds{0, 0, 0, kRootWeight}) {
  std::lock_guard<std::recursive_mutex> guard(RootLifecycleLock());
  AcquireCategoryItems();
  RootCreated();
  // Opens the event when another root (or process) made it, keeping its state.
  pauseEvent_.Reset(CreateEventW(nullptr, TRUE, TRUE, kPauseEventName));
}

CoVexRSRoot::~CoVexRSRoot() {
  std::lock_guard<std::recursive_mutex> guard(RootLifecycleLock());
  RootDestroyed(pauseEvent_.Get());
  pauseEvent_.Reset();
  Properties().Clear();
  Events().DisconnectAll();
  ReleaseCategoryItems();
}

HRESULT CoVexRSRoot::Initialize(DWORD category) {
  if (category >= kCategoryCount) return E_INVALIDARG;
  category_ = category;
  const CategoryTexts& texts = kCategoryTexts[category];
  SetTextIds(texts.name, texts.description, texts.detail);
  if (category == kCategoryClassServers) LoadUserExclusionList(UserExclusionList(), &abort_);
  // Hosts read it to tell a category that found nothing from one this build does not check.
  if (BstrHolder name(kPropertyScannerCount); name) {
    Properties().Set(name.Get(), static_cast<DWORD>(CountCategoryScanners(category)));
  }
  return S_OK;
}

void CoVexRSRoot::AskScanOptionsOnce() {
  if (ScanAllDrives() != -1) return;
  DWORD options = 0;
  Events().AskScanOptions(&options);
  SetScanAllDrives((options & kScanOptionAllDrives) ? 1 : 0);
}

HRESULT CoVexRSRoot::Scan(DWORD flags) {
  AskScanOptionsOnce();  // also on an aborted root
  if (!Aborted()) {
    WaitForSingleObject(pauseEvent_.Get(), INFINITE);
    Events().FireState(kStateRunning);
    if (category_ < kCategoryReserved9x) {
      ScanContext context{Events(), abort_, pauseEvent_.Get(), flags, category_};
      RunCategoryScanners(context);
    }
  }
  Events().FireState(kStateFinished);
  return S_OK;
}

HRESULT CoVexRSRoot::Control(DWORD command, DWORD) {
  switch (command) {
    case kCommandStop:
      Abort(kStateStopped);
      break;
    case kCommandCancel:
      Abort(kStateCancelled);
      break;
    case kCommandPause:
      Pause();
      break;
    case kCommandResume:
      Resume();
      break;
    case kCommandSearch:
      RequestSearch();
      break;
    default:
      break;
  }
  return S_OK;
}

void CoVexRSRoot::Abort(DWORD state) {
  ClearSearchCountdown();
  abort_.store(true, std::memory_order_relaxed);
  Events().FireState(state);
}

void CoVexRSRoot::Pause() {
  if (Aborted()) return;
  ResetEvent(pauseEvent_.Get());
  std::lock_guard<std::recursive_mutex> guard(Lock());
  // A second pause keeps the state of the first, so that resume can send it again.
  if (Events().LastState() != kStatePaused) savedState_ = Events().LastState();
  Events().FireState(kStatePaused);
}

void CoVexRSRoot::Resume() {
  // The lock is taken before the event is set, so that the resumed state reaches the sinks
  // before anything the released scan sends.
  std::lock_guard<std::recursive_mutex> guard(Lock());
  SetEvent(pauseEvent_.Get());
  Events().FireState(savedState_);
}

void CoVexRSRoot::RequestSearch() {
  // The search runs once, at the request that brings the countdown to 0: that of the last
  // of the roots made since the last reset, stop or cancel.
  if (LowerSearchCountdown() != 0 || Aborted()) return;
  JoinSideLists();
  if (MainProblemList().Count() == 0) return;
  DWORD suppress = 0;  // a missing property counts as 0; any other value suppresses the search
  Properties().Lookup(kPropertyScanFileSystem, &suppress);
  if (suppress != 0) return;
  FileSystemSearch search = CurrentFileSystemSearch();
  if (!search) return;

  wchar_t text[kSearchTextSize] = {};
  LoadResourceText(kSearchStartText, text, kSearchTextSize);
  BstrHolder line(text);
  Events().FireStatusText(line.Get());
  Events().FireState(kStateRunning);
  Events().FireStateUnfiltered(kStateSearchStatus, text);

  ScanContext context{Events(), abort_, pauseEvent_.Get(), 0, category_};
  search(context, MainProblemList());

  LoadResourceText(kSearchEndText, text, kSearchTextSize);
  Events().FireStateUnfiltered(kStateSearchStatus, text);
  Events().FireState(kStateFinished);
}

HRESULT CoVexRSRoot::EnumProblems(DWORD, IEnumUnknown** problems) {
  if (!problems) return E_POINTER;
  *problems = nullptr;
  PendingEnumerator<UnknownEnumTraits> pending;
  if (!pending) return E_OUTOFMEMORY;

  ProblemList& list = MainProblemList();
  const DWORD count = list.CountInCategory(category_);
  if (count == 0) return S_FALSE;
  std::unique_ptr<RegistryProblem*[]> found(new (std::nothrow) RegistryProblem*[count]);
  if (!found || !pending.Reserve(count)) return E_OUTOFMEMORY;
  list.CopyInCategory(found.get(), count, category_);
  for (DWORD i = 0; i < count; ++i) {
    HRESULT hr = found[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pending.Next()));
    if (FAILED(hr)) return hr;
    pending.Added();
  }
  pending.HandOut(problems);
  return *problems ? S_OK : S_FALSE;
}

HRESULT CoVexRSRoot::GetProperty(BSTR name, DWORD* value) { return Properties().Get(name, value); }

HRESULT CoVexRSRoot::SetProperty(BSTR name, DWORD value) { return Properties().Set(name, value); }

}  // namespace hivora
