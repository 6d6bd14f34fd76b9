/*
 * Packs a problem's texts into one allocation: the block itself, an array of insert pointers, then
 * the characters, with equal texts stored once. Make measures the distinct texts, allocates,
 * copies, and only then turns the recorded indexes into pointers. A key path held by the donor is
 * borrowed instead of copied, and a reference keeps the donor alive. A deferred description is
 * formatted on request from the stored inserts and module.
 */
#include "problems/problem_text_block.h"

#include <cwchar>
#include <new>

#include "core/resource_module.h"
#include "problems/registry_problem.h"

namespace hivora {

namespace {

constexpr size_t kGivenTexts = 7;
// Room for the worst case, every text different, so Add needs no bounds check.
constexpr size_t kMostTexts = kGivenTexts + ProblemTextBlock::kMaxInserts;
constexpr int kAbsent = -1;
constexpr int kDonorKeyPath = -2;

// The distinct texts of a new block, each with its length and, once copied, its place.
struct DistinctTexts {
  const wchar_t* text[kMostTexts];
  size_t length[kMostTexts];
  const wchar_t* place[kMostTexts];
  size_t count = 0;
  size_t chars = 0;  // with a terminator each

  const wchar_t* donorKeyPath = nullptr;
  size_t donorLength = 0;

  // Where `text` goes: kAbsent, kDonorKeyPath, or the index of an equal text (added if new).
  int Add(const wchar_t* text) {
    if (!text) return kAbsent;
    size_t n = std::wcslen(text);
    if (donorKeyPath && n == donorLength && std::wmemcmp(text, donorKeyPath, n) == 0) return kDonorKeyPath;
    for (size_t i = 0; i < count; ++i) {
      // The pointer and the length are compared first, so characters are read only for texts of
      // equal length.
      if (this->text[i] == text || (length[i] == n && std::wmemcmp(this->text[i], text, n) == 0)) {
        return static_cast<int>(i);
      }
    }
    this->text[count] = text;
    length[count] = n;
    chars += n + 1;
    return static_cast<int>(count++);
  }

  const wchar_t* PlaceOf(int index) const {
    // A missing text stays null, distinct from an empty one, which takes up a terminator in the
    // block.
    if (index == kAbsent) return nullptr;
    if (index == kDonorKeyPath) return donorKeyPath;
    return place[index];
  }
};

}  // namespace

ProblemTextBlock* ProblemTextBlock::Make(const ProblemTextSet& texts, UINT descriptionId, ResourceModuleHold* module,
                                         std::initializer_list<const wchar_t*> inserts, ProblemTextBlock* donor,
                                         ProblemTextPlaces& places) {
  const bool defer = descriptionId != 0 && module != nullptr;
  // Make takes over the module hold on every path: released here or when the allocation fails,
  // otherwise kept by the block until its destructor.
  if (!defer && module) {
    ReleaseResourceModule(module);
    module = nullptr;
  }
  DistinctTexts distinct;
  // The reference taken below is on the block returned here, whose key path is compared, even if
  // it is not the donor passed in.
  if (donor) donor = donor->KeyPathOwner();
  if (donor && donor->keyPath_) {
    distinct.donorKeyPath = donor->keyPath_;
    distinct.donorLength = donor->keyPathLength_;
  }
  // The order is fixed: places.texts follows it, and index 2 is read below as the key path.
  const wchar_t* given[kGivenTexts] = {texts.fileName,  texts.arguments, texts.keyPath, descriptionId != 0 ? nullptr : texts.description,
                                       texts.valueName, texts.data,      texts.target};
  int givenAt[kGivenTexts];
  for (size_t i = 0; i < kGivenTexts; ++i) givenAt[i] = distinct.Add(given[i]);
  int insertAt[kMaxInserts];
  size_t insertCount = 0;
  if (defer) {
    for (const wchar_t* insert : inserts) {
      if (insertCount == kMaxInserts) break;
      insertAt[insertCount++] = distinct.Add(insert);
    }
  }

  // For two deferred inserts "AB" and "C" and no other text, chars is 3 + 2 = 5, so a 64-bit build
  // adds 16 bytes of pointers and 10 of characters to the block.
  size_t bytes = sizeof(ProblemTextBlock) + insertCount * sizeof(const wchar_t*) + distinct.chars * sizeof(wchar_t);
  void* memory = ::operator new(bytes, std::nothrow);
  if (!memory) {
    ReleaseResourceModule(module);
    return nullptr;
  }
  ProblemTextBlock* block = new (memory) ProblemTextBlock();
  block->insertCount_ = static_cast<uint16_t>(insertCount);
  // The characters follow the pointers because they need the weaker alignment.
  wchar_t* chars = reinterpret_cast<wchar_t*>(block->Inserts() + insertCount);
  for (size_t i = 0; i < distinct.count; ++i) {
    std::wmemcpy(chars, distinct.text[i], distinct.length[i] + 1);
    distinct.place[i] = chars;
    chars += distinct.length[i] + 1;
  }
  bool usesDonor = false;
  for (size_t i = 0; i < kGivenTexts; ++i) {
    places.texts[i] = distinct.PlaceOf(givenAt[i]);
    usesDonor = usesDonor || givenAt[i] == kDonorKeyPath;
  }
  for (size_t i = 0; i < insertCount; ++i) {
    block->Inserts()[i] = distinct.PlaceOf(insertAt[i]);
    usesDonor = usesDonor || insertAt[i] == kDonorKeyPath;
  }
  if (usesDonor) {
    // One reference is enough, however many texts borrow the donor's key path.
    donor->AddRef();
    block->donor_ = donor;
  }
  block->keyPath_ = places.texts[2];
  block->keyPathBorrowed_ = givenAt[2] == kDonorKeyPath;
  block->keyPathLength_ = block->keyPath_ ? static_cast<uint32_t>(std::wcslen(block->keyPath_)) : 0;
  if (defer) {
    block->descriptionId_ = descriptionId;
    block->module_ = module;
  }
  return block;
}

ProblemTextBlock::~ProblemTextBlock() {
  ReleaseResourceModule(module_);
  if (donor_) donor_->Release();
}

void ProblemTextBlock::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  void* memory = this;
  // The memory is larger than the class and came from a plain operator new, so destruction and
  // freeing are separate steps.
  this->~ProblemTextBlock();
  ::operator delete(memory);
}

const wchar_t** ProblemTextBlock::Inserts() { return reinterpret_cast<const wchar_t**>(this + 1); }

const wchar_t* const* ProblemTextBlock::Inserts() const { return reinterpret_cast<const wchar_t* const*>(this + 1); }

wchar_t* ProblemTextBlock::FormatDeferredDescription() const {
  if (!module_) return nullptr;
  // Unused slots stay null, which FormatDescription turns into empty texts.
  const wchar_t* insert[kMaxInserts] = {};
  for (size_t i = 0; i < insertCount_; ++i) insert[i] = Inserts()[i];
  return ::hivora::FormatDescription(HeldResourceModule(module_), descriptionId_, insert[0], insert[1], insert[2],
                                     insert[3], insert[4], insert[5], insert[6], insert[7], insert[8], insert[9]);
}

}  // namespace hivora
