// The component's side of the undo journal (include/hivora/undo_journal.h): before each change
// a fix makes, the real prior state of what it touches is written as registry-editor text and
// handed to every journal connected to the solution. A change goes ahead only when each of
// them stored its record.
#pragma once

#include <string>
#include <vector>

#include <hivora/undo_journal.h>

#include "core/event_source.h"

namespace hivora {

// A key as the journal names it: its real root and path (a key seen through
// HKEY_CLASSES_ROOT named in the hive that backs it).
struct JournalKey {
  HKEY root;
  std::wstring rootName;  // "HKEY_LOCAL_MACHINE", "HKEY_USERS\S-1-5-..."
  std::wstring path;
  std::wstring FullName() const { return path.empty() ? rootName : rootName + L"\\" + path; }
};

// The real keys behind root/path: for HKEY_CLASSES_ROOT, the user part and the machine part
// where each holds the key (the machine part alone when neither does, since a key created
// through the merged view lands there); for any other root, the key itself. `rootName`
// names `root` when it is not one of the predefined keys (the console user's branch).
std::vector<JournalKey> RealKeysBehind(HKEY root, const wchar_t* path, const wchar_t* rootName = nullptr);

// Registry-editor text that, imported, brings the tree at `key` back as it is now: "[-KEY]",
// then every key of the tree with all its values in their order. Empty text plus "[-KEY]"
// when the key does not exist.
std::wstring TreeRecord(const JournalKey& key);

// Registry-editor text that brings back the values `names` of `key` as they are now. With
// `removes`, the values after the first removed one are recorded too, so that their order
// comes back. An absent value is recorded as one to delete.
std::wstring ValuesRecord(const JournalKey& key, const std::vector<std::wstring>& names, bool removes);

// The registry-editor form of one value line: "name"=hex(type):bytes (or @= for the default).
std::wstring ValueLine(const wchar_t* name, DWORD type, const BYTE* data, DWORD size);
std::wstring QuotedRegName(const wchar_t* name);

class FixJournal {
 public:
  explicit FixJournal(EventSource& events) : events_(events) {}

  // Each records the state before a change; false (log written) means: do not change.
  bool BeforeTreeChange(HKEY root, const wchar_t* path, const wchar_t* rootName = nullptr);
  bool BeforeValueChange(HKEY root, const wchar_t* path, const std::vector<std::wstring>& names, bool removes,
                         const wchar_t* rootName = nullptr);
  bool BeforeFileCreated(const wchar_t* path);

 private:
  bool Deliver(const std::wstring& text, bool isFile);
  EventSource& events_;
};

}  // namespace hivora
