// The candidates of a problem, which most problems never get: the list is made on its first
// entry, so that an empty one costs a pointer.
#pragma once

#include <memory>

#include <hvplatform/win32.h>

#include "core/string_list.h"

namespace hivora {

// A StringList made on the first Add (see core/string_list.h for what each call does).
class CandidateList {
 public:
  CandidateList() = default;
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  // False when no memory is left (for the list or the entry).
  bool Add(const wchar_t* text);
  bool Contains(const wchar_t* text) const { return list_ && list_->Contains(text); }
  bool IsEmpty() const { return !list_ || list_->IsEmpty(); }
  void Clear() { list_.reset(); }
  StringListNode* At(DWORD position) const { return list_ ? list_->At(position) : nullptr; }
  DWORD Count() const { return list_ ? list_->Count() : 0; }
  StringListNode* First() const { return list_ ? list_->First() : nullptr; }
  StringListNode* Last() const { return list_ ? list_->Last() : nullptr; }

 private:
  std::unique_ptr<StringList> list_;
};

}  // namespace hivora
