#include "scan_session.h"

#include <algorithm>
#include <unordered_map>

#include "component_loader.h"
#include "event_sink.h"

namespace hivora::host {

namespace {

std::wstring ItemText(IVexRSItem* item, HRESULT (STDMETHODCALLTYPE IVexRSItem::*getter)(BSTR*)) {
  if (item == nullptr) return std::wstring();
  BstrHolder text;
  if (FAILED((item->*getter)(text.Put()))) return std::wstring();
  return text.Text();
}

// Reads an enumerator to its end; each element's reference is adopted.
std::vector<ComRef<IUnknown>> ReadAll(IEnumUnknown* enumerator) {
  std::vector<ComRef<IUnknown>> items;
  if (enumerator == nullptr) return items;
  while (true) {
    IUnknown* element = nullptr;
    ULONG fetched = 0;
    HRESULT hr = enumerator->Next(1, &element, &fetched);
    if (hr != S_OK || fetched != 1 || element == nullptr) {
      if (fetched == 1 && element != nullptr) element->Release();
      break;
    }
    items.emplace_back(element);
  }
  return items;
}

std::wstring ProblemKey(IUnknown* problem) {
  ComRef<IVexRSRegInfo> reg;
  if (FAILED(problem->QueryInterface(IID_IVexRSRegInfo, reinterpret_cast<void**>(reg.Put()))) || !reg) return {};
  BstrHolder key;
  if (FAILED(reg->get_Key(key.Put()))) return {};
  return key.Text();
}

std::wstring ProgressLabel(size_t place, size_t count, const std::wstring& name) {
  return std::to_wstring(place) + L"/" + std::to_wstring(count) + L" " + name;
}

}  // namespace

std::vector<uint32_t> CategoriesForRootCount(size_t count) {
  if (count == 10) return {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
  if (count == 12) return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  return {};
}

// FNV-1a over the key's units, the letters A to Z folded as registry names compare.
uint64_t KeyHash(std::wstring_view key) {
  uint64_t hash = 1469598103934665603ull;
  for (wchar_t c : key) {
    uint32_t unit = static_cast<uint32_t>(c);
    if (unit >= 'a' && unit <= 'z') unit -= 'a' - 'A';
    hash = (hash ^ unit) * 1099511628211ull;
  }
  return hash;
}

void GroupByKey(std::vector<ProblemRef>& refs) {
  std::unordered_map<uint64_t, uint32_t> firstPlace;
  firstPlace.reserve(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    refs[i].groupOrder = firstPlace.emplace(refs[i].keyHash, static_cast<uint32_t>(i)).first->second;
  }
  std::stable_sort(refs.begin(), refs.end(),
                   [](const ProblemRef& a, const ProblemRef& b) { return a.groupOrder < b.groupOrder; });
}

ScanSession::~ScanSession() { Disconnect(); }

bool ScanSession::LoadRoots(std::string& error) {
  ComRef<IEnumUnknown> enumerator;
  HRESULT hr = engine_->EnumRoots(0, enumerator.Put());
  if (FAILED(hr) || !enumerator) {
    error = "the engine handed out no scan roots (EnumRoots: " + HresultText(hr) + ")";
    // The engine refuses its roots when it has no texts to give them: it reads them through its
    // client library, which it finds in the folder the install value names.
    if (hr == E_POINTER) {
      error +=
          "; is the component installed: its texts KvIntRes.loc beside it, and its client library "
          "Kbase70U.dll in the folder named by the value \"Kbase Runtime\" of "
          "HKEY_LOCAL_MACHINE\\Software\\Corvane\\InstalledApps?";
    }
    return false;
  }
  std::vector<ComRef<IUnknown>> items = ReadAll(enumerator.Get());
  std::vector<uint32_t> categories = CategoriesForRootCount(items.size());
  if (categories.empty()) {
    error = "the engine handed out " + std::to_string(items.size()) + " scan roots, not 10 or 12";
    return false;
  }
  BstrHolder scannerProperty(kPropertyScannerCount);
  for (size_t i = 0; i < items.size(); ++i) {
    Root root;
    root.root = items[i].As<IVexRSRoot>(IID_IVexRSRoot);
    if (!root.root) {
      error = "scan root " + std::to_string(i) + " does not answer IVexRSRoot";
      return false;
    }
    ComRef<IVexRSItem> item = items[i].As<IVexRSItem>(IID_IVexRSItem);
    RootRecord record;
    record.category = categories[i];
    record.name = ItemText(item.Get(), &IVexRSItem::GetName);
    record.description = ItemText(item.Get(), &IVexRSItem::GetDescription);
    DWORD scanners = 0;
    if (root.root->GetProperty(scannerProperty.Get(), &scanners) == S_OK) record.scanners = static_cast<int>(scanners);
    handles_.push_back(std::move(root));
    roots_.push_back(std::move(record));
  }
  return true;
}

std::string ScanSession::ComponentVersion() const {
  BstrHolder property(kPropertyComponentVersion);
  DWORD version = 0;
  if (engine_->GetProperty(property.Get(), &version) != S_OK) return {};
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

bool ScanSession::Connect(IVexRSEvents* sink, std::string& error) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    Root& root = handles_[i];
    ComRef<IConnectionPointContainer> container =
        root.root.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    HRESULT hr = E_NOINTERFACE;
    if (container) hr = container->FindConnectionPoint(IID_IVexRSEvents, root.connection.Put());
    if (SUCCEEDED(hr) && root.connection) hr = root.connection->Advise(sink, &root.cookie);
    if (FAILED(hr)) {
      root.connection.Reset();
      root.cookie = 0;
      error = "cannot connect to the events of scan root " + std::to_string(i) + " (" + HresultText(hr) + ")";
      return false;
    }
  }
  return true;
}

void ScanSession::Disconnect() {
  for (Root& root : handles_) {
    if (root.connection && root.cookie != 0) root.connection->Unadvise(root.cookie);
    root.connection.Reset();
    root.cookie = 0;
  }
}

bool ScanSession::SelectCategories(const std::vector<uint32_t>& categories, std::string& error) {
  for (uint32_t category : categories) {
    bool offered = std::any_of(roots_.begin(), roots_.end(), [&](const RootRecord& r) { return r.category == category; });
    if (!offered) {
      error = "category " + std::to_string(category) + " is not offered on this machine (see 'hivora roots')";
      return false;
    }
  }
  for (RootRecord& root : roots_) {
    root.selected = categories.empty() || std::find(categories.begin(), categories.end(), root.category) != categories.end();
  }
  return true;
}

std::vector<size_t> ScanSession::ScanOrder() {
  std::vector<size_t> order;
  auto find = [&](uint32_t category) {
    for (size_t i = 0; i < roots_.size(); ++i) {
      if (roots_[i].category == category) return i;
    }
    return roots_.size();
  };
  size_t classes = find(kCategoryClassServers);
  size_t subkeys = find(kCategoryClassSubkeys);
  // Without the valid-class list of a category-0 scan every class reference reads as invalid,
  // and removing those problems would delete working settings.
  if (subkeys < roots_.size() && roots_[subkeys].selected && classes < roots_.size() && !roots_[classes].selected) {
    roots_[classes].prerequisite = true;
    order.push_back(classes);
  }
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (roots_[i].selected) order.push_back(i);
  }
  return order;
}

bool ScanSession::Run(DWORD scanOptions, ProgressDisplay* display, std::string& error, DWORD classScanFlags) {
  auto* sink = new HostEventSink(display, scanOptions);
  bool connected = Connect(sink, error);
  sink->Release();  // the connections hold it now
  if (!connected) return false;

  std::vector<size_t> order = ScanOrder();
  const size_t chosen = order.size();
  size_t place = 0;
  for (size_t i : order) {
    RootRecord& record = roots_[i];
    ++place;
    // Published before the test, so that an interrupt after the test still stops this root.
    scanning_.store(static_cast<int>(i));
    if (interrupted_.load()) break;
    if (display != nullptr) display->BeginRoot(ProgressLabel(place, chosen, record.name));
    handles_[i].root->Scan(record.category == kCategoryClassServers ? classScanFlags : 0);
    scanning_.store(-1);
    if (interrupted_.load()) {
      record.stopped = true;
      break;
    }
    // A category without a scanner was not checked, whatever its root answered; a prerequisite
    // was scanned for another root's sake and reports nothing of its own.
    record.scanned = record.HasScanner() && !record.prerequisite;
  }
  scanning_.store(-1);
  SendSearchRequest(display);
  if (display != nullptr) display->Clear();
  Disconnect();
  return true;
}

// The search request joins the side lists of the class scans to the main list; the property
// keeps it from searching the disks unless asked to. After an interrupt the request goes to
// one root that was not stopped: a stopped root ignores it, and the stop has already ended
// the countdown, so that one request joins the lists at once (and searches nothing: the
// interrupt asked for the report of what was found).
void ScanSession::SendSearchRequest(ProgressDisplay* display) {
  BstrHolder searchProperty(kPropertyScanFileSystem);
  if (!interrupted_.load()) {
    const DWORD suppress = searchDisks_ ? 0 : 1;
    for (Root& root : handles_) root.root->SetProperty(searchProperty.Get(), suppress);
    if (searchDisks_ && display != nullptr) display->BeginRoot(L"searching the disks for missing files");
    for (size_t i = 0; i < handles_.size(); ++i) {
      // The last request runs the search on its root: an interrupt stops that root.
      scanning_.store(static_cast<int>(i));
      if (interrupted_.load()) break;
      handles_[i].root->Control(kCommandSearch, 0);
    }
    scanning_.store(-1);
    if (!interrupted_.load()) return;
  }
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (roots_[i].stopped) continue;
    handles_[i].root->SetProperty(searchProperty.Get(), 1);
    handles_[i].root->Control(kCommandSearch, 0);
    return;
  }
}

void ScanSession::Interrupt() {
  if (interrupted_.exchange(true)) return;
  int root = scanning_.load();
  if (root >= 0) handles_[static_cast<size_t>(root)].root->Control(kCommandStop, 0);
}

std::vector<ComRef<IUnknown>> ScanSession::RootProblems(size_t rootIndex) {
  ComRef<IEnumUnknown> enumerator;
  HRESULT hr = handles_[rootIndex].root->EnumProblems(0, enumerator.Put());
  if (hr != S_OK || !enumerator) return {};
  return ReadAll(enumerator.Get());
}

void ScanSession::VisitProblems(const std::function<void(size_t rootIndex, ProblemRecord&)>& visit) {
  VisitProblemObjects([&](size_t rootIndex, ProblemRecord& record, IUnknown*) { visit(rootIndex, record); });
}

void ScanSession::VisitProblemObjects(
    const std::function<void(size_t rootIndex, ProblemRecord&, IUnknown*)>& visit) {
  uint32_t id = 0;
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (roots_[i].prerequisite) continue;  // scanned only for what a selected root needs
    ComRef<IEnumUnknown> enumerator;
    HRESULT hr = handles_[i].root->EnumProblems(0, enumerator.Put());
    if (hr != S_OK || !enumerator) continue;
    while (true) {
      IUnknown* element = nullptr;
      ULONG fetched = 0;
      hr = enumerator->Next(1, &element, &fetched);
      if (hr != S_OK || fetched != 1 || element == nullptr) {
        if (fetched == 1 && element != nullptr) element->Release();
        break;
      }
      ComRef<IUnknown> problem(element);
      ProblemRecord record = ReadProblem(problem.Get(), roots_[i].category, ++id);
      visit(i, record, problem.Get());
    }
  }
}

std::vector<ProblemRef> ScanSession::GroupedProblems(size_t rootIndex, uint32_t firstId) {
  if (roots_[rootIndex].prerequisite) return {};  // scanned only for what a selected root needs
  std::vector<ComRef<IUnknown>> objects = RootProblems(rootIndex);
  std::vector<ProblemRef> refs;
  refs.reserve(objects.size());
  // The engine hands out the newest problem first: the reverse is the order of the walk.
  for (size_t i = objects.size(); i-- > 0;) {
    ProblemRef ref;
    ref.keyHash = KeyHash(ProblemKey(objects[i].Get()));
    ref.id = firstId + static_cast<uint32_t>(i);
    ref.object = std::move(objects[i]);
    refs.push_back(std::move(ref));
  }
  std::vector<ComRef<IUnknown>>().swap(objects);
  GroupByKey(refs);
  return refs;
}

ProblemRecord ScanSession::ReadProblem(IUnknown* problem, uint32_t category, uint32_t id) const {
  ProblemRecord record;
  record.id = id;
  record.category = category;
  ComRef<IUnknown> object(problem);
  problem->AddRef();  // the holder releases what it adopted

  if (auto reg = object.As<IVexRSRegInfo>(IID_IVexRSRegInfo)) {
    BstrHolder key, value;
    if (SUCCEEDED(reg->get_Key(key.Put()))) record.key = key.Text();
    if (SUCCEEDED(reg->get_ValueName(value.Put()))) record.value = value.Text();
  }
  if (auto fileInfo = object.As<IVexRSFileInfo>(IID_IVexRSFileInfo)) {
    BstrHolder file;
    if (SUCCEEDED(fileInfo->get_File(file.Put()))) record.file = file.Text();
  }
  auto item = object.As<IVexRSItem>(IID_IVexRSItem);
  record.name = ItemText(item.Get(), &IVexRSItem::GetName);
  record.description = ItemText(item.Get(), &IVexRSItem::GetDescription);
  record.detail = ItemText(item.Get(), &IVexRSItem::GetDetail);

  auto asProblem = object.As<IVexRSProblem>(IID_IVexRSProblem);
  if (!asProblem) return record;
  ComRef<IEnumUnknown> solutions;
  if (asProblem->EnumSolutions(0, solutions.Put()) != S_OK) return record;
  BstrHolder deleteProperty(kPropertyDeleteSolution);
  for (ComRef<IUnknown>& solution : ReadAll(solutions.Get())) {
    SolutionRecord entry;
    auto solutionItem = solution.As<IVexRSItem>(IID_IVexRSItem);
    entry.name = ItemText(solutionItem.Get(), &IVexRSItem::GetName);
    entry.description = ItemText(solutionItem.Get(), &IVexRSItem::GetDescription);
    if (auto asSolution = solution.As<IVexRSSolution>(IID_IVexRSSolution)) {
      DWORD value = 0;
      entry.deletes = asSolution->GetProperty(deleteProperty.Get(), &value) == S_OK && value == 1;
    }
    if (auto asPath = solution.As<IHivoraSolutionPath>(IID_IHivoraSolutionPath)) {
      BstrHolder path, version;
      if (asPath->GetCandidatePath(path.Put()) == S_OK) entry.path = path.Text();
      if (asPath->GetCandidateVersion(version.Put()) == S_OK) entry.version = version.Text();
    }
    record.solutions.push_back(std::move(entry));
  }
  return record;
}

}  // namespace hivora::host
