#include "scan_session.h"

#include <algorithm>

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

}  // namespace

std::vector<uint32_t> CategoriesForRootCount(size_t count) {
  if (count == 10) return {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
  if (count == 12) return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  return {};
}

ScanSession::~ScanSession() { Disconnect(); }

bool ScanSession::LoadRoots(std::string& error) {
  ComRef<IEnumUnknown> enumerator;
  HRESULT hr = engine_->EnumRoots(0, enumerator.Put());
  if (FAILED(hr) || !enumerator) {
    error = "the engine handed out no scan roots (EnumRoots: " + HresultText(hr) + ")";
    // The engine refuses its roots when it has no texts to give them.
    if (hr == E_POINTER) error += "; is the resource module KvIntRes.loc installed beside the component?";
    return false;
  }
  std::vector<ComRef<IUnknown>> items = ReadAll(enumerator.Get());
  std::vector<uint32_t> categories = CategoriesForRootCount(items.size());
  if (categories.empty()) {
    error = "the engine handed out " + std::to_string(items.size()) + " scan roots, not 10 or 12";
    return false;
  }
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
    roots_.push_back(std::move(root));
    result_.roots.push_back(std::move(record));
  }
  return true;
}

bool ScanSession::Connect(IVexRSEvents* sink, std::string& error) {
  for (size_t i = 0; i < roots_.size(); ++i) {
    Root& root = roots_[i];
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
  for (Root& root : roots_) {
    if (root.connection && root.cookie != 0) root.connection->Unadvise(root.cookie);
    root.connection.Reset();
    root.cookie = 0;
  }
}

bool ScanSession::CheckCategories(const std::vector<uint32_t>& categories, std::string& error) const {
  for (uint32_t category : categories) {
    bool offered = std::any_of(result_.roots.begin(), result_.roots.end(),
                               [&](const RootRecord& r) { return r.category == category; });
    if (!offered) {
      error = "category " + std::to_string(category) + " is not offered on this machine (see 'hivora roots')";
      return false;
    }
  }
  return true;
}

bool ScanSession::Run(const std::vector<uint32_t>& categories, DWORD scanOptions, ProgressDisplay* display,
                      std::string& error) {
  auto* sink = new HostEventSink(display, scanOptions);
  bool connected = Connect(sink, error);
  sink->Release();  // the connections hold it now
  if (!connected) return false;

  for (size_t i = 0; i < roots_.size(); ++i) {
    RootRecord& record = result_.roots[i];
    bool chosen = categories.empty() ||
                  std::find(categories.begin(), categories.end(), record.category) != categories.end();
    if (!chosen) continue;
    if (display != nullptr) display->BeginRoot(record.name);
    roots_[i].root->Scan(0);
    record.scanned = true;
  }

  // The search request goes to every root, scanned or not: the last request joins the side
  // lists of the class scans to the main list. The property keeps it from searching the disks.
  BstrHolder searchProperty(kPropertyScanFileSystem);
  for (Root& root : roots_) root.root->SetProperty(searchProperty.Get(), 1);
  for (Root& root : roots_) root.root->Control(kCommandSearch, 0);
  if (display != nullptr) display->Clear();

  Disconnect();
  for (size_t i = 0; i < roots_.size(); ++i) CollectProblems(i);
  return true;
}

void ScanSession::CollectProblems(size_t rootIndex) {
  ComRef<IEnumUnknown> enumerator;
  HRESULT hr = roots_[rootIndex].root->EnumProblems(0, enumerator.Put());
  if (hr != S_OK || !enumerator) return;
  for (ComRef<IUnknown>& problem : ReadAll(enumerator.Get())) {
    result_.problems.push_back(ReadProblem(problem.Get(), result_.roots[rootIndex].category));
    problemObjects_.push_back(problem);
  }
}

ProblemRecord ScanSession::ReadProblem(IUnknown* problem, uint32_t category) {
  ProblemRecord record;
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
    record.solutions.push_back(std::move(entry));
  }
  return record;
}

}  // namespace hivora::host
