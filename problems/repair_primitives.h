// The registry primitives the fix actions share: deleting a key with all its subkeys,
// replacing a directory inside a list of directories, removing a class key or a shell key a
// deletion has left empty, and deleting the keys of dependent problems. Each primitive that
// changes the registry first hands the journal (when given) the state it is about to change.
#pragma once

#include <string>

#include <hvplatform/win32.h>

namespace hivora {

class FixJournal;
class RegistryProblem;

// Longest key path (below its root) the primitives handle, in characters: the 512-character
// name buffer of the tree deletion, less its terminator.
inline constexpr size_t kMaxKeyPathChars = 511;

// 1 when the key at `path` and all its subkeys were deleted, else 0. An empty path deletes
// every subkey of `root` but not `root` itself. When a path inside the tree is longer than
// kMaxKeyPathChars, nothing is deleted and 0 is returned. A subkey that cannot be deleted
// stops the walk: the key and the remaining subkeys stay, those already deleted stay deleted.
// With a journal, the tree is recorded first, and a journal that cannot store it means 0 with
// nothing deleted.
int DeleteKeyTree(HKEY root, const wchar_t* path, FixJournal* journal = nullptr);

// The source with each occurrence of `find` (case-sensitive) replaced by `replace`, in *out.
// When find equals replace but for the case of A to Z, the source unchanged. False, with
// *out empty, for a missing out or an empty source, find or replace.
bool ReplaceText(const wchar_t* source, const wchar_t* find, const wchar_t* replace, std::wstring* out);

// The ';'-separated list with every entry equal to `oldDirectory` (A to Z case and one
// trailing backslash ignored) replaced by `newDirectory`; other entries, and entries that
// merely begin with the old directory, stay as they are. True when an entry was replaced.
bool ReplaceListEntries(const wchar_t* list, const wchar_t* oldDirectory, const wchar_t* newDirectory,
                        std::wstring* out);

// Deletes HKEY_CLASSES_ROOT\CLSID\{class of keyPath} when it holds no registration subkey
// and no "AppID" value any more.
void RemoveEmptyClassKey(const wchar_t* keyPath, FixJournal* journal);

// Deletes the "shell" key of the problem's ProgID (the key path up to its first backslash)
// when it holds neither subkeys nor values.
void RemoveEmptyShellKey(const RegistryProblem& problem, FixJournal* journal);

// Deletes the keys of every dependent problem, depth first, in list order: sub-kinds 1 to 3
// with their tree, sub-kind 4 as a single key (which fails while it has subkeys).
void DeleteDependents(const RegistryProblem& problem, FixJournal* journal);

// Whether a key path names a key below its root: not empty and within kMaxKeyPathChars.
// No fix action deletes or writes through a path that is not.
bool IsUsableKeyPath(const wchar_t* path);

}  // namespace hivora
