/*
 * Allocates the list on demand; after a failed allocation, the next Add retries.
 */
#include "problems/candidate_list.h"

#include <new>

namespace hivora {

bool CandidateList::Add(const wchar_t* text) {
  if (!list_) list_.reset(new (std::nothrow) StringList());
  return list_ && list_->Add(text);
}

}  // namespace hivora
