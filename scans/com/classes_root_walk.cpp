#include "scans/com/classes_root_walk.h"

#include <cwchar>
#include <string>

#include <hvplatform/text.h>

#include "core/category_items.h"
#include "core/event_source.h"
#include "core/resource_module.h"
#include "problems/registry_problem.h"

namespace hivora {
namespace {
constexpr int kResourceTextChars = 640;
constexpr DWORD kProblemLevel = 3;
}  // namespace

bool OwnedKey::OpenForRead(HKEY parent, const wchar_t* path) {
  Close();
  if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key_) == ERROR_SUCCESS) return true;
  key_ = nullptr;
  return false;
}

void OwnedKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

bool EnumerateSubkeyName(HKEY key, DWORD index, wchar_t* name) {
  DWORD size = kPathChars;
  FILETIME lastWrite;
  return RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, &lastWrite) == ERROR_SUCCESS;
}

DWORD CountSubkeys(HKEY key, const ScanContext& context, bool extensionKeysOnly) {
  wchar_t name[kPathChars];
  DWORD counted = 0;
  for (DWORD index = 0; EnumerateSubkeyName(key, index, name); ++index) {
    if (context.Aborted()) break;
    if (!extensionKeysOnly || IsExtensionKeyName(name)) ++counted;
  }
  return counted;
}

void SendStatusWithName(EventSource& events, UINT id, const wchar_t* name) {
  wchar_t text[kResourceTextChars] = {};
  int length = LoadResourceText(id, text, kResourceTextChars);
  if (length < 0) length = 0;
  size_t nameLength = std::wcslen(name);
  BSTR line = SysAllocStringLen(nullptr, static_cast<UINT>(size_t(length) + nameLength));
  if (line == nullptr) return;
  std::wmemcpy(line, text, size_t(length));
  std::wmemcpy(line + length, name, nameLength);
  line[size_t(length) + nameLength] = 0;
  events.FireStatusText(line);
  SysFreeString(line);
}

bool ReadDefaultOfSubkey(HKEY parent, const wchar_t* subkey, wchar_t* value, bool* keyOpened) {
  value[0] = 0;
  OwnedKey key;
  bool opened = key.OpenForRead(parent, subkey);
  if (keyOpened != nullptr) *keyOpened = opened;
  if (!opened) return false;
  if (ReadValueText(key.Get(), L"", value)) return true;
  value[0] = 0;
  return false;
}

bool HasPlaceholderFirst(const wchar_t* text) {
  const wchar_t* percent = std::wcschr(text, L'%');
  return percent != nullptr && percent[1] >= L'0' && percent[1] <= L'9';
}

bool JoinKeyPath(wchar_t* path, std::initializer_list<const wchar_t*> parts) {
  size_t at = 0;
  bool first = true;
  for (const wchar_t* part : parts) {
    size_t length = std::wcslen(part);
    size_t needed = at + (first ? 0 : 1) + length;
    if (needed >= kPathChars) {
      path[0] = 0;
      return false;
    }
    if (!first) path[at++] = L'\\';
    std::wmemcpy(path + at, part, length);
    at += length;
    first = false;
  }
  path[at] = 0;
  return true;
}

namespace {

// A new problem of `kind` with `texts`, and with `description` when descriptionId is 0; null
// when memory runs out.
RegistryProblem* NewProblem(const ProblemKind& kind, const ProblemTextSet& texts, UINT descriptionId,
                            std::initializer_list<const wchar_t*> inserts) {
  RegistryProblem* problem = CreateProblem(kind.rootKey, kind.valueFlag, kind.type, kind.category, kind.subKind,
                                           CategoryItem(kind.categoryItem), kProblemLevel);
  if (problem == nullptr) return nullptr;
  if (!SetProblemTextsAndDescription(problem, texts, descriptionId, inserts)) {
    problem->Release();
    return nullptr;
  }
  return problem;
}

}  // namespace

RegistryProblem* MakeProblem(const ProblemKind& kind, const ProblemTexts& texts,
                             std::initializer_list<const wchar_t*> inserts) {
  return NewProblem(kind, TextSetOf(texts), kind.descriptionId, inserts);
}

RegistryProblem* MakeProblemWithFormat(const ProblemKind& kind, const ProblemTexts& texts, const wchar_t* argument) {
  wchar_t format[kResourceTextChars] = {};
  std::wstring description;
  bool formatted = false;
  // The format comes from the installed resource file: one that would read more than the one
  // string argument is not used.
  if (LoadResourceText(kind.descriptionId, format, kResourceTextChars) > 0 && hv::TakesOneStringAtMost(format)) {
    try {
      description = hv::FormatToString(format, argument);
      formatted = true;
    } catch (...) {
      formatted = false;
    }
  }
  ProblemTextSet withDescription = TextSetOf(texts);
  withDescription.description = formatted ? description.c_str() : nullptr;
  return NewProblem(kind, withDescription, 0, {});
}

}  // namespace hivora
