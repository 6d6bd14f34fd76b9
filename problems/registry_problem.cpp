// The problem record: creation, texts, description, root-key names and candidates.
#include "problems/registry_problem.h"

#include "problems/solution.h"

#include <cwchar>
#include <new>

namespace hivora {

OwnedText::~OwnedText() { delete[] text_; }

bool OwnedText::Set(const wchar_t* text) {
  wchar_t* copy = nullptr;
  if (text) {
    size_t length = std::wcslen(text);
    copy = new (std::nothrow) wchar_t[length + 1];
    if (!copy) return false;
    std::wmemcpy(copy, text, length + 1);
  }
  delete[] text_;
  text_ = copy;
  return true;
}

RegistryProblem* RegistryProblem::New() { return new (std::nothrow) RegistryProblem(); }

RegistryProblem::~RegistryProblem() {
  // Dependents belong to this problem alone, whether or not roots are alive.
  dependents.Clear();
  for (IUnknown* solution : addedSolutions_) {
    CoVexRSSolution* own = CoVexRSSolution::FromUnknown(solution);
    if (own && own->Problem() == this) own->DetachProblem();
    solution->Release();
  }
  addedSolutions_.clear();
  if (categoryItem_) categoryItem_->Release();
  categoryItem_ = nullptr;
}

RegistryProblem* CreateProblem(DWORD rootKey, DWORD valueFlag, DWORD type, DWORD category, DWORD subKind,
                               IUnknown* categoryItem, DWORD level) {
  RegistryProblem* problem = RegistryProblem::New();
  if (!problem) return nullptr;
  problem->AddRef();
  problem->rootKey = rootKey;
  problem->valueFlag = valueFlag;
  problem->type = type;
  problem->category = category;
  problem->subKind = subKind;
  problem->put_CategoryItem(categoryItem);
  problem->put_Level(level);
  return problem;
}

void SetProblemTexts(RegistryProblem* problem, const wchar_t* fileName, const wchar_t* arguments,
                     const wchar_t* keyPath, const wchar_t* description, const wchar_t* valueName,
                     const wchar_t* data, const wchar_t* target) {
  if (!problem) return;
  if (fileName) problem->fileName.Set(fileName);
  if (arguments) problem->arguments.Set(arguments);
  if (keyPath) problem->keyPath.Set(keyPath);
  if (description) problem->description.Set(description);
  if (valueName) problem->valueName.Set(valueName);
  if (data) problem->data.Set(data);
  if (target) problem->target.Set(target);
}

const wchar_t* RootKeyName(DWORD rootKey) {
  switch (rootKey) {
    case kRootClasses:
      return L"HKEY_CLASSES_ROOT";
    case kRootCurrentUser:
      return L"HKEY_CURRENT_USER";
    case kRootLocalMachine:
      return L"HKEY_LOCAL_MACHINE";
    default:
      return nullptr;
  }
}

bool GetRootKeyName(const RegistryProblem* problem, wchar_t* buffer, size_t count) {
  if (!problem || !buffer) return false;
  const wchar_t* name = RootKeyName(problem->rootKey);
  if (!name) return false;
  size_t length = std::wcslen(name);
  if (length >= count) return false;
  std::wmemcpy(buffer, name, length + 1);
  return true;
}

HKEY RootKeyHandle(DWORD rootKey) {
  // Predefined handles are the sign-extended 32-bit numbers, as the SDK defines them.
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(rootKey))));
}

std::recursive_mutex& CandidateLock() {
  static std::recursive_mutex lock;
  return lock;
}

void AddCandidate(ProblemList& list, const wchar_t* fileName, const wchar_t* fullPath) {
  if (!fileName || !fullPath) return;
  std::lock_guard<std::recursive_mutex> guard(CandidateLock());
  DWORD walked = 0;
  for (RegistryProblem* problem = list.Head(); problem && walked < list.Count();
       problem = problem->next, ++walked) {
    const wchar_t* name = problem->fileName.Get();
    if (!name || !hv::EqualsNoCaseAZ(name, fileName)) continue;
    // Memory running out loses this candidate only; the count stays that of the list.
    if (!problem->candidates.Add(fullPath)) continue;
    ++problem->candidateCount;
    problem->candidatesFound = 1;
  }
}

}  // namespace hivora
