// The problem record: creation, texts, description, root-key names and candidates.
#include "problems/registry_problem.h"

#include "core/resource_module.h"
#include "problems/solution.h"

#include <cwchar>
#include <new>

namespace hivora {

namespace {

// A copy of `text` in *copy (null for null); false when memory runs out.
bool CopyText(const wchar_t* text, wchar_t** copy) {
  *copy = nullptr;
  // An absent text is a success with a null copy, so callers must tell it from a failed allocation
  // by the result, not by the pointer.
  if (!text) return true;
  size_t length = std::wcslen(text);
  *copy = new (std::nothrow) wchar_t[length + 1];
  if (!*copy) return false;
  // One more than the length takes the terminator along; an empty text thus gets an allocation of
  // one character and stays distinct from an absent one.
  std::wmemcpy(*copy, text, length + 1);
  return true;
}

}  // namespace

OwnedText::~OwnedText() { Forget(); }

void OwnedText::Forget() {
  // The mark must be masked off to get back the address that new[] returned: a copy at 0x5000 is
  // kept as 0x5001. An unmarked address is someone else's text and is only forgotten.
  if (bits_ & kOwnCopy) delete[] reinterpret_cast<wchar_t*>(bits_ & ~kOwnCopy);
  bits_ = 0;
}

bool OwnedText::Set(const wchar_t* text) {
  wchar_t* copy = nullptr;
  // Copied before the old text is dropped, so a failure changes nothing and `text` may even point
  // into the text being replaced.
  if (!CopyText(text, &copy)) return false;
  Forget();
  if (copy) bits_ = reinterpret_cast<uintptr_t>(copy) | kOwnCopy;
  return true;
}

void OwnedText::Refer(const wchar_t* text) {
  Forget();
  bits_ = reinterpret_cast<uintptr_t>(text);
}

ProblemDescription::~ProblemDescription() { Forget(); }

// Only the bits are atomic, for first reads that meet in Get; deferred_ is a plain pointer, so
// replacing the description must not overlap with a read of it.
void ProblemDescription::Forget() {
  uintptr_t bits = bits_.exchange(0, std::memory_order_acq_rel);
  if (bits & kOwnCopy) delete[] reinterpret_cast<wchar_t*>(bits & ~kOwnCopy);
  deferred_ = nullptr;
}

bool ProblemDescription::Set(const wchar_t* text) {
  wchar_t* copy = nullptr;
  if (!CopyText(text, &copy)) return false;
  Forget();
  if (copy) bits_.store(reinterpret_cast<uintptr_t>(copy) | kOwnCopy, std::memory_order_release);
  return true;
}

void ProblemDescription::Refer(const wchar_t* text) {
  Forget();
  bits_.store(reinterpret_cast<uintptr_t>(text), std::memory_order_release);
}

// The bits stay 0 after this, which is how Get knows that the text has still to be formatted.
void ProblemDescription::Defer(const ProblemTextBlock* block) {
  Forget();
  deferred_ = block;
}

const wchar_t* ProblemDescription::Peek() const {
  return reinterpret_cast<const wchar_t*>(bits_.load(std::memory_order_acquire) & ~kOwnCopy);
}

// The pointer returned belongs to the description and holds until the next Set, Refer or Defer, or
// until the record goes.
const wchar_t* ProblemDescription::Get() const {
  if (const wchar_t* text = Peek()) return text;
  if (!deferred_) return nullptr;
  // Formatted on the first read and kept; two first reads at once keep one of the two.
  wchar_t* formatted = deferred_->FormatDeferredDescription();
  wchar_t* copy = nullptr;
  bool copied = CopyText(formatted, &copy);
  if (formatted) LocalFree(formatted);
  // Nothing is stored on this path, so a later read tries the formatting again.
  if (!copied || !copy) return nullptr;
  uintptr_t expected = 0;
  // Only the reader that still finds 0 stores its copy. For the other, the failed exchange puts
  // the stored bits into `expected`; it deletes its own copy and returns the kept one, so both
  // hand out the same pointer.
  if (!bits_.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(copy) | kOwnCopy,
                                     std::memory_order_acq_rel)) {
    delete[] copy;
    return reinterpret_cast<const wchar_t*>(expected & ~kOwnCopy);
  }
  return copy;
}

wchar_t* ProblemDescription::FormatDeferred() const {
  return deferred_ ? deferred_->FormatDeferredDescription() : nullptr;
}

RegistryProblem* RegistryProblem::New() { return new (std::nothrow) RegistryProblem(); }

RegistryProblem::~RegistryProblem() {
  // Dependents belong to this problem alone, whether or not roots are alive.
  dependents.Clear();
  // A host may keep a solution longer than the problem, so one that names this problem is detached
  // first. This has to precede Release, which may destroy the solution.
  for (IUnknown* solution : AddedSolutions()) {
    CoVexRSSolution* own = CoVexRSSolution::FromUnknown(solution);
    if (own && own->Problem() == this) own->DetachProblem();
    solution->Release();
  }
  addedSolutions_.reset();
  if (categoryItem_) categoryItem_->Release();
  categoryItem_ = nullptr;
  // The texts refer into the block; none of them is read again.
  if (texts_) texts_->Release();
  // The text members are destroyed after this body, when the block may be gone. For a text that
  // refers into it they test only the mark in the stored address and never touch the characters.
  texts_ = nullptr;
}

const std::vector<IUnknown*>& RegistryProblem::AddedSolutions() const {
  static const std::vector<IUnknown*> none;
  return addedSolutions_ ? *addedSolutions_ : none;
}

RegistryProblem* CreateProblem(DWORD rootKey, DWORD valueFlag, DWORD type, DWORD category, DWORD subKind,
                               IUnknown* categoryItem, DWORD level) {
  RegistryProblem* problem = RegistryProblem::New();
  if (!problem) return nullptr;
  // New starts the count at 0; this reference is the one handed to the caller.
  problem->AddRef();
  problem->rootKey = rootKey;
  problem->valueFlag = valueFlag;
  problem->type = type;
  problem->category = category;
  problem->subKind = subKind;
  problem->put_CategoryItem(categoryItem);
  problem->put_Level(level);
  return problem;
}

void SetProblemTexts(RegistryProblem* problem, const wchar_t* fileName, const wchar_t* arguments,
                     const wchar_t* keyPath, const wchar_t* description, const wchar_t* valueName,
                     const wchar_t* data, const wchar_t* target) {
  if (!problem) return;
  if (fileName) problem->fileName.Set(fileName);
  if (arguments) problem->arguments.Set(arguments);
  if (keyPath) problem->keyPath.Set(keyPath);
  if (description) problem->description.Set(description);
  if (valueName) problem->valueName.Set(valueName);
  if (data) problem->data.Set(data);
  if (target) problem->target.Set(target);
}

bool SetProblemTextsAndDescription(RegistryProblem* problem, const ProblemTextSet& texts, UINT descriptionId,
                                   std::initializer_list<const wchar_t*> inserts, const RegistryProblem* neighbour) {
  if (!problem) return false;
  if (problem->texts_) {
    // Texts already refer into a block: the new ones become copies of their own.
    wchar_t* description = nullptr;
    if (descriptionId != 0) {
      // Places without an insert stay null and read as empty; inserts beyond the tenth are
      // dropped.
      const wchar_t* insert[ProblemTextBlock::kMaxInserts] = {};
      size_t n = 0;
      for (const wchar_t* text : inserts) {
        if (n == ProblemTextBlock::kMaxInserts) break;
        insert[n++] = text;
      }
      description = FormatDescription(ResourceModuleHandle(), descriptionId, insert[0], insert[1], insert[2],
                                      insert[3], insert[4], insert[5], insert[6], insert[7], insert[8], insert[9]);
    }
    SetProblemTexts(problem, texts.fileName, texts.arguments, texts.keyPath,
                    descriptionId != 0 ? description : texts.description, texts.valueName, texts.data, texts.target);
    if (description) LocalFree(description);
    return true;
  }
  ResourceModuleHold* module = descriptionId != 0 ? HoldResourceModule() : nullptr;
  ProblemTextPlaces places;
  ProblemTextBlock* block = ProblemTextBlock::Make(texts, descriptionId, module, inserts,
                                                   neighbour ? neighbour->texts_ : nullptr, places);
  // The module hold was handed to Make, which releases it on failure, so there is nothing to undo
  // here.
  if (!block) return false;
  problem->texts_ = block;
  // In the order of ProblemTextPlaces. Place 3 is null because the description has a type of its
  // own and is set after the loop.
  OwnedText* fields[7] = {&problem->fileName, &problem->arguments, &problem->keyPath, nullptr,
                          &problem->valueName, &problem->data, &problem->target};
  for (size_t i = 0; i < 7; ++i) {
    if (fields[i] && places.texts[i]) fields[i]->Refer(places.texts[i]);
  }
  // When an id was given but no module could be held, neither branch applies: the description
  // stays absent rather than falling back on texts.description.
  if (block->DefersDescription()) {
    problem->description.Defer(block);
  } else if (descriptionId == 0 && places.texts[3]) {
    problem->description.Refer(places.texts[3]);
  }
  return true;
}

const wchar_t* RootKeyName(DWORD rootKey) {
  switch (rootKey) {
    case kRootClasses:
      return L"HKEY_CLASSES_ROOT";
    case kRootCurrentUser:
      return L"HKEY_CURRENT_USER";
    case kRootLocalMachine:
      return L"HKEY_LOCAL_MACHINE";
    default:
      return nullptr;
  }
}

bool GetRootKeyName(const RegistryProblem* problem, wchar_t* buffer, size_t count) {
  if (!problem || !buffer) return false;
  const wchar_t* name = RootKeyName(problem->rootKey);
  if (!name) return false;
  size_t length = std::wcslen(name);
  // The terminator needs room too: "HKEY_LOCAL_MACHINE" has 18 characters, so a count of 18 is
  // refused and 19 is enough.
  if (length >= count) return false;
  std::wmemcpy(buffer, name, length + 1);
  return true;
}

// On 64-bit Windows 0x80000002 must become 0xFFFFFFFF80000002; widened without its sign it would
// not equal the predefined handle.
HKEY RootKeyHandle(DWORD rootKey) {
  // Predefined handles are the sign-extended 32-bit numbers, as the SDK defines them.
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(rootKey))));
}

std::recursive_mutex& CandidateLock() {
  static std::recursive_mutex lock;
  return lock;
}

void AddCandidate(ProblemList& list, const wchar_t* fileName, const wchar_t* fullPath) {
  if (!fileName || !fullPath) return;
  std::lock_guard<std::recursive_mutex> guard(CandidateLock());
  DWORD walked = 0;
  // Bounded by the list's count as well as by the null link. The walk goes on after a match, since
  // several problems can lack the same file and each keeps its own copy of the path.
  for (RegistryProblem* problem = list.Head(); problem && walked < list.Count();
       problem = problem->next, ++walked) {
    const wchar_t* name = problem->fileName.Get();
    if (!name || !hv::EqualsNoCaseAZ(name, fileName)) continue;
    // Memory running out loses this candidate only; the count stays that of the list.
    if (!problem->candidates.Add(fullPath)) continue;
    ++problem->candidateCount;
    problem->candidatesFound = 1;
  }
}

}  // namespace hivora
