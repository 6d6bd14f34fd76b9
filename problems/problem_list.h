// A counted, singly linked list of problems, new problems in front. The problems are linked
// through their own next-link, and the list holds one reference per problem: the one their
// creation made, which a PushFront hands over.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

class RegistryProblem;

// Whether any scan root is alive. The process-wide lists are destroyed at library unload;
// while a root lives, their problems belong to the roots' clients and must not be released.
// The engine installs the query; without one, no root counts as alive.
using ScanRootsAliveQuery = bool (*)();
void SetScanRootsAliveQuery(ScanRootsAliveQuery query);
bool AnyScanRootAlive();

class ProblemList {
 public:
  ProblemList() = default;
  // Releases the problems only when no scan root is alive; otherwise leaves them alone.
  ~ProblemList();

  ProblemList(const ProblemList&) = delete;
  ProblemList& operator=(const ProblemList&) = delete;

  // Puts `problem` in front, taking over the caller's reference. 0 for a null problem, else 1.
  int PushFront(RegistryProblem* problem);
  // Moves every entry of `source`, in its order, behind this list's tail and leaves `source`
  // empty. 0 when the source is empty or is this list, else 1.
  int Append(ProblemList& source);
  // Releases every problem from the head on; the list becomes empty.
  void Clear();
  // The problem at a 0-based position, without a reference; null when the index is not
  // below the count.
  RegistryProblem* At(DWORD index) const;
  // How many problems have `category` as their ScanCategory.
  DWORD CountInCategory(DWORD category) const;
  // Copies, in list order and without references, the problems of `category` into `array`
  // (room for `capacity`); returns how many were copied.
  DWORD CopyInCategory(RegistryProblem** array, DWORD capacity, DWORD category) const;

  DWORD Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  RegistryProblem* Head() const { return head_; }
  RegistryProblem* Tail() const { return tail_; }

 private:
  DWORD count_ = 0;
  RegistryProblem* head_ = nullptr;
  RegistryProblem* tail_ = nullptr;
};

}  // namespace hivora
