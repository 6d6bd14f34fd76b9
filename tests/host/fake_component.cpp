// A stand-in component for the host's protocol tests: it answers the four interfaces the host
// uses with fixed roots and problems (texts chosen to be hard to print), and writes every call
// the host makes to the file named by HV_FAKE_TRACE, so a test can check the order of calls,
// the options the host answered and that every object was released.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <hivora/hivora.h>

using namespace hivora;

namespace {

// Counts the live instances built on Object. The constructor adds one, the destructor takes one
// off, and DllCanUnloadNow reports the number, so a reference the host forgets to release shows
// there as a count above zero.
std::atomic<int> g_live{0};
// Counts search commands across all roots of the process, not per root, and nothing sets it back.
// Root::Control raises it and Root::EnumProblems decides by it, so the order of those calls
// changes which problems appear.
int g_searchRequests = 0;

// Opens the file in append mode and closes it again for each line, so lines already written
// survive if the host dies later, and they stand in call order. Without the variable, or when the
// file cannot be opened, the line is dropped and the call being traced carries on.
void Trace(const std::string& line) {
  const char* file = std::getenv("HV_FAKE_TRACE");
  if (file == nullptr) return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

// Keeps the low seven bits of each character, which is exact for ASCII property names and lossy
// for the rest: U+00FC would come out as '|' (0x7C). A null BSTR gives an empty string.
std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) out += static_cast<char>(text[i] & 0x7F);
  return out;
}

// The caller owns the string it gets and frees it with SysFreeString. Empty text still succeeds:
// SysAllocStringLen with length 0 gives an allocated empty BSTR, so S_OK with no characters is
// different from a failure.
HRESULT ReturnText(BSTR* out, const std::wstring& text) {
  if (out == nullptr) return E_POINTER;
  // As the component does: a string already there is freed first, so the host must pass null.
  if (*out != nullptr) SysFreeString(*out);
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Holds the one reference count that all interfaces of a derived object share. The count starts at
// 1, so whoever calls new already owns a reference and must release it or hand it on.
template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  Object() { ++g_live; }
  // Virtual because ReleaseImpl deletes through this base; the derived destructors release the
  // items and the sink they hold.
  virtual ~Object() { --g_live; }
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// For the classes with a single COM interface. Those with several write the same two overrides by
// hand, and there one override serves the matching method of each base.
#define FAKE_IUNKNOWN                                                  \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }   \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

// A list handed out through IEnumUnknown. It owns one reference to each item from construction
// until its own destructor, whatever the caller has fetched.
class Enumerator final : public Object<IEnumUnknown> {
 public:
  // Takes over the references in the vector without adding its own, which fits items that come
  // straight from new with a count of 1. A caller that wanted to keep an item would have to add a
  // reference first.
  explicit Enumerator(std::vector<IUnknown*> items) : items_(std::move(items)) {}
  ~Enumerator() override {
    for (IUnknown* item : items_) item->Release();
  }
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IEnumUnknown)) return E_NOINTERFACE;
    *out = static_cast<IEnumUnknown*>(this);
    AddRef();
    return S_OK;
  }
  // Gives up to count items and moves the position on. With two items, asking one at a time gives
  // S_OK, S_OK, then S_FALSE with nothing fetched; asking for five at once gives S_FALSE with two
  // fetched. A caller must therefore look at fetched before it treats S_FALSE as empty.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** elements, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && next_ < items_.size()) {
      elements[n] = items_[next_++];
      // The caller gets a reference of its own, so the item stays valid after the enumerator is
      // released.
      elements[n++]->AddRef();
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumUnknown**) override { return E_NOTIMPL; }

 private:
  std::vector<IUnknown*> items_;
  size_t next_ = 0;
};

class Solution final : public Object<IVexRSSolution, IVexRSItem> {
 public:
  Solution(std::wstring name, bool deletes) : name_(std::move(name)), deletes_(deletes) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // With two COM bases there are two IUnknown parts in the object. COM compares objects by their
    // IUnknown pointer, so the same base has to answer on each request.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVexRSItem)) {
      *out = static_cast<IVexRSItem*>(this);
    } else if (IsEqualIID(iid, IID_IVexRSSolution)) {
      *out = static_cast<IVexRSSolution*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  HRESULT STDMETHODCALLTYPE Apply(DWORD) override { return E_NOTIMPL; }
  // Answers 1 for the one property name it knows, and then just on a solution built with deletes
  // set. Otherwise it returns S_FALSE and leaves value as the caller had it.
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) override {
    if (!deletes_ || Narrow(name) != "Call Delete Solution") return S_FALSE;
    *value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Status(DWORD* status) override {
    *status = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Status(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override { return ReturnText(text, name_); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return ReturnText(text, L"solution of " + name_); }
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override { return ReturnText(text, L""); }
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD*) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
  bool deletes_;
};

// Filled by brace initialisation in this order, so a new field in the middle would shift the texts
// at the places where problems are made. fileFails makes get_File return an error, which is a
// different case from an empty file text.
struct ProblemTexts {
  std::wstring key, value, file, name, description;
  bool fileFails;
};

// One object seen through four interfaces. The host reaches the file and the registry key by
// QueryInterface from the problem, and each pointer it gets that way counts on the same total.
class Problem final : public Object<IVexRSProblem, IVexRSItem, IVexRSFileInfo, IVexRSRegInfo> {
 public:
  explicit Problem(ProblemTexts texts) : t_(std::move(texts)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVexRSProblem)) {
      *out = static_cast<IVexRSProblem*>(this);
    } else if (IsEqualIID(iid, IID_IVexRSItem)) {
      *out = static_cast<IVexRSItem*>(this);
    } else if (IsEqualIID(iid, IID_IVexRSFileInfo)) {
      *out = static_cast<IVexRSFileInfo*>(this);
    } else if (IsEqualIID(iid, IID_IVexRSRegInfo)) {
      *out = static_cast<IVexRSRegInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
  HRESULT STDMETHODCALLTYPE Reserved3(DWORD, DWORD) override { return E_NOTIMPL; }
  // Makes two new solutions on each call and passes their first references to the enumerator. The
  // inner casts choose one base, because a plain conversion from Solution to IUnknown would be
  // ambiguous.
  HRESULT STDMETHODCALLTYPE EnumSolutions(DWORD, IEnumUnknown** out) override {
    *out = new Enumerator({static_cast<IVexRSSolution*>(new Solution(L"Repair", false)),
                           static_cast<IVexRSSolution*>(new Solution(L"Delete", true))});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved5(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR, DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Status(DWORD* v) override { *v = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Status(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Level(DWORD* v) override { *v = 3; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Level(DWORD) override { return S_OK; }
  // The pointer is cleared even though the call fails, so the caller has nothing to release.
  HRESULT STDMETHODCALLTYPE get_CategoryItem(IUnknown** item) override { *item = nullptr; return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE put_CategoryItem(IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddSolution(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override { return ReturnText(text, t_.name); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return ReturnText(text, t_.description); }
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override { return ReturnText(text, L"detail"); }
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD*) override { return E_NOTIMPL; }
  // On the failing problem the caller's BSTR is left untouched, so a host that frees it afterwards
  // must have set it to null beforehand.
  HRESULT STDMETHODCALLTYPE get_File(BSTR* file) override {
    return t_.fileFails ? E_UNEXPECTED : ReturnText(file, t_.file);
  }
  HRESULT STDMETHODCALLTYPE Reserved4(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Key(BSTR* key) override { return ReturnText(key, t_.key); }
  HRESULT STDMETHODCALLTYPE get_ValueName(BSTR* name) override { return ReturnText(name, t_.value); }
  HRESULT STDMETHODCALLTYPE Reserved5(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }

 private:
  ProblemTexts t_;
};

// Root contains a RootConnection by value and RootConnection points back at Root, so the name is
// declared here and the methods that need Root's members are defined after it.
class Root;

// The connection point of a root. It lives inside the root and has no count of its own, so it does
// not show in g_live; a reference to it is a reference to the root.
class RootConnection final : public IConnectionPoint {
 public:
  explicit RootConnection(Root* root) : root_(root) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    *iid = IID_IVexRSEvents;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  // Not counted, since a counted pointer from a member to its owner would keep the root alive for
  // good. It cannot dangle, because the connection is destroyed together with the root.
  Root* root_;
};

// One category's scan root. The host advises a sink through the connection point, sets properties,
// scans and then asks for problems; the root answers all of it at once on the calling thread and
// traces the steps.
class Root final : public Object<IVexRSRoot, IVexRSItem, IConnectionPointContainer> {
 public:
  explicit Root(DWORD category) : category_(category), connection_(this) {}
  ~Root() override {
    // Releases a sink that was never unadvised. After Unadvise the pointer is null and nothing is
    // released twice.
    if (sink_ != nullptr) sink_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVexRSItem)) {
      *out = static_cast<IVexRSItem*>(this);
    } else if (IsEqualIID(iid, IID_IVexRSRoot)) {
      *out = static_cast<IVexRSRoot*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
      *out = static_cast<IConnectionPointContainer*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  // Asks the sink for its options first, so the trace line holds the answer the host really gave.
  // With no sink the options read 0 and no status or progress is sent. The scan is complete when
  // this returns.
  HRESULT STDMETHODCALLTYPE Scan(DWORD flags) override {
    DWORD options = 0;
    if (sink_ != nullptr) sink_->GetScanOptions(&options);
    Trace("scan " + std::to_string(category_) + " flags " + std::to_string(flags) + " options " +
          std::to_string(options));
    if (sink_ != nullptr) {
      BSTR status = SysAllocString(L"Checking entries");
      sink_->OnStatusText(status);
      // The string belongs to Scan and is freed right after the callback, so a sink that wants the
      // text later has to copy it.
      SysFreeString(status);
      sink_->OnProgress(100);
    }
    return S_OK;
  }
  // Traces the search property as it stands at this moment, so a property set after the command
  // shows as the old value in the line. Commands other than the search one are accepted and change
  // nothing but the trace.
  HRESULT STDMETHODCALLTYPE Control(DWORD command, DWORD) override {
    Trace("control " + std::to_string(category_) + " " + std::to_string(command) + " property " +
          std::to_string(searchProperty_));
    if (command == kCommandSearch) ++g_searchRequests;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumProblems(DWORD, IEnumUnknown** out) override {
    Trace("problems " + std::to_string(category_) + " after " + std::to_string(g_searchRequests) + " requests");
    *out = nullptr;
    std::vector<IUnknown*> items;
    // The class scans' problems join the main list only at the last search request.
    if (category_ == 0 && g_searchRequests == 10) {
      // EnumRoots hands out ten roots, so one search request to each brings the count to 10. The
      // test is for equality: asked after 9 or after 11 requests, the main list is empty.
      items.push_back(static_cast<IVexRSProblem*>(new Problem(
          {L"HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", L"", L"C:\\gone.dll", L"Class", L"server missing", false})));
    }
    // Two problems on the same key: one with a description that is hard to print, one with an
    // empty value name whose file cannot be read.
    if (category_ == 5) {
      std::wstring tricky = L"quote\" backslash\\ tab\t newline\n bell";
      tricky += wchar_t(0x07);
      tricky += wchar_t(0xD800);  // a lone surrogate
      // Ordinary text after the surrogate, ending in a non-ASCII letter that takes two bytes in
      // UTF-8. Output that stopped at the bad character would lose it.
      tricky += L" \x00fc";
      items.push_back(static_cast<IVexRSProblem*>(new Problem(
          {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help", L"app.hlp", L"C:\\Windows\\Help\\app.hlp",
           L"Help file", tricky, false})));
      items.push_back(static_cast<IVexRSProblem*>(new Problem(
          {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help", L"", L"", L"Help file", L"no file", true})));
    }
    // An empty list is reported as S_FALSE with a null enumerator, so the host must not call Next
    // on the result without looking.
    if (items.empty()) return S_FALSE;
    *out = new Enumerator(std::move(items));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR, DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) override {
    Trace("property " + std::to_string(category_) + " " + Narrow(name) + "=" + std::to_string(value));
    // The one property that is remembered, for Control to trace. Other names are traced and
    // accepted, and their values are dropped.
    if (Narrow(name) == "Scan File System For Solutions") searchProperty_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override {
    return ReturnText(text, L"Root " + std::to_wstring(category_));
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return ReturnText(text, L"description"); }
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override { return ReturnText(text, L""); }
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD* value) override {
    *value = 32000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!IsEqualIID(iid, IID_IVexRSEvents)) return CONNECT_E_NOCONNECTION;
    *out = &connection_;
    // Counts on the root, because the connection forwards its Release there. Without this the
    // caller's Release would take away a reference it never had.
    AddRef();
    return S_OK;
  }

  // Holds the reference that Advise obtained; null means no sink. RootConnection reads and writes
  // it directly, which is why it is public.
  IVexRSEvents* sink_ = nullptr;
  DWORD category_;

 private:
  DWORD searchProperty_ = 0;
  RootConnection connection_;
};

HRESULT STDMETHODCALLTYPE RootConnection::QueryInterface(REFIID iid, void** out) {
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) return E_NOINTERFACE;
  *out = this;
  AddRef();
  return S_OK;
}
ULONG STDMETHODCALLTYPE RootConnection::AddRef() { return root_->AddRef(); }
ULONG STDMETHODCALLTYPE RootConnection::Release() { return root_->Release(); }
HRESULT STDMETHODCALLTYPE RootConnection::Advise(IUnknown* sink, DWORD* cookie) {
  // One sink at a time. A second Advise is refused before the pointer is overwritten, which would
  // leak the first sink.
  if (root_->sink_ != nullptr) return CONNECT_E_ADVISELIMIT;
  // QueryInterface stores the sink in the root and adds the reference that Unadvise or the root's
  // destructor gives back.
  HRESULT hr = sink->QueryInterface(IID_IVexRSEvents, reinterpret_cast<void**>(&root_->sink_));
  if (FAILED(hr)) return CONNECT_E_CANNOTCONNECT;
  *cookie = 1;
  Trace("advise " + std::to_string(root_->category_));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE RootConnection::Unadvise(DWORD cookie) {
  if (cookie != 1 || root_->sink_ == nullptr) return CONNECT_E_NOCONNECTION;
  root_->sink_->Release();
  // Cleared so that a later Advise is accepted and a second Unadvise with the same cookie gets
  // CONNECT_E_NOCONNECTION.
  root_->sink_ = nullptr;
  Trace("unadvise " + std::to_string(root_->category_));
  return S_OK;
}

class Engine final : public Object<IVexRS> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IVexRS)) return E_NOINTERFACE;
    *out = static_cast<IVexRS*>(this);
    AddRef();
    return S_OK;
  }
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE EnumRoots(DWORD, IEnumUnknown** out) override {
    std::vector<IUnknown*> roots;
    // New roots on each call, so sink and search property start afresh while g_searchRequests
    // carries on. Category 4 is not in the list, which puts category 5 at position 4.
    for (DWORD category : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}) roots.push_back(static_cast<IVexRSRoot*>(new Root(category)));
    *out = new Enumerator(std::move(roots));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR, DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR, DWORD) override { return S_OK; }
};

class Factory final : public Object<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
    auto* engine = new Engine();
    HRESULT hr = engine->QueryInterface(iid, out);
    // Drops the reference from new. After a successful query the caller holds the remaining one;
    // after a refused interface this deletes the engine, so the failure leaves nothing alive.
    engine->Release();
    return hr;
  }
  // Locks are not counted; DllCanUnloadNow goes by live objects alone.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// Works like CreateInstance: the query adds the caller's reference and the Release drops the local
// one. The factory counts in g_live too, so the host has to release it before the unload line can
// read 0.
extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, CLSID_CoVexRS)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory();
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  // Traced before answering, so a test can read the number of objects left as well as whether
  // there were some: "unload live 0" goes with S_OK.
  Trace("unload live " + std::to_string(g_live.load()));
  return g_live.load() == 0 ? S_OK : S_FALSE;
}
