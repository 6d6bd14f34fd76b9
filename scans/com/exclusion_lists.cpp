/*
 * Keeps lists of names as the value names of registry keys under HKEY_CURRENT_USER. Loading and
 * storing both create or open the list's key first, and what follows depends on whether the key
 * was there before. An existing key is taken as it stands, even when it is empty, while a new one
 * gets its defaults at once. Whoever creates a list key must therefore write the defaults in the
 * same call, because later calls find the key existing and no longer add them.
 */
#include "scans/com/exclusion_lists.h"

#include "core/owned_handles.h"

namespace hivora {

namespace {

constexpr size_t kNameBufferCount = 640;

// "<settings key>\<list key>" into `path`; false when it does not fit.
bool BuildListKeyPath(const wchar_t* listKey, wchar_t* path, size_t count) {
  int length = hv::FormatW(path, count, L"%s\\%s", kSettingsKeyPath, listKey);
  return length > 0 && static_cast<size_t>(length) < count;
}

// The caller owns the returned handle and has to close it; the callers here hand it straight to an
// OwnedKey. `disposition` is written only on success, and null is returned when the path does not
// fit or the key cannot be opened.
HKEY CreateListKey(const wchar_t* listKey, DWORD* disposition) {
  wchar_t path[kNameBufferCount];
  if (!listKey || !BuildListKeyPath(listKey, path, sizeof(path) / sizeof(path[0]))) return nullptr;
  HKEY key = nullptr;
  DWORD created = 0;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &created) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  if (disposition) *disposition = created;
  return key;
}

LSTATUS WriteEntryValue(HKEY key, const wchar_t* name) {
  // The stored form: a REG_SZ value whose data is one zero byte; only the name carries
  // the entry.
  static const BYTE kEmptyData[1] = {0};
  return RegSetValueExW(key, name, 0, REG_SZ, kEmptyData, sizeof(kEmptyData));
}

void AddName(const wchar_t* name, StringList& list, StringList* alsoInto) {
  list.Add(name);
  if (alsoInto) alsoInto->Add(name);
}

bool Aborted(const std::atomic<bool>* abort) { return abort && abort->load(std::memory_order_relaxed); }

}  // namespace

std::span<const wchar_t* const> UserExclusionDefaults() { return kUserExclusionDefaults; }
std::span<const wchar_t* const> ClassExclusionDefaults() { return kClassExclusionDefaults; }
std::span<const wchar_t* const> ExtensionExclusionDefaults() { return kExtensionExclusionDefaults; }

bool LoadExclusionList(const wchar_t* listKey, std::span<const wchar_t* const> defaults, StringList& list,
                       StringList* alsoInto, const std::atomic<bool>* abort) {
  DWORD disposition = 0;
  OwnedKey key(CreateListKey(listKey, &disposition));
  if (!key) return false;
  if (disposition == REG_OPENED_EXISTING_KEY) {
    wchar_t name[kNameBufferCount];
    for (DWORD index = 0; !Aborted(abort); ++index) {
      // RegEnumValueW replaces the count with the length of the name it read, so the full capacity
      // has to be set again for each value. Otherwise a short name would leave too little room for
      // a longer one after it.
      DWORD nameCount = sizeof(name) / sizeof(name[0]);
      if (RegEnumValueW(key.Get(), index, name, &nameCount, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      AddName(name, list, alsoInto);
    }
  } else {
    // The abort flag is not looked at here. Stopping halfway would leave a key that the next load
    // takes as complete, and the remaining defaults would never be written.
    for (const wchar_t* entry : defaults) {
      WriteEntryValue(key.Get(), entry);
      AddName(entry, list, alsoInto);
    }
  }
  return true;
}

bool LoadUserExclusionList(StringList& list, const std::atomic<bool>* abort) {
  return LoadExclusionList(kUserExclusionKey, UserExclusionDefaults(), list, nullptr, abort);
}

// The names go into both lists: a class that the scan skips still has to stand in the valid-class
// list, by which references to classes are judged.
bool LoadClassExclusionList(StringList& scanList, StringList& validClasses, const std::atomic<bool>* abort) {
  return LoadExclusionList(kClassExclusionKey, ClassExclusionDefaults(), scanList, &validClasses, abort);
}

bool LoadExtensionExclusionList(StringList& scanList, const std::atomic<bool>* abort) {
  return LoadExclusionList(kExtensionExclusionKey, ExtensionExclusionDefaults(), scanList, nullptr, abort);
}

// Names are compared without regard to the case of A to Z, as registry key names ignore case too.
// For an unknown name the span is empty, so StoreExclusionEntry creates such a key with the new
// entry alone.
std::span<const wchar_t* const> DefaultsOf(const wchar_t* listKey) {
  if (hv::EqualsNoCaseAZ(listKey, kUserExclusionKey)) return UserExclusionDefaults();
  if (hv::EqualsNoCaseAZ(listKey, kClassExclusionKey)) return ClassExclusionDefaults();
  if (hv::EqualsNoCaseAZ(listKey, kExtensionExclusionKey)) return ExtensionExclusionDefaults();
  return {};
}

bool StoreExclusionEntry(const wchar_t* listKey, const wchar_t* entry) {
  if (!entry || !listKey) return false;
  DWORD disposition = 0;
  OwnedKey key(CreateListKey(listKey, &disposition));
  if (!key) return false;
  // A list created here gets its defaults too, as its first loading would have written them.
  if (disposition != REG_OPENED_EXISTING_KEY) {
    for (const wchar_t* defaultEntry : DefaultsOf(listKey)) WriteEntryValue(key.Get(), defaultEntry);
  }
  // Setting a value that already exists overwrites it, so storing the same entry twice leaves one
  // value.
  return WriteEntryValue(key.Get(), entry) == ERROR_SUCCESS;
}

}  // namespace hivora
