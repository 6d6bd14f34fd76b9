/*
 * Lists, adds and removes entries of three per-user registry lists, where each entry is the name
 * of a value under the list's key. RunExclude looks up the list's key and defaults, then either
 * prints what it finds or checks the text, opens or creates the key, compares against the entries
 * already stored and changes one value. Listing leaves the registry untouched, while add and
 * remove may create the key and fill it with defaults first. Off Windows the registry being edited
 * is a loaded one, so a successful change must still be written back to the machine directory.
 */
#include "exclusions.h"

#include <algorithm>
#include <span>
#include <vector>

#include <hivora/settings.h>
#include <hvplatform/text.h>
#include <hvplatform/win32.h>

#ifndef _WIN32
#include <hvplatform/machine.h>
#endif

#include "json_writer.h"
#include "report_output.h"

namespace hivora::host {

namespace {

constexpr size_t kNameBufferCount = 640;  // what the component reads an entry into

struct ListInfo {
  const wchar_t* key;
  std::span<const wchar_t* const> defaults;
  const char* what;
};

// Paths leaves the switch and shares the final return, so the function yields a usable list for
// every input.
ListInfo InfoOf(ExclusionList list) {
  switch (list) {
    case ExclusionList::Classes: return {kClassExclusionKey, kClassExclusionDefaults, "class-key list"};
    case ExclusionList::Extensions:
      return {kExtensionExclusionKey, kExtensionExclusionDefaults, "extension-key list"};
    case ExclusionList::Paths: break;
  }
  return {kUserExclusionKey, kUserExclusionDefaults, "path list"};
}

std::wstring ListPath(const wchar_t* listKey) { return std::wstring(kSettingsKeyPath) + L"\\" + listKey; }

// A key handle closed on every path.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would hold the same handle, and the two destructors would close it twice.
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  // Hands out the raw slot without closing what it holds, so a holder is meant to receive one
  // handle in its lifetime.
  HKEY* Put() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Registry value names ignore case, so two spellings that differ only in case name one value and
// have to count as one entry.
bool SameEntry(const std::wstring& a, const std::wstring& b) { return hv::EqualsNoCaseAZ(a.c_str(), b.c_str()); }

std::vector<std::wstring> ReadEntries(HKEY key) {
  std::vector<std::wstring> entries;
  for (DWORD index = 0;; ++index) {
    wchar_t name[kNameBufferCount];
    // The call takes the buffer size in characters and overwrites it with the length of the name,
    // without the terminator. It therefore has to be set again for each index, or a short name
    // would shrink the room for the next one.
    DWORD size = kNameBufferCount;
    if (RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    entries.emplace_back(name, size);
  }
  return entries;
}

// The text is stored as the value's name, which is what ReadEntries enumerates; the data is a
// single zero byte and carries nothing.
bool WriteEntry(HKEY key, const std::wstring& entry) {
  const BYTE zero = 0;
  return RegSetValueExW(key, entry.c_str(), 0, REG_SZ, &zero, 1) == ERROR_SUCCESS;
}

// Opens the list key for reading; false when it does not exist.
bool OpenList(const wchar_t* listKey, KeyHolder& key) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, ListPath(listKey).c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// Opens the list key for writing; a key made here receives the defaults first, as the
// component's first loading would have written them, so that none of them is lost.
bool CreateList(const ListInfo& info, KeyHolder& key, std::string& error) {
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, ListPath(info.key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, key.Put(), &disposition);
  if (status != ERROR_SUCCESS) {
    error = "cannot open HKEY_CURRENT_USER\\" + hv::ToUtf8(ListPath(info.key)) + " (error " + std::to_string(status) + ")";
    return false;
  }
  // A key that was already there is left as it is, so defaults the user has removed do not come
  // back.
  if (disposition == REG_CREATED_NEW_KEY) {
    for (const wchar_t* entry : info.defaults) WriteEntry(key.Get(), entry);
  }
  return true;
}

// An entry the scans could never match is refused rather than stored to no effect.
bool CheckEntry(ExclusionList list, const std::wstring& entry, std::string& error) {
  if (entry.empty()) {
    error = "an exclusion needs a text";
    return false;
  }
  // The buffer in ReadEntries also needs room for the terminator, so 639 characters pass and 640
  // are refused.
  if (entry.size() >= kNameBufferCount) {
    error = "an exclusion holds at most " + std::to_string(kNameBufferCount - 1) + " characters";
    return false;
  }
  // Only the outer braces are tested, not the digits between them. Path entries match neither this
  // test nor the next and are held only to the two rules above.
  if (list == ExclusionList::Classes && (entry.front() != L'{' || entry.back() != L'}')) {
    error = "a class exclusion is a class key such as {000C0A0A-0000-0000-C000-000000000046}";
    return false;
  }
  // The length test refuses a lone dot, which would pass the test of the first character.
  if (list == ExclusionList::Extensions && (entry.front() != L'.' || entry.size() < 2)) {
    error = "an extension exclusion is an extension key such as .frg";
    return false;
  }
  return true;
}

#ifndef _WIN32
// The machine directory's registry/ set receives the list as it now stands, as a fix's changes
// do: a new set with one more file, exchanged with the old one in one rename.
bool WriteBackToMachine(const std::string& machineDirectory, const ListInfo& info, std::string& error) {
  hv::ChangedKey key;
  key.name = L"HKEY_CURRENT_USER\\" + ListPath(info.key);
  // No single values are named; the key is handed over as a whole, because CreateList may have
  // written the defaults besides the one entry that changed.
  key.tree = true;
  std::string writeError;
  if (hv::WriteBackRegistry(machineDirectory, {key}, writeError)) return true;
  error = "the exclusion could not be written to the machine directory: " + writeError +
          "; its registry files are unchanged";
  return false;
}
#endif

}  // namespace

// Exit code 2 stands for unusable input and for a failed write-back, 3 for a registry call that
// failed. Without arguments the action is "list".
ExcludeResult RunExclude(const HostOptions& options, [[maybe_unused]] const std::string& machineDirectory) {
  ExcludeResult result;
  const ListInfo info = InfoOf(options.exclusionList);
  const std::string action = options.arguments.empty() ? std::string("list") : options.arguments[0];
  const std::string listName = hv::ToUtf8(info.key);
  auto fail = [&](const std::string& message) {
    result.exitCode = 2;
    result.error = message;
    return result;
  };

  if (action == "list") {
    if (options.arguments.size() > 1) return fail("'exclude list' takes no text");
    KeyHolder key;
    // The defaults are printed without creating the key, and the exit code stays 0.
    if (!OpenList(info.key, key)) {
      result.note = listName + " does not exist yet; the component creates it with these defaults:";
      for (const wchar_t* entry : info.defaults) result.out += WideToUtf8(entry) + "\n";
      return result;
    }
    std::vector<std::wstring> entries = ReadEntries(key.Get());
    for (const std::wstring& entry : entries) result.out += WideToUtf8(entry) + "\n";
    if (entries.empty()) result.note = listName + " is empty";
    return result;
  }
  if (action != "add" && action != "remove") {
    return fail("unknown exclude action '" + action + "': use list, add or remove");
  }
  if (options.arguments.size() < 2) return fail("'exclude " + action + "' needs the text of the entry");
  const std::wstring entry = hv::FromUtf8(options.arguments[1]);
  std::string error;
  if (!CheckEntry(options.exclusionList, entry, error)) return fail(error);

  KeyHolder key;
  // Removal goes through the creating open too, so a default can be removed before the component
  // has ever written the list: the defaults are stored first and the one entry is then deleted.
  if (!CreateList(info, key, error)) {
    result.exitCode = 3;
    result.error = error;
    return result;
  }
  std::vector<std::wstring> entries = ReadEntries(key.Get());
  auto found = std::find_if(entries.begin(), entries.end(), [&](const std::wstring& e) { return SameEntry(e, entry); });
  if (action == "add") {
    if (found != entries.end()) {
      result.note = "'" + WideToUtf8(*found) + "' is already in " + listName;
      return result;
    }
    if (!WriteEntry(key.Get(), entry)) {
      result.exitCode = 3;
      result.error = "cannot write the entry into " + listName;
      return result;
    }
    result.note = "added '" + options.arguments[1] + "' to " + listName;
  } else {
    if (found == entries.end()) return fail("'" + options.arguments[1] + "' is not in " + listName);
    // Deletes by the stored spelling, which may differ in case from what the user typed.
    if (RegDeleteValueW(key.Get(), found->c_str()) != ERROR_SUCCESS) {
      result.exitCode = 3;
      result.error = "cannot remove the entry from " + listName;
      return result;
    }
    result.note = "removed '" + WideToUtf8(*found) + "' from " + listName;
  }
#ifndef _WIN32
  // Reached only after the loaded registry has changed. If the write-back fails, the note is
  // cleared so that no success message accompanies the error.
  if (!WriteBackToMachine(machineDirectory, info, error)) {
    result.exitCode = 2;
    result.error = error;
    result.note.clear();
  }
#endif
  return result;
}

}  // namespace hivora::host
