// The RegistryProblem as the host sees it: IVexRSProblem, IVexRSItem, IVexRSFileInfo (both
// identifiers) and IVexRSRegInfo.
#include <cwchar>
#include <new>

#include "core/enumerator.h"
#include "core/owned_handles.h"
#include "problems/problem_texts.h"
#include "problems/registry_problem.h"
#include "problems/solution.h"

namespace hivora {

namespace {

// GetName texts of categories 1 to 11.
constexpr UINT kCategoryNameText[12] = {0, 710, 709, 708, 707, 706, 705, 704, 703, 702, 701, 700};
constexpr UINT kClassProblemNameText = 713;
constexpr int kClassProblemNameCount = 640;
constexpr UINT kProblemDetailText = 750;
constexpr DWORD kExpandedFileCount = 1279;
constexpr DWORD kLastCategory = 11;

// A repair for the candidate at `index`, or the deletion, as IUnknown in *out.
HRESULT MakeBuiltInSolution(RegistryProblem* problem, bool repair, DWORD index, IUnknown** out) {
  *out = nullptr;
  CoVexRSSolution* solution =
      CoVexRSSolution::New(repair ? kSolutionRepair : kSolutionDeletion, problem, repair ? index : 0);
  if (!solution) return E_OUTOFMEMORY;
  HRESULT hr = repair ? S_OK : solution->MarkAsDeletion();
  if (SUCCEEDED(hr)) hr = solution->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  if (FAILED(hr)) {
    *out = nullptr;
    solution->Destroy();
  }
  return hr;
}

}  // namespace

std::span<const InterfaceEntry> RegistryProblem::InterfaceTable() {
  static const InterfaceEntry table[] = {
      HV_INTERFACE_ENTRY(RegistryProblem, IVexRSProblem, IID_IVexRSProblem),
      HV_INTERFACE_ENTRY(RegistryProblem, IVexRSItem, IID_IVexRSItem),
      HV_INTERFACE_ENTRY(RegistryProblem, IVexRSFileInfo, IID_IVexRSFileInfo),
      HV_INTERFACE_ENTRY(RegistryProblem, IVexRSFileInfo, IID_IVexRSFileInfoOld),
      HV_INTERFACE_ENTRY(RegistryProblem, IVexRSRegInfo, IID_IVexRSRegInfo),
  };
  return table;
}

// ---- IVexRSProblem ----

HRESULT RegistryProblem::Reserved3(DWORD, DWORD) { return E_NOTIMPL; }

HRESULT RegistryProblem::Reserved5(void** out) { return out ? E_NOTIMPL : E_POINTER; }

HRESULT RegistryProblem::GetProperty(BSTR name, DWORD* value) {
  if (Parts* parts = MadeParts()) return parts->properties.Get(name, value);
  static const PropertyBag none;  // no property set yet: answer as an empty bag does
  return none.Get(name, value);
}

HRESULT RegistryProblem::SetProperty(BSTR name, DWORD value) {
  Parts* parts = MakeParts();
  if (!parts) return E_OUTOFMEMORY;
  return parts->properties.Set(name, value);
}

HRESULT RegistryProblem::get_Status(DWORD* value) {
  if (!value) return E_POINTER;
  *value = status;
  return S_OK;
}

HRESULT RegistryProblem::put_Status(DWORD value) {
  status = value;
  return S_OK;
}

HRESULT RegistryProblem::get_Level(DWORD* value) {
  if (!value) return E_POINTER;
  *value = level;
  return S_OK;
}

HRESULT RegistryProblem::put_Level(DWORD value) {
  level = value;
  return S_OK;
}

HRESULT RegistryProblem::get_CategoryItem(IUnknown** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!categoryItem_) return E_UNEXPECTED;
  categoryItem_->AddRef();
  *item = categoryItem_;
  return S_OK;
}

HRESULT RegistryProblem::put_CategoryItem(IUnknown* item) {
  if (!item) return E_POINTER;
  item->AddRef();  // before the release: the new item may be the old one
  if (categoryItem_) categoryItem_->Release();
  categoryItem_ = item;
  return S_OK;
}

HRESULT RegistryProblem::AddSolution(IUnknown* solution) {
  if (!solution) return E_POINTER;
  IUnknown* unknown = nullptr;
  HRESULT hr = solution->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return hr;
  try {
    if (!addedSolutions_) addedSolutions_ = std::make_unique<std::vector<IUnknown*>>();
    addedSolutions_->push_back(unknown);
  } catch (const std::bad_alloc&) {
    unknown->Release();
    return E_OUTOFMEMORY;
  }
  // One of this problem's own solutions, held here and holding this problem, would keep both
  // alive for ever.
  CoVexRSSolution* own = CoVexRSSolution::FromUnknown(unknown);
  if (own && own->Problem() == this) own->LinkProblemWithoutReference();
  return S_OK;
}

HRESULT RegistryProblem::EnumSolutions(DWORD, IEnumUnknown** solutions) {
  // The repairs are made from one state of the candidates, whatever a search adds meanwhile.
  std::lock_guard<std::recursive_mutex> guard(CandidateLock());
  if (candidates.Count() > 1) {
    Parts* parts = MakeParts();
    if (BstrHolder name(kPropertyUserInteraction); name && parts) parts->properties.Set(name.Get(), 1);
  }
  if (!solutions) return E_POINTER;
  *solutions = nullptr;

  PendingEnumerator<UnknownEnumTraits> pending;
  if (!pending) return E_OUTOFMEMORY;

  // One repair per candidate, newest found first, when the type admits a repair; then the
  // deletion. The candidate count never exceeds the paths actually held.
  DWORD repairs = 0;
  if ((type & (kFixRepair | kFixRepairAlternate)) && candidatesFound) {
    repairs = candidateCount < candidates.Count() ? candidateCount : candidates.Count();
  }
  DWORD builtIn = repairs + ((type & kFixDeletion) ? 1 : 0);
  const std::vector<IUnknown*>& addedSolutions = AddedSolutions();
  size_t total = builtIn + addedSolutions.size();

  if (!pending.Reserve(total)) return E_OUTOFMEMORY;
  for (DWORD i = 0; i < builtIn; ++i) {
    HRESULT hr = MakeBuiltInSolution(this, i < repairs, i, &pending.Next());
    if (FAILED(hr)) return hr;
    pending.Added();
  }
  for (IUnknown* added : addedSolutions) {
    added->AddRef();
    pending.Next() = added;
    pending.Added();
  }

  if (total == 0) return S_FALSE;
  if (FAILED(pending.HandOut(solutions))) {
    *solutions = nullptr;
    return S_FALSE;
  }
  return S_OK;
}

// ---- IVexRSItem ----

HRESULT RegistryProblem::GetName(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (category > kLastCategory) return S_FALSE;
  if (category != 0) return ReturnResourceText(kCategoryNameText[category], text);
  wchar_t format[kClassProblemNameCount];
  if (LoadProblemText(kClassProblemNameText, format, kClassProblemNameCount) <= 0) return TextLoadFailure();
  if (!hv::TakesOneStringAtMost(format)) {  // a resource text must not read a second argument
    SetLastError(ERROR_INVALID_DATA);
    return TextLoadFailure();
  }
  std::wstring name;
  try {
    name = hv::FormatToString(format, keyPath.GetOrEmpty());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ReturnText(name.c_str(), text);
}

HRESULT RegistryProblem::GetDescription(BSTR* text) {
  if (!text) return E_POINTER;
  if (const wchar_t* kept = description.Peek()) return ReturnText(kept, text);
  // A deferred description is formatted for this read only: the problem keeps no copy.
  wchar_t* formatted = description.FormatDeferred();
  HRESULT hr = ReturnText(formatted, text);
  if (formatted) LocalFree(formatted);
  return hr;
}

HRESULT RegistryProblem::GetDetail(BSTR* text) { return ReturnResourceText(kProblemDetailText, text); }

HRESULT RegistryProblem::GetWeight(DWORD*) { return E_NOTIMPL; }

// ---- IVexRSFileInfo ----

HRESULT RegistryProblem::get_File(BSTR* file) {
  if (!file) return E_POINTER;
  *file = nullptr;
  if (category > kLastCategory) return E_FAIL;
  if (category != 0) return ReturnText(target.GetOrEmpty(), file);
  switch (subKind) {
    case kSubKindClassServer: {
      wchar_t expanded[kExpandedFileCount];
      DWORD length = target.IsAbsent() ? 0 : ExpandEnvironmentStringsW(target.Get(), expanded, kExpandedFileCount);
      // A failed or cut expansion hands out the target as stored.
      if (length == 0 || length > kExpandedFileCount) return ReturnText(target.GetOrEmpty(), file);
      return ReturnText(expanded, file);
    }
    case kSubKindProgIdIcon:
    case kSubKindShellCommand:
      return ReturnText(target.GetOrEmpty(), file);
    case kSubKindProgIdClass:
    case kSubKindExtension:
      return E_UNEXPECTED;
    default:
      return E_FAIL;
  }
}

HRESULT RegistryProblem::Reserved4(DWORD) { return E_NOTIMPL; }

// ---- IVexRSRegInfo ----

HRESULT RegistryProblem::get_Key(BSTR* key) {
  if (!key) return E_POINTER;
  *key = nullptr;
  wchar_t root[32] = L"";
  GetRootKeyName(this, root, sizeof(root) / sizeof(root[0]));
  std::wstring name;
  try {
    name = root;
    name += L'\\';
    name += keyPath.GetOrEmpty();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ReturnText(name.c_str(), key);
}

HRESULT RegistryProblem::get_ValueName(BSTR* name) {
  if (!name) return E_POINTER;
  return ReturnText(valueName.GetOrEmpty(), name);
}

HRESULT RegistryProblem::Reserved5(DWORD, DWORD, DWORD) { return E_NOTIMPL; }

}  // namespace hivora
