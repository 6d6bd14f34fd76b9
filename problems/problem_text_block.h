// The texts a problem is made with, in one allocation: each distinct text once, the record's
// texts pointing into it, and the description kept as its resource text id and inserts until
// it is read. A block may also point at texts of one other block (the key path that every
// problem of one key repeats), on which it then holds a reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include <hvplatform/win32.h>

namespace hivora {

class ResourceModuleHold;

// The texts given to a new problem, in the order of SetProblemTexts; null leaves one absent.
struct ProblemTextSet {
  const wchar_t* fileName = nullptr;
  const wchar_t* arguments = nullptr;
  const wchar_t* keyPath = nullptr;
  const wchar_t* description = nullptr;
  const wchar_t* valueName = nullptr;
  const wchar_t* data = nullptr;
  const wchar_t* target = nullptr;
};

// Where each of the seven texts of a ProblemTextSet is in a block; null when absent.
struct ProblemTextPlaces {
  const wchar_t* texts[7] = {};
};

class ProblemTextBlock {
 public:
  static constexpr size_t kMaxInserts = 10;

  // A block holding every text of `texts` and `inserts` (equal texts once), with a reference
  // count of 1. With `descriptionId` non-zero and `module` given (the block then owns that
  // hold), the description is text `descriptionId` of the module formatted with the inserts
  // when it is read; texts.description is then not used. `donor`, when given, is a block
  // whose key path may equal texts.keyPath: the new block then points at it instead of copying
  // it, and holds a reference on the block that has its characters.
  // Null when memory runs out (the hold is then released).
  static ProblemTextBlock* Make(const ProblemTextSet& texts, UINT descriptionId, ResourceModuleHold* module,
                                std::initializer_list<const wchar_t*> inserts, ProblemTextBlock* donor,
                                ProblemTextPlaces& places);

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // The key path the block was made with, for a later block to share; null when absent.
  const wchar_t* KeyPath() const { return keyPath_; }
  // True when the description waits to be formatted.
  bool DefersDescription() const { return module_ != nullptr; }
  // The description formatted now as FormatDescription does: a text to free with LocalFree,
  // or null when the block defers none or it cannot be formatted.
  wchar_t* FormatDeferredDescription() const;

  ProblemTextBlock(const ProblemTextBlock&) = delete;
  ProblemTextBlock& operator=(const ProblemTextBlock&) = delete;

 private:
  ProblemTextBlock() = default;
  ~ProblemTextBlock();
  // Behind the fields: the insert pointers (insertCount_ of them), then the characters.
  const wchar_t** Inserts();
  const wchar_t* const* Inserts() const;

  // The block whose characters hold this block's key path: itself, or the donor it borrowed
  // the key path from. A later block borrows from that one, so that no chain of blocks forms
  // (its release would go as deep as the chain is long).
  ProblemTextBlock* KeyPathOwner() { return keyPathBorrowed_ ? donor_ : this; }

  std::atomic<uint32_t> refs_{1};
  uint16_t insertCount_ = 0;
  bool keyPathBorrowed_ = false;
  UINT descriptionId_ = 0;
  uint32_t keyPathLength_ = 0;
  ResourceModuleHold* module_ = nullptr;
  ProblemTextBlock* donor_ = nullptr;  // one reference held
  const wchar_t* keyPath_ = nullptr;
};

}  // namespace hivora
