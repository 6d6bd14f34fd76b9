/*
 * Moves problem references between lists without counting them: PushFront and Append take them
 * over, Clear drops them, and the lookups lend bare pointers. Head, tail and count must change
 * together, because Append links at the tail and the walks stop at the count.
 */
#include "problems/problem_list.h"

#include <atomic>

#include "problems/registry_problem.h"

namespace hivora {

namespace {
std::atomic<ScanRootsAliveQuery> rootsAliveQuery{nullptr};
}

void SetScanRootsAliveQuery(ScanRootsAliveQuery query) { rootsAliveQuery.store(query); }

bool AnyScanRootAlive() {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces the query.
  ScanRootsAliveQuery query = rootsAliveQuery.load();
  return query && query();
}

ProblemList::~ProblemList() {
  if (!AnyScanRootAlive()) Clear();
}

int ProblemList::PushFront(RegistryProblem* problem) {
  if (!problem) return 0;
  // Always relink: a problem taken from another list must not drag that list's tail along.
  problem->next = head_;
  if (!head_) tail_ = problem;
  head_ = problem;
  ++count_;
  return 1;
}

int ProblemList::Append(ProblemList& source) {
  // Appending a list to itself would link its tail to its head and then empty it, losing the
  // problems.
  if (&source == this || !source.head_) return 0;
  if (tail_) {
    tail_->next = source.head_;
  } else {
    head_ = source.head_;
  }
  // A, B with C appended becomes A, B, C with tail C and count 3.
  tail_ = source.tail_;
  count_ += source.count_;
  source.head_ = nullptr;
  source.tail_ = nullptr;
  source.count_ = 0;
  return 1;
}

void ProblemList::Clear() {
  // The list is emptied before the first Release, so code reached from a Release finds no
  // half-released chain.
  RegistryProblem* problem = head_;
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
  while (problem) {
    // Read first, since Release may destroy the problem.
    RegistryProblem* following = problem->next;
    // A client may still hold the problem; it must not see a link into released problems.
    problem->next = nullptr;
    problem->Release();
    problem = following;
  }
}

RegistryProblem* ProblemList::At(DWORD index) const {
  if (index >= count_) return nullptr;
  RegistryProblem* problem = head_;
  for (DWORD i = 0; i < index && problem; ++i) problem = problem->next;
  return problem;
}

DWORD ProblemList::CountInCategory(DWORD category) const {
  DWORD found = 0;
  DWORD walked = 0;
  for (RegistryProblem* problem = head_; problem && walked < count_; problem = problem->next, ++walked) {
    if (problem->category == category) ++found;
  }
  return found;
}

DWORD ProblemList::CopyInCategory(RegistryProblem** array, DWORD capacity, DWORD category) const {
  if (!array) return 0;
  DWORD copied = 0;
  DWORD walked = 0;
  for (RegistryProblem* problem = head_; problem && walked < count_ && copied < capacity;
       problem = problem->next, ++walked) {
    if (problem->category == category) array[copied++] = problem;
  }
  return copied;
}

}  // namespace hivora
