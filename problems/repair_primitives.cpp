/*
 * Deletes registry trees and rewrites path text, with cleanups built on the same deletion.
 * DeleteKeyTree is the gate for whole trees: it measures the paths, lets the journal record the
 * tree, then deletes from the leaves up, and a refusal at either of the first two steps leaves the
 * registry untouched. The cleanups open a key, test whether it is empty, close it and pass its
 * path to that gate. The text functions touch no registry and write to the caller's string.
 */
#include "problems/repair_primitives.h"

#include <cwchar>
#include <vector>

#include <hvplatform/text.h>

#include "core/own_strings.h"
#include "core/owned_handles.h"
#include "core/path_text.h"
#include "problems/registry_problem.h"
#include "problems/undo_journal.h"

namespace hivora {

namespace {

constexpr DWORD kSubkeyNameChars = 512;
constexpr UINT kFirstRegistrationSubkey = 1500;
constexpr UINT kLastRegistrationSubkey = 1515;
constexpr DWORD kAppIdBytes = 1280;

// An empty path stands for the root, so the child then gets no leading backslash: "" and "Foo"
// give "Foo", "A" and "Foo" give "A\Foo".
std::wstring ChildPath(const std::wstring& path, const wchar_t* name) {
  return path.empty() ? std::wstring(name) : path + L"\\" + name;
}

// Whether every key path of the tree fits kMaxKeyPathChars, so that no path is cut into one
// naming another key. A tree that cannot be read is left to the deletion to fail on.
bool TreeFitsBuffers(HKEY root, const std::wstring& path) {
  // A path of 505 characters with a child of 6 makes 505 + 1 + 6 = 512, one too many.
  if (path.size() > kMaxKeyPathChars) return false;
  OwnedKey key;
  if (OpenKey(key, root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return true;
  wchar_t name[kSubkeyNameChars];
  for (DWORD index = 0;; ++index) {
    // RegEnumKeyExW overwrites the size with the length of the name found, so the capacity is set
    // again before each call.
    DWORD size = kSubkeyNameChars;
    if (RegEnumKeyExW(key.Get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!TreeFitsBuffers(root, ChildPath(path, name))) return false;
  }
  return true;
}

int DeleteTree(HKEY root, const std::wstring& path) {
  OwnedKey key;
  if (OpenKey(key, root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return 0;
  int result = 1;
  wchar_t name[kSubkeyNameChars];
  wchar_t keyClass[kSubkeyNameChars];
  for (;;) {
    DWORD nameSize = kSubkeyNameChars;
    DWORD classSize = kSubkeyNameChars;
    // Index 0 every time: each pass removes the subkey it found.
    if (RegEnumKeyExW(key.Get(), 0, name, &nameSize, nullptr, keyClass, &classSize, nullptr) != ERROR_SUCCESS) break;
    // A child that could not be deleted would still be found at index 0, so going on would loop
    // without end.
    if (DeleteTree(root, ChildPath(path, name)) == 0) {
      result = 0;
      break;
    }
  }
  // Windows removes a deleted key only once its last handle is closed, so this one goes before the
  // deletion.
  key.Reset();
  if (path.empty()) return result;  // the root itself is never deleted
  if (result == 0) return 0;
  return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS ? 1 : 0;
}

// The entry is a slice of a longer list, so its length is passed in. "C:\Tools\" against
// "c:\tools" is cut from 9 to 8 characters and matches.
bool EqualsDirectory(const wchar_t* entry, size_t length, const wchar_t* directory) {
  size_t directoryLength = std::wcslen(directory);
  if (length > 0 && entry[length - 1] == L'\\') --length;
  if (directoryLength > 0 && directory[directoryLength - 1] == L'\\') --directoryLength;
  return length == directoryLength && hv::EqualsNoCaseAZ(entry, directory, length);
}

}  // namespace

bool IsUsableKeyPath(const wchar_t* path) {
  return path && *path && std::wcslen(path) <= kMaxKeyPathChars;
}

int DeleteKeyTree(HKEY root, const wchar_t* path, FixJournal* journal) {
  // Null counts as empty and so means every subkey of the root; a caller whose path may be empty
  // has to check it first, as DeleteDependents does.
  std::wstring start = path ? path : L"";
  // Measured before the journal is called, so a tree refused for its length is never recorded.
  if (!TreeFitsBuffers(root, start)) return 0;
  if (journal && !journal->BeforeTreeChange(root, start.c_str())) return 0;
  return DeleteTree(root, start);
}

bool ReplaceText(const wchar_t* source, const wchar_t* find, const wchar_t* replace, std::wstring* out) {
  if (!out) return false;
  out->clear();
  if (!source || !find || !replace || !*source || !*find || !*replace) return false;
  if (hv::EqualsNoCaseAZ(find, replace)) {
    *out = source;
    return true;
  }
  size_t findLength = std::wcslen(find);
  const wchar_t* rest = source;
  // The search goes on behind the hit in the source, so inserted text is not searched again: "a"
  // replaced by "aa" turns "ba" into "baa" and ends.
  for (const wchar_t* hit = std::wcsstr(rest, find); hit; hit = std::wcsstr(rest, find)) {
    out->append(rest, hit);
    out->append(replace);
    rest = hit + findLength;
  }
  // Without a hit this copies the whole source, so true does not tell that anything was replaced.
  out->append(rest);
  return true;
}

bool ReplaceListEntries(const wchar_t* list, const wchar_t* oldDirectory, const wchar_t* newDirectory,
                        std::wstring* out) {
  // Unlike in ReplaceText, out must not be null. After false it is empty for unusable arguments,
  // but a full copy of the list when no entry matched.
  out->clear();
  if (!list || !oldDirectory || !newDirectory || !*oldDirectory) return false;
  bool replaced = false;
  const wchar_t* entry = list;
  for (;;) {
    const wchar_t* end = std::wcschr(entry, L';');
    size_t length = end ? static_cast<size_t>(end - entry) : std::wcslen(entry);
    // The length test keeps an empty entry from matching an old directory of a lone backslash,
    // which is trimmed to nothing.
    if (length > 0 && EqualsDirectory(entry, length, oldDirectory)) {
      out->append(newDirectory);
      replaced = true;
    } else {
      out->append(entry, length);
    }
    if (!end) break;
    // Separators are copied one for one, so empty entries and a final semicolon survive:
    // "C:\Old;;D:\X;" becomes "C:\New;;D:\X;".
    out->push_back(L';');
    entry = end + 1;
  }
  return replaced;
}

void RemoveEmptyClassKey(const wchar_t* keyPath, FixJournal* journal) {
  if (!keyPath) return;
  wchar_t braced[kPathChars];
  MakeBracedGuid(keyPath, braced);
  std::wstring classPath = std::wstring(L"CLSID\\") + braced;
  OwnedKey classKey;
  // Write access is requested along with read, so a key the caller may not change is left before
  // the journal is involved.
  if (OpenKey(classKey, HKEY_CLASSES_ROOT, classPath.c_str(), KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) !=
      ERROR_SUCCESS) {
    return;
  }
  wchar_t subkey[kPathChars];
  for (UINT id = kFirstRegistrationSubkey; id <= kLastRegistrationSubkey; ++id) {
    if (LoadOwnString(id, subkey, kPathChars) == 0) continue;
    OwnedKey registration;
    if (OpenKey(registration, classKey.Get(), subkey, KEY_READ) == ERROR_SUCCESS) return;  // still registered
  }
  BYTE appId[kAppIdBytes];
  DWORD size = sizeof(appId);
  if (RegQueryValueExW(classKey.Get(), L"AppID", nullptr, nullptr, appId, &size) == ERROR_SUCCESS) return;
  classKey.Reset();
  DeleteKeyTree(HKEY_CLASSES_ROOT, classPath.c_str(), journal);
}

void RemoveEmptyShellKey(const RegistryProblem& problem, FixJournal* journal) {
  const wchar_t* keyPath = problem.keyPath.GetOrEmpty();
  // "Tool.File\shell\open" stops at 9 characters and leads to "Tool.File\shell". A length of 0 is
  // refused below, since no ProgID would precede the backslash.
  size_t length = 0;
  while (keyPath[length] && !IsSameCharacter(keyPath[length], L'\\')) ++length;
  if (length == 0) return;
  std::wstring shellPath(keyPath, length);
  shellPath += L"\\shell";
  HKEY root = RootKeyHandle(problem.rootKey);
  OwnedKey shell;
  if (OpenKey(shell, root, shellPath.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  DWORD subkeys = 1, values = 1;
  if (RegQueryInfoKeyW(shell.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  shell.Reset();
  if (subkeys == 0 && values == 0) DeleteKeyTree(root, shellPath.c_str(), journal);
}

// Results of the deletions are not looked at, so one failure does not hold up the rest. The
// recursion also runs below a dependent whose own key was passed over.
void DeleteDependents(const RegistryProblem& problem, FixJournal* journal) {
  for (DWORD i = 0; i < problem.dependents.Count(); ++i) {
    RegistryProblem* dependent = problem.dependents.At(i);
    if (!dependent) continue;
    const wchar_t* path = dependent->keyPath.GetOrEmpty();
    HKEY root = RootKeyHandle(dependent->rootKey);
    // A dependent without a path of its own would name the root: it is passed over.
    if (IsUsableKeyPath(path)) {
      switch (dependent->subKind) {
        case kSubKindProgIdClass:
        case kSubKindProgIdIcon:
        case kSubKindShellCommand:
          DeleteKeyTree(root, path, journal);
          break;
        case kSubKindExtension:
          // This deletion bypasses DeleteKeyTree, so the journal has to be asked here; if it
          // refuses, the key stays.
          if (!journal || journal->BeforeTreeChange(root, path)) RegDeleteKeyW(root, path);
          break;
        default:
          break;
      }
    }
    DeleteDependents(*dependent, journal);
  }
}

}  // namespace hivora
