// The component's list of names: a singly linked list of owned wide strings. New entries go
// in front, so the list holds them in the reverse order of their adding; entries are not made
// unique. Lookups compare whole texts, ignoring the case of the letters A to Z only.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

class StringListNode {
 public:
  // A node holding a copy of `text`; an empty or null text gives a node without text.
  // Null when memory runs out.
  static StringListNode* Make(const wchar_t* text);
  virtual ~StringListNode();

  StringListNode(const StringListNode&) = delete;
  StringListNode& operator=(const StringListNode&) = delete;

  // Null for an empty text.
  const wchar_t* Text() const { return text_; }
  StringListNode* Next() const { return next_; }

 private:
  friend class StringList;
  StringListNode() = default;

  wchar_t* text_ = nullptr;
  StringListNode* next_ = nullptr;
};

class StringList {
 public:
  StringList() = default;
  virtual ~StringList();

  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // Puts a node holding a copy of `text` in front; false when no memory is left.
  bool Add(const wchar_t* text);
  // Puts an existing node (which the list then owns) in front; false for no node.
  bool AddNode(StringListNode* node);
  // True when some node's text equals `text`, letters A to Z compared without regard to case.
  // A node without text equals nothing.
  bool Contains(const wchar_t* text) const;
  bool IsEmpty() const { return first_ == nullptr; }
  // Deletes every node with its text.
  void Clear();
  // Deletes the node the caller passes in (if any), then takes the first node off the list
  // and hands it to the caller, who owns it. False (and a null node) when the list is empty.
  bool PopFront(StringListNode*& node);
  // The node at `position` from the front; null when the position is not below the count.
  StringListNode* At(DWORD position) const;

  DWORD Count() const { return count_; }
  StringListNode* First() const { return first_; }
  StringListNode* Last() const { return last_; }

 private:
  DWORD count_ = 0;
  StringListNode* first_ = nullptr;
  StringListNode* last_ = nullptr;
};

}  // namespace hivora
