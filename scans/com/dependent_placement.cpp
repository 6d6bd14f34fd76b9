/*
 * Answers lookups in a problem list from hash maps instead of walking the list each time. Each
 * lookup first compares the list's count and head with those of the last build, and fills the maps
 * anew when either differs. Filling runs from the front and keeps the first entry for a key, which
 * gives the same match as a front-to-back search. The maps hold plain pointers and own no problem.
 */
#include "scans/com/dependent_placement.h"

#include "problems/problem_list.h"
#include "problems/registry_problem.h"
#include "scans/com/class_lookup.h"
#include "scans/com/path_check.h"

namespace hivora {
namespace {

// Stored key paths and looked-up classes both pass through here, so they compare in one form. A
// null text is treated as an empty one.
std::wstring BracedKey(const wchar_t* text) {
  wchar_t braced[kPathChars];
  MakeBracedGuid(text != nullptr ? text : L"", braced);
  return FoldedName(braced);
}

}  // namespace

void ClassServerProblemIndex::Refresh() {
  if (built_ && builtCount_ == list_.Count() && builtHead_ == list_.Head()) return;
  byClass_.clear();
  orderOf_.clear();
  dependents_.clear();
  // Numbers fall from front to back: a list of three gets 3, 2, 1.
  DWORD order = list_.Count();
  for (RegistryProblem* problem = list_.Head(); problem != nullptr; problem = problem->next, --order) {
    byClass_.try_emplace(BracedKey(problem->keyPath.Get()), Entry{problem, order});
    orderOf_[problem] = order;
    for (RegistryProblem* dependent = problem->dependents.Head(); dependent != nullptr; dependent = dependent->next) {
      dependents_.try_emplace(FoldedName(dependent->keyPath.Get()), DependentEntry{dependent, order});
    }
  }
  built_ = true;
  builtCount_ = list_.Count();
  builtHead_ = list_.Head();
}

RegistryProblem* ClassServerProblemIndex::FindByClass(const wchar_t* classText) {
  Refresh();
  auto found = byClass_.find(BracedKey(classText));
  return found != byClass_.end() ? found->second.problem : nullptr;
}

RegistryProblem* ClassServerProblemIndex::FindDependent(const wchar_t* keyPath) {
  Refresh();
  if (keyPath == nullptr) return nullptr;
  auto found = dependents_.find(FoldedName(keyPath));
  return found != dependents_.end() ? found->second.problem : nullptr;
}

// Adding a dependent changes neither the count nor the head of the list, so Refresh would not
// notice it. The map is therefore updated here, and a dependent pushed past this method would stay
// unknown to FindDependent until the next rebuild.
void ClassServerProblemIndex::AddDependent(RegistryProblem* parent, RegistryProblem* problem) {
  Refresh();
  if (problem == nullptr) return;
  parent->dependents.PushFront(problem);
  auto order = orderOf_.find(parent);
  if (order == orderOf_.end() || problem->keyPath.Get() == nullptr) return;
  // The new dependent stands first among its parent's: it wins over a match of the same parent
  // or of any parent behind it.
  DependentEntry entry{problem, order->second};
  auto [it, inserted] = dependents_.try_emplace(FoldedName(problem->keyPath.Get()), entry);
  // An equal order means the same parent. With a match already held under parent 3, a new
  // dependent of parent 2 leaves it in place; one of parent 3 or 4 replaces it.
  if (!inserted && it->second.parentOrder <= entry.parentOrder) it->second = entry;
}

RegistryProblem* KeyPathProblemIndex::Find(const wchar_t* keyPath) {
  if (!built_ || builtCount_ != list_.Count() || builtHead_ != list_.Head()) {
    byKeyPath_.clear();
    for (RegistryProblem* problem = list_.Head(); problem != nullptr; problem = problem->next) {
      // Problems without a key path are left out, and a null lookup finds nothing.
      if (problem->keyPath.Get() != nullptr) byKeyPath_.try_emplace(FoldedName(problem->keyPath.Get()), problem);
    }
    built_ = true;
    builtCount_ = list_.Count();
    builtHead_ = list_.Head();
  }
  if (keyPath == nullptr) return nullptr;
  auto found = byKeyPath_.find(FoldedName(keyPath));
  return found != byKeyPath_.end() ? found->second : nullptr;
}

}  // namespace hivora
