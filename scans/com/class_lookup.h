// The lookups the HKEY_CLASSES_ROOT scans make for every key they walk: is a class valid, were
// its servers left unchecked, is a ProgID valid. The lists themselves are the process-wide
// StringLists (new names in front, whole names compared without regard to the case of A to Z);
// a lookup answers exactly as a walk of its list would, but through a hash index kept beside
// the list, since a large machine holds tens of thousands of classes and ProgIDs and a walk per
// lookup would make a scan quadratic.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include <hvplatform/win32.h>

#include "core/string_list.h"

namespace hivora {

// The text with the letters A to Z folded to upper case: the key under which names that are
// equal for the component's comparisons meet.
std::wstring FoldedName(const wchar_t* text);

// A hash index over a StringList that only ever grows at its front (or is emptied). Contains
// gives the answer of list.Contains. The index follows the list by itself: names added in front
// since the last lookup are taken in, and a list that was emptied or rebuilt is indexed anew.
class StringListIndex {
 public:
  explicit StringListIndex(const StringList& list) : list_(list) {}
  StringListIndex(const StringListIndex&) = delete;
  StringListIndex& operator=(const StringListIndex&) = delete;

  bool Contains(const wchar_t* text);

 private:
  void CatchUp();
  void Rebuild();

  const StringList& list_;
  std::mutex lock_;
  std::unordered_set<std::wstring> names_;
  DWORD indexedCount_ = 0;
  const StringListNode* indexedFirst_ = nullptr;  // the list's first node when last indexed
};

// True when MakeBracedGuid(text) is on the valid-class list.
bool IsValidClass(const wchar_t* text);
// True when MakeBracedGuid(text) is on the unchecked-class list.
bool IsUncheckedClass(const wchar_t* text);
// Whether a reference to this class is reported: the class is not valid and its servers were
// not all left unchecked. A class whose servers lie on a drive or path the scan does not check
// is not known to be broken, and deleting references to it would remove working associations.
bool IsBrokenClassReference(const wchar_t* text);
// True when the name is on the valid-ProgID list.
bool IsValidProgId(const wchar_t* name);

}  // namespace hivora
