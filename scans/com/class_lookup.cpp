/*
 * Answers whether a class or ProgID is on one of three process-wide lists, each with its own index
 * created at first use. Class texts pass through MakeBracedGuid first, ProgIDs are looked up as
 * given. Contains holds the index's lock while CatchUp brings the set up to date, either from the
 * new front nodes or through Rebuild, and then looks for the folded name.
 */
#include "scans/com/class_lookup.h"

#include <hvplatform/text.h>

#include "problems/process_state.h"
#include "scans/com/path_check.h"

namespace hivora {

std::wstring FoldedName(const wchar_t* text) {
  std::wstring folded;
  if (text == nullptr) return folded;
  for (const wchar_t* c = text; *c != 0; ++c) folded.push_back(hv::FoldAZ(*c));
  return folded;
}

bool StringListIndex::Contains(const wchar_t* text) {
  if (text == nullptr || text[0] == 0) return false;  // a node never holds an empty text
  std::lock_guard<std::mutex> guard(lock_);
  CatchUp();
  return names_.count(FoldedName(text)) != 0;
}

void StringListIndex::CatchUp() {
  DWORD count = list_.Count();
  if (count == indexedCount_ && list_.First() == indexedFirst_) return;
  if (count < indexedCount_) return Rebuild();
  // The names added since the last lookup are the first (count - indexedCount_) nodes; behind
  // them must stand the node that was first then, or the list was emptied and refilled.
  std::unordered_set<std::wstring> added;
  const StringListNode* node = list_.First();
  // With 3 names indexed and 5 on the list, this takes two nodes and stops at the third, which
  // must be the old first node.
  for (DWORD i = indexedCount_; i < count && node != nullptr; ++i, node = node->Next()) {
    if (node->Text() != nullptr) added.insert(FoldedName(node->Text()));
  }
  if (node != indexedFirst_) return Rebuild();
  // Merged only after that check, so names from a refilled list never mix with stale ones.
  names_.merge(added);
  indexedCount_ = count;
  indexedFirst_ = list_.First();
}

void StringListIndex::Rebuild() {
  names_.clear();
  for (const StringListNode* node = list_.First(); node != nullptr; node = node->Next()) {
    if (node->Text() != nullptr) names_.insert(FoldedName(node->Text()));
  }
  indexedCount_ = list_.Count();
  indexedFirst_ = list_.First();
}

namespace {

StringListIndex& ValidClassIndex() {
  static StringListIndex index(ValidClassList());
  return index;
}

StringListIndex& UncheckedClassIndex() {
  static StringListIndex index(UncheckedClassList());
  return index;
}

StringListIndex& ValidProgIdIndex() {
  static StringListIndex index(ValidProgIdList());
  return index;
}

}  // namespace

bool IsValidClass(const wchar_t* text) {
  wchar_t braced[kPathChars];
  MakeBracedGuid(text, braced);
  return ValidClassIndex().Contains(braced);
}

bool IsUncheckedClass(const wchar_t* text) {
  // Spares the conversion and the lock when nothing was left unchecked.
  if (UncheckedClassList().IsEmpty()) return false;
  wchar_t braced[kPathChars];
  MakeBracedGuid(text, braced);
  return UncheckedClassIndex().Contains(braced);
}

bool IsBrokenClassReference(const wchar_t* text) { return !IsValidClass(text) && !IsUncheckedClass(text); }

bool IsValidProgId(const wchar_t* name) { return ValidProgIdIndex().Contains(name); }

}  // namespace hivora
