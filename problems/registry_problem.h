// The RegistryProblem: one record per broken registry key or value, filled by the scanner
// that found it, and at the same time the component object the host reads (IVexRSProblem,
// IVexRSItem, IVexRSFileInfo, IVexRSRegInfo) and takes the solutions from.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include <hivora/hivora.h>

#include "core/object_base.h"
#include "core/string_list.h"
#include "problems/candidate_list.h"
#include "problems/problem_list.h"
#include "problems/problem_text_block.h"

namespace hivora {

// Bits of the type field: the kinds of fix a problem admits.
inline constexpr DWORD kFixNavigation = 0x1;
inline constexpr DWORD kFixRepair = 0x2;
inline constexpr DWORD kFixRepairAlternate = 0x4;
inline constexpr DWORD kFixDeletion = 0x8;
// Every kind of fix: what the system-area problems admit.
inline constexpr DWORD kFixAll = kFixNavigation | kFixRepair | kFixRepairAlternate | kFixDeletion;

// The valueFlag field: whether the problem is the value or the whole key.
inline constexpr DWORD kProblemIsKey = 0;
inline constexpr DWORD kProblemIsValue = 1;

// The three root keys a problem can sit under, as the record keeps them.
inline constexpr DWORD kRootClasses = 0x80000000;
inline constexpr DWORD kRootCurrentUser = 0x80000001;
inline constexpr DWORD kRootLocalMachine = 0x80000002;

// Sub-kinds of category 0; every other check uses kSubKindOther.
inline constexpr DWORD kSubKindClassServer = 0;
inline constexpr DWORD kSubKindProgIdClass = 1;
inline constexpr DWORD kSubKindProgIdIcon = 2;
inline constexpr DWORD kSubKindShellCommand = 3;
inline constexpr DWORD kSubKindExtension = 4;
inline constexpr DWORD kSubKindOther = 5;

inline constexpr DWORD kCategoryNone = 12;

// A wide text of the record. Absent (null) and empty are distinct. A text either has an
// allocation of its own or refers to one the record keeps (its text block).
class OwnedText {
 public:
  OwnedText() = default;
  ~OwnedText();
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;

  // Replaces the text with a copy of `text` (null makes it absent); false when the copy
  // cannot be made, the old text then kept.
  bool Set(const wchar_t* text);
  // Replaces the text with `text` itself, which someone else keeps alive for as long as this
  // refers to it.
  void Refer(const wchar_t* text);
  // Null when absent.
  const wchar_t* Get() const { return reinterpret_cast<const wchar_t*>(bits_ & ~kOwnCopy); }
  // The text, or an empty text when absent.
  const wchar_t* GetOrEmpty() const {
    const wchar_t* text = Get();
    return text ? text : L"";
  }
  bool IsAbsent() const { return bits_ == 0; }

 private:
  // Texts are at least two-byte aligned, so the lowest bit of the address says whether the
  // text is this one's own copy.
  static constexpr uintptr_t kOwnCopy = 1;
  static_assert(alignof(wchar_t) >= 2);
  void Forget();
  uintptr_t bits_ = 0;
};

// The description of a problem: a text, or a resource text with its inserts that is formatted
// only when it is read (ProblemTextBlock). Reading it through Get keeps the formatted text;
// FormatDeferred hands out a new one without keeping it, as a host's read does.
class ProblemDescription {
 public:
  ProblemDescription() = default;
  ~ProblemDescription();
  ProblemDescription(const ProblemDescription&) = delete;
  ProblemDescription& operator=(const ProblemDescription&) = delete;

  // Replaces the description with a copy of `text` (null makes it absent); false when the
  // copy cannot be made, the old description then kept.
  bool Set(const wchar_t* text);
  // Replaces the description with `text` itself, which someone else keeps alive.
  void Refer(const wchar_t* text);
  // The description is to be formatted from `block` (which outlives this) when read.
  void Defer(const ProblemTextBlock* block);
  // Null when absent, or when a deferred description cannot be formatted.
  const wchar_t* Get() const;
  const wchar_t* GetOrEmpty() const {
    const wchar_t* text = Get();
    return text ? text : L"";
  }
  bool IsAbsent() const { return Get() == nullptr; }
  // The text as it is kept, without formatting a deferred one; null when there is none yet.
  const wchar_t* Peek() const;
  // A deferred description formatted now, without keeping it: a text to free with LocalFree,
  // or null when nothing is deferred or it cannot be formatted.
  wchar_t* FormatDeferred() const;

 private:
  static constexpr uintptr_t kOwnCopy = 1;  // as in OwnedText
  void Forget();

  mutable std::atomic<uintptr_t> bits_{0};
  const ProblemTextBlock* deferred_ = nullptr;
};

class RegistryProblem;
// Problems are made by the hundred thousand and seldom asked for events or properties.
template <>
struct FrameOf<RegistryProblem> {
  using Type = OnDemandFrame;
};

class RegistryProblem final
    : public ComObject<RegistryProblem, IVexRSProblem, IVexRSItem, IVexRSFileInfo, IVexRSRegInfo> {
 public:
  // A record with the initial values and a reference count of 0; null when memory runs out.
  static RegistryProblem* New();
  static std::span<const InterfaceEntry> InterfaceTable();

  // ---- IVexRSProblem ----
  HRESULT STDMETHODCALLTYPE Reserved3(DWORD a, DWORD b) override;
  HRESULT STDMETHODCALLTYPE EnumSolutions(DWORD reserved, IEnumUnknown** solutions) override;
  HRESULT STDMETHODCALLTYPE Reserved5(void** out) override;
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) override;
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) override;
  HRESULT STDMETHODCALLTYPE get_Status(DWORD* value) override;
  HRESULT STDMETHODCALLTYPE put_Status(DWORD value) override;
  HRESULT STDMETHODCALLTYPE get_Level(DWORD* value) override;
  HRESULT STDMETHODCALLTYPE put_Level(DWORD value) override;
  HRESULT STDMETHODCALLTYPE get_CategoryItem(IUnknown** item) override;
  HRESULT STDMETHODCALLTYPE put_CategoryItem(IUnknown* item) override;
  HRESULT STDMETHODCALLTYPE AddSolution(IUnknown* solution) override;

  // ---- IVexRSItem ----
  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD* value) override;

  // ---- IVexRSFileInfo ----
  HRESULT STDMETHODCALLTYPE get_File(BSTR* file) override;
  HRESULT STDMETHODCALLTYPE Reserved4(DWORD a) override;

  // ---- IVexRSRegInfo ----
  HRESULT STDMETHODCALLTYPE get_Key(BSTR* key) override;
  HRESULT STDMETHODCALLTYPE get_ValueName(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE Reserved5(DWORD a, DWORD b, DWORD c) override;

  // The solutions the host attached, in the order of their adding (one reference each).
  const std::vector<IUnknown*>& AddedSolutions() const;
  // The category item, without a reference; null when there is none.
  IUnknown* CategoryItem() const { return categoryItem_; }

  // ---- the record ----
  DWORD status = 1;
  DWORD level = 3;
  CandidateList candidates;  // full paths where a file of the file name was found; newest in front
  DWORD candidatesFound = 0;  // 1 once the first candidate is added
  DWORD candidateCount = 0;
  DWORD rootKey = 0;
  DWORD valueFlag = 0;  // 1: the value named by valueName; 0: the whole key at keyPath
  DWORD type = kFixNavigation;
  DWORD category = kCategoryNone;
  DWORD subKind = kSubKindOther;
  OwnedText fileName;     // Text 1: bare name of the missing file
  OwnedText arguments;    // Text 2: what followed the file in a command line
  OwnedText keyPath;      // Text 3: relative to the root key
  ProblemDescription description;  // Text 4
  OwnedText valueName;    // Text 5: empty for the default value
  OwnedText data;         // Text 6
  OwnedText target;       // Text 7: the path or name the problem is about
  RegistryProblem* next = nullptr;
  ProblemList dependents;  // problems that follow from this one; one reference each

 private:
  RegistryProblem() = default;
  ~RegistryProblem() override;
  friend class ComObject<RegistryProblem, IVexRSProblem, IVexRSItem, IVexRSFileInfo, IVexRSRegInfo>;

  friend bool SetProblemTextsAndDescription(RegistryProblem* problem, const ProblemTextSet& texts, UINT descriptionId,
                                           std::initializer_list<const wchar_t*> inserts,
                                           const RegistryProblem* neighbour);

  IUnknown* categoryItem_ = nullptr;
  std::unique_ptr<std::vector<IUnknown*>> addedSolutions_;  // made with the first
  ProblemTextBlock* texts_ = nullptr;  // the texts the problem was made with
};

// A new problem holding one reference, with the creation arguments stored, or null when
// memory runs out.
RegistryProblem* CreateProblem(DWORD rootKey, DWORD valueFlag, DWORD type, DWORD category, DWORD subKind,
                               IUnknown* categoryItem, DWORD level);

// Replaces each text that is given (non-null); a null argument leaves that text as it was.
void SetProblemTexts(RegistryProblem* problem, const wchar_t* fileName, const wchar_t* arguments,
                     const wchar_t* keyPath, const wchar_t* description, const wchar_t* valueName,
                     const wchar_t* data, const wchar_t* target);

// Gives a problem fresh from CreateProblem all its texts at once, in one allocation: equal
// texts are kept once, and the key path is shared with `neighbour` (the problem made before,
// when given) when it is the same. With `descriptionId` non-zero the description is that text
// of the loaded resource module with FormatMessage inserts %1 to %10 (`inserts`; a null one
// reads as empty), as FormatDescription makes it, formatted when it is first read;
// texts.description is then not used. False when memory runs out (the texts are then left as
// they were). A problem that already has texts gets copies of those given, and its description
// formatted at once.
bool SetProblemTextsAndDescription(RegistryProblem* problem, const ProblemTextSet& texts, UINT descriptionId,
                                   std::initializer_list<const wchar_t*> inserts,
                                   const RegistryProblem* neighbour = nullptr);

// Loads text `textId` of `module` into 256 characters and formats it with FormatMessage
// inserts %1 to %10 (a null insert counts as an empty text). Returns a text the caller frees
// with LocalFree, or null when the text is missing or cannot be formatted.
wchar_t* FormatDescription(HMODULE module, UINT textId, const wchar_t* insert1 = nullptr,
                           const wchar_t* insert2 = nullptr, const wchar_t* insert3 = nullptr,
                           const wchar_t* insert4 = nullptr, const wchar_t* insert5 = nullptr,
                           const wchar_t* insert6 = nullptr, const wchar_t* insert7 = nullptr,
                           const wchar_t* insert8 = nullptr, const wchar_t* insert9 = nullptr,
                           const wchar_t* insert10 = nullptr);

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE"; null for any other root.
const wchar_t* RootKeyName(DWORD rootKey);
// Writes the name of the problem's root key into `buffer` (room for `count` characters).
// For any other root value, or a buffer too small, the buffer is left untouched and false
// is returned.
bool GetRootKeyName(const RegistryProblem* problem, wchar_t* buffer, size_t count);
// The predefined handle of a root key as the record keeps it.
HKEY RootKeyHandle(DWORD rootKey);

// Guards the candidate fields of every problem (list, found flag, count): the file-system
// search adds candidates while a host may be enumerating solutions on another thread.
std::recursive_mutex& CandidateLock();

// For every problem of `list` (not its dependents) whose file name equals `fileName`, letters
// A to Z compared without regard to case: puts a copy of `fullPath` in front of its
// candidates, counts it and marks candidates as found.
void AddCandidate(ProblemList& list, const wchar_t* fileName, const wchar_t* fullPath);

}  // namespace hivora
