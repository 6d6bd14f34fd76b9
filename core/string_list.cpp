/*
 * Implements an owning singly linked list that grows and shrinks at the front. The first node,
 * last node and count are kept in step by the operations that change the list, and a node belongs
 * to the list from AddNode until PopFront hands it out or Clear deletes it.
 */
#include "core/string_list.h"

#include <cwchar>
#include <new>

namespace hivora {

StringListNode* StringListNode::Make(const wchar_t* text) {
  StringListNode* node = new (std::nothrow) StringListNode();
  if (!node) return nullptr;
  if (text && *text) {
    size_t length = std::wcslen(text);
    node->text_ = new (std::nothrow) wchar_t[length + 1];
    if (!node->text_) {
      delete node;
      return nullptr;
    }
    std::wmemcpy(node->text_, text, length + 1);
  }
  return node;
}

StringListNode::~StringListNode() { delete[] text_; }

StringList::~StringList() { Clear(); }

bool StringList::Add(const wchar_t* text) {
  // The node is complete before the list changes, so a failed copy leaves the list as it was.
  StringListNode* node = StringListNode::Make(text);
  if (!node) return false;
  return AddNode(node);
}

bool StringList::AddNode(StringListNode* node) {
  if (!node) return false;
  // The node must not sit in a list already, as its link is overwritten.
  node->next_ = first_;
  // Only the first entry sets the end: adding A, B, C gives C, B, A with A last.
  if (!first_) last_ = node;
  first_ = node;
  ++count_;
  return true;
}

bool StringList::Contains(const wchar_t* text) const {
  if (!text || !*text) return false;
  for (const StringListNode* node = first_; node; node = node->next_) {
    if (node->text_ && hv::EqualsNoCaseAZ(node->text_, text)) return true;
  }
  return false;
}

void StringList::Clear() {
  StringListNode* node = first_;
  while (node) {
    // Read before the delete, which destroys the link.
    StringListNode* next = node->next_;
    delete node;
    node = next;
  }
  first_ = nullptr;
  last_ = nullptr;
  count_ = 0;
}

bool StringList::PopFront(StringListNode*& node) {
  // A loop can pass the same variable again to free the previous node; it has to start as null or
  // as a node the caller owns.
  delete node;
  node = first_;
  if (!node) return false;
  first_ = node->next_;
  node->next_ = nullptr;
  --count_;
  // The last-node field must not keep pointing at a node the caller now owns.
  if (!first_) last_ = nullptr;
  return true;
}

StringListNode* StringList::At(DWORD position) const {
  if (position >= count_) return nullptr;
  StringListNode* node = first_;
  for (DWORD i = 0; i < position && node; ++i) node = node->next_;
  return node;
}

}  // namespace hivora
