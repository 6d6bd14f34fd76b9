// Where a problem that follows from an earlier one goes: the ProgID and file-extension scans
// look for the class-server or ProgID problem it follows from, and add it to that problem's
// dependents. The lists are searched from the front (newest first) for the first problem whose
// key path matches; these indexes give the same answer without a walk of the list per lookup.
// They are built on first use, and built again when their list has changed since.
#pragma once

#include <string>
#include <unordered_map>

#include <hvplatform/win32.h>

namespace hivora {

class ProblemList;
class RegistryProblem;

// The class-server problems by the class their key path names: MakeBracedGuid of text 3,
// without regard to the case of A to Z. Also the dependents of those problems by their text 3.
class ClassServerProblemIndex {
 public:
  explicit ClassServerProblemIndex(ProblemList& list) : list_(list) {}
  ClassServerProblemIndex(const ClassServerProblemIndex&) = delete;
  ClassServerProblemIndex& operator=(const ClassServerProblemIndex&) = delete;

  // The first problem whose braced key path equals the braced class; null for none.
  RegistryProblem* FindByClass(const wchar_t* classText);
  // Among the dependents of the problems, taken problem by problem from the front and each
  // one's dependents from the front, the first whose text 3 equals `keyPath`; null for none.
  RegistryProblem* FindDependent(const wchar_t* keyPath);
  // Puts `problem` in front of the dependents of `parent` (a problem of the list).
  void AddDependent(RegistryProblem* parent, RegistryProblem* problem);

 private:
  struct Entry {
    RegistryProblem* problem;
    DWORD order;  // higher stands nearer the front of the list
  };
  struct DependentEntry {
    RegistryProblem* problem;
    DWORD parentOrder;
  };
  void Refresh();

  ProblemList& list_;
  bool built_ = false;
  DWORD builtCount_ = 0;
  RegistryProblem* builtHead_ = nullptr;
  std::unordered_map<std::wstring, Entry> byClass_;
  std::unordered_map<RegistryProblem*, DWORD> orderOf_;
  std::unordered_map<std::wstring, DependentEntry> dependents_;
};

// The problems of a list by their text 3, without regard to the case of A to Z.
class KeyPathProblemIndex {
 public:
  explicit KeyPathProblemIndex(ProblemList& list) : list_(list) {}
  KeyPathProblemIndex(const KeyPathProblemIndex&) = delete;
  KeyPathProblemIndex& operator=(const KeyPathProblemIndex&) = delete;

  // The first problem from the front whose text 3 equals `keyPath`; null for none.
  RegistryProblem* Find(const wchar_t* keyPath);

 private:
  ProblemList& list_;
  bool built_ = false;
  DWORD builtCount_ = 0;
  RegistryProblem* builtHead_ = nullptr;
  std::unordered_map<std::wstring, RegistryProblem*> byKeyPath_;
};

}  // namespace hivora
