/*
 * Presents one fix of a registry problem to a host as a COM object. The kind given at construction
 * selects the texts and decides whether there is a path to report, while Apply passes the solution
 * and its problem to ApplySolution. The constructor takes a counted reference to the problem and,
 * for the repair kinds, copies the candidate path that later queries read. If
 * LinkProblemWithoutReference gives that reference up, DetachProblem must clear the pointer before
 * the problem goes; Apply then refuses.
 */
#include "problems/solution.h"

#include <new>
#include <string>

#include "core/owned_handles.h"
#include "problems/file_version.h"
#include "problems/fix_actions.h"
#include "problems/problem_texts.h"
#include "problems/registry_problem.h"

namespace hivora {

namespace {

// String resource ids for the kinds whose three texts need no inserted values; the repair texts
// take a path or a version and are built separately.
struct KindTexts {
  UINT name;
  UINT description;
  UINT detail;
};
constexpr KindTexts kNavigationTexts = {851, 821, 803};
constexpr KindTexts kDeletionTexts = {853, 822, 801};
constexpr UINT kRepairName = 850;
constexpr UINT kRepairTextsName = 852;
constexpr UINT kRepairDetail = 820;

constexpr DWORD kShortPathCount = 1280;
constexpr DWORD kVersionCount = 1280;

}  // namespace

CoVexRSSolution* CoVexRSSolution::New(DWORD kind, RegistryProblem* problem, DWORD candidateIndex) {
  return new (std::nothrow) CoVexRSSolution(kind, problem, candidateIndex);
}

CoVexRSSolution::CoVexRSSolution(DWORD kind, RegistryProblem* problem, DWORD candidateIndex)
    : kind_(kind), problem_(problem), candidateIndex_(candidateIndex) {
  if (!problem_) return;
  problem_->AddRef();
  // Set together with AddRef, so that either the destructor or LinkProblemWithoutReference
  // releases the reference, and not both.
  holdsProblem_ = true;
  if (kind_ == kSolutionRepair || kind_ == kSolutionRepairTexts) {
    // Held over both the lookup and the copy, because the text belongs to a node of the problem's
    // list. The mutex is recursive, so a thread already holding it can create a solution.
    std::lock_guard<std::recursive_mutex> guard(CandidateLock());
    StringListNode* node = problem_->candidates.At(candidateIndex_);
    if (node && node->Text()) {
      try {
        candidatePath_ = node->Text();
      } catch (const std::bad_alloc&) {
        // Out of memory ends like a missing candidate, with an empty path. As nothing is thrown,
        // the object is completed and its destructor releases the problem.
        candidatePath_.clear();
      }
    }
  }
}

CoVexRSSolution::~CoVexRSSolution() {
  if (problem_ && holdsProblem_) problem_->Release();
}

CoVexRSSolution* CoVexRSSolution::FromUnknown(IUnknown* object) {
  void* self = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_HivoraSolutionIdentity, &self)) || !self) return nullptr;
  // QueryAggregated stored a CoVexRSSolution pointer, which makes this cast from void valid. It
  // added no reference, so the caller must not release the result.
  return static_cast<CoVexRSSolution*>(self);
}

HRESULT CoVexRSSolution::QueryAggregated(REFIID iid, void** out) {
  *out = nullptr;
  if (!IsEqualIID(iid, IID_HivoraSolutionIdentity)) return E_NOINTERFACE;
  *out = this;
  return S_OK;
}

void CoVexRSSolution::LinkProblemWithoutReference() {
  // Also covers a solution made without a problem, whose flag was never set.
  if (!holdsProblem_) return;
  // Cleared before the release: should that end the problem and lead to DetachProblem, the pointer
  // is then dropped as it must be.
  holdsProblem_ = false;
  problem_->Release();  // the problem's own reference to this solution keeps the problem's caller
}

void CoVexRSSolution::DetachProblem() {
  // A counted pointer is kept, since the destructor still has to release it.
  if (!holdsProblem_) problem_ = nullptr;
}

std::span<const InterfaceEntry> CoVexRSSolution::InterfaceTable() {
  static const InterfaceEntry table[] = {
      HV_INTERFACE_ENTRY(CoVexRSSolution, IVexRSSolution, IID_IVexRSSolution),
      HV_INTERFACE_ENTRY(CoVexRSSolution, IVexRSItem, IID_IVexRSItem),
      HV_INTERFACE_ENTRY(CoVexRSSolution, IHivoraSolutionPath, IID_IHivoraSolutionPath),
  };
  return table;
}

HRESULT CoVexRSSolution::MarkAsDeletion() {
  BstrHolder name(kPropertyDeleteSolution);
  if (!name) return E_OUTOFMEMORY;
  return Properties().Set(name.Get(), 1);
}

// ---- IVexRSSolution ----

HRESULT CoVexRSSolution::Apply(DWORD flags) {
  if (!problem_) return E_UNEXPECTED;  // its problem is gone
  return ApplySolution(*this, *problem_, flags);
}

HRESULT CoVexRSSolution::GetProperty(BSTR name, DWORD* value) { return Properties().Get(name, value); }

HRESULT CoVexRSSolution::SetProperty(BSTR name, DWORD value) { return Properties().Set(name, value); }

HRESULT CoVexRSSolution::get_Status(DWORD* value) {
  if (!value) return E_POINTER;
  *value = status;
  return S_OK;
}

HRESULT CoVexRSSolution::put_Status(DWORD value) {
  status = value;
  return S_OK;
}

// ---- IVexRSItem ----

HRESULT CoVexRSSolution::RepairText(const wchar_t* candidateText, BSTR* text) const {
  wchar_t version[kVersionCount];
  // The version is read through the stored path and not candidateText, which may carry driver
  // arguments and then names no file.
  GetFileVersionText(CandidatePath(), L"FileVersion", version, kVersionCount);
  return ReturnResourceMessage(kRepairDetail, candidateText, version, text);
}

HRESULT CoVexRSSolution::GetName(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  switch (kind_) {
    case kSolutionNavigation:
      return ReturnResourceText(kNavigationTexts.name, text);
    case kSolutionRepair:
      // Of the names, this one alone has the path inserted.
      return ReturnResourceTextWith(kRepairName, CandidatePath(), text);
    case kSolutionRepairTexts:
      return ReturnResourceText(kRepairTextsName, text);
    case kSolutionDeletion:
      return ReturnResourceText(kDeletionTexts.name, text);
    default:
      return E_UNEXPECTED;
  }
}

HRESULT CoVexRSSolution::GetDescription(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  switch (kind_) {
    case kSolutionNavigation:
      return ReturnResourceText(kNavigationTexts.description, text);
    case kSolutionRepair: {
      if (!problem_ || problem_->category != kCategoryStaticDrivers) return RepairText(CandidatePath(), text);
      // A driver entry receives the short form of the path, followed by its arguments.
      wchar_t shortPath[kShortPathCount];
      // The result is 0 on failure and the size needed when the buffer is too small. A usable
      // length is therefore 1 to 1279, and otherwise the full path is shown.
      DWORD length = GetShortPathNameW(CandidatePath(), shortPath, kShortPathCount);
      std::wstring shown;
      // The string operations can throw, and an exception must not leave a COM method.
      try {
        shown = (length == 0 || length >= kShortPathCount) ? CandidatePath() : shortPath;
        // Nothing is put in between, so a separating space has to come from the arguments
        // themselves.
        shown += problem_->arguments.GetOrEmpty();
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      return RepairText(shown.c_str(), text);
    }
    case kSolutionRepairTexts:
      return RepairText(CandidatePath(), text);
    case kSolutionDeletion:
      return ReturnResourceText(kDeletionTexts.description, text);
    default:
      return E_UNEXPECTED;
  }
}

HRESULT CoVexRSSolution::GetDetail(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  switch (kind_) {
    case kSolutionNavigation:
      return ReturnResourceText(kNavigationTexts.detail, text);
    case kSolutionRepair:
    case kSolutionRepairTexts:
      // Uses the stored path for driver problems too, where GetDescription shows the short path
      // with arguments.
      return RepairText(CandidatePath(), text);
    case kSolutionDeletion:
      return ReturnResourceText(kDeletionTexts.detail, text);
    default:
      return E_UNEXPECTED;
  }
}

HRESULT CoVexRSSolution::GetWeight(DWORD*) { return E_NOTIMPL; }

// ---- IHivoraSolutionPath ----

HRESULT CoVexRSSolution::GetCandidatePath(BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  // S_FALSE passes a SUCCEEDED test, so callers must check for a null string as well.
  if (kind_ != kSolutionRepair && kind_ != kSolutionRepairTexts) return S_FALSE;
  *path = SysAllocString(candidatePath_.c_str());
  // A repair without a candidate yields an empty, non-null string and S_OK. The caller frees the
  // string.
  return *path ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoVexRSSolution::GetCandidateVersion(BSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  if (kind_ != kSolutionRepair && kind_ != kSolutionRepairTexts) return S_FALSE;
  wchar_t text[kVersionCount];
  // Asked for on each call and not stored, unlike the path.
  GetFileVersionText(CandidatePath(), L"FileVersion", text, kVersionCount);
  *version = SysAllocString(text);
  return *version ? S_OK : E_OUTOFMEMORY;
}

}  // namespace hivora
