/*
 * Turns the registry state that a change is about to touch into importable text and offers it to
 * the connected journals. The tree and value calls resolve their root and path through
 * RealKeysBehind, build one record per real key, and join the records into a single text. Both
 * kinds of record read through ReadValues and write through ValueLine, so they share one encoding.
 * A created file needs just its path. The three Before calls end in Deliver, whose result tells
 * the caller whether to go on, so they must run while the old state is still in place.
 */
#include "problems/undo_journal.h"

#include <hvplatform/text.h>

#include "core/diagnostics_log.h"
#include "core/owned_handles.h"
#include "core/enumerator.h"

namespace hivora {

namespace {

constexpr wchar_t kUserClasses[] = L"Software\\Classes";
constexpr wchar_t kMachineClasses[] = L"SOFTWARE\\Classes";

// Only the success of the open is tested, so a key that exists but cannot be opened for reading
// counts as absent.
bool KeyExists(HKEY root, const std::wstring& path) {
  OwnedKey key;
  return OpenKey(key, root, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// A null or empty path gives the base alone, without a trailing backslash, so the result stays
// usable as a key path.
std::wstring Join(const wchar_t* base, const wchar_t* path) {
  std::wstring joined = base;
  if (path && *path) {
    joined += L'\\';
    joined += path;
  }
  return joined;
}

#ifndef _WIN32
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }
#endif

// The comma goes before a byte, not after it, so a list never ends in one. The caller keeps
// `first` across the calls for one line. Only the low eight bits count: 0x4F is written as 4f.
void AppendHexByte(std::wstring& out, unsigned value, bool& first) {
  static const wchar_t digits[] = L"0123456789abcdef";
  if (!first) out += L',';
  first = false;
  out += digits[(value >> 4) & 0xF];
  out += digits[value & 0xF];
}

struct ValueCopy {
  std::wstring name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Every value of an open key, in its order.
std::vector<ValueCopy> ReadValues(HKEY key) {
  std::vector<ValueCopy> values;
  DWORD count = 0, maxName = 0, maxData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return values;
  }
  // The queried maximum leaves out the terminating null, which RegEnumValueW needs room for.
  std::vector<wchar_t> name(maxName + 2);
  std::vector<BYTE> data(maxData + sizeof(wchar_t));
  for (DWORD index = 0;; ++index) {
    // Both sizes are in-out arguments: the call before has overwritten them with the lengths of
    // its value, so they are set back to the full capacity on each pass.
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LSTATUS status = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
    if (status == ERROR_MORE_DATA) {
      // Grown since the query: ask again with room for it.
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 1024);
      // Cancels the loop's ++index so that the same value is read again. At index 0 the unsigned
      // counter wraps round and the increment brings it back to 0.
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    ValueCopy copy;
    copy.name.assign(name.data(), nameSize);
    copy.type = type;
    copy.data.assign(data.begin(), data.begin() + dataSize);
    values.push_back(std::move(copy));
  }
  return values;
}

void AppendKeyValues(std::wstring& out, const std::wstring& fullName, HKEY key) {
  out += L"[" + fullName + L"]\r\n";
  for (const ValueCopy& value : ReadValues(key)) {
    out += ValueLine(value.name.c_str(), value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  }
  out += L"\r\n";
}

// Writes a key before its subkeys, going down depth first. `path` is what gets opened and
// `fullName` what gets written; both grow by the same subkey name at each level.
void AppendTree(std::wstring& out, HKEY root, const std::wstring& path, const std::wstring& fullName) {
  OwnedKey key;
  if (OpenKey(key, root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return;
  AppendKeyValues(out, fullName, key.Get());
  std::vector<std::wstring> subkeys;
  // Registry key names have at most 255 characters, so this buffer holds any of them with its
  // null.
  wchar_t name[256 + 1];
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(std::size(name));
    if (RegEnumKeyExW(key.Get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, size);
  }
  // Closed before the recursion, so a deep tree does not keep one handle open per level. This is
  // why the names are gathered first.
  key.Reset();
  for (const std::wstring& subkey : subkeys) {
    AppendTree(out, root, path.empty() ? subkey : path + L"\\" + subkey, fullName + L"\\" + subkey);
  }
}

}  // namespace

// Backslashes and quotes get a backslash in front: a\b becomes "a\\b". A null or empty name stands
// for the default value and gives @ without quotes.
std::wstring QuotedRegName(const wchar_t* name) {
  if (!name || !*name) return L"@";
  std::wstring quoted = L"\"";
  for (const wchar_t* c = name; *c; ++c) {
    if (*c == L'\\' || *c == L'"') quoted += L'\\';
    quoted += *c;
  }
  quoted += L'"';
  return quoted;
}

// Each type is written in the hex form, so none needs its own syntax. A REG_DWORD of 1 named Flags
// becomes "Flags"=hex(4):01,00,00,00, and a value without data ends right after the colon.
std::wstring ValueLine(const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
  std::wstring line = QuotedRegName(name);
  line += hv::FormatToString(L"=hex(%x):", type);
  bool first = true;
#ifdef _WIN32
  for (DWORD i = 0; i < size; ++i) AppendHexByte(line, data[i], first);
#else
  if (IsStringType(type)) {
    // Text is held as one UTF-16 unit per wchar_t: written as the two bytes a hive holds.
    const wchar_t* units = reinterpret_cast<const wchar_t*>(data);
    // Low byte first: the unit 0x0041 is written as 41,00.
    for (DWORD i = 0; i < size / sizeof(wchar_t); ++i) {
      AppendHexByte(line, static_cast<unsigned>(units[i]) & 0xFF, first);
      AppendHexByte(line, (static_cast<unsigned>(units[i]) >> 8) & 0xFF, first);
    }
  } else {
    for (DWORD i = 0; i < size; ++i) AppendHexByte(line, data[i], first);
  }
#endif
  line += L"\r\n";
  return line;
}

std::vector<JournalKey> RealKeysBehind(HKEY root, const wchar_t* path, const wchar_t* rootName) {
  if (!path) path = L"";
  std::vector<JournalKey> keys;
  if (root == HKEY_CLASSES_ROOT) {
    JournalKey user{HKEY_CURRENT_USER, L"HKEY_CURRENT_USER", Join(kUserClasses, path)};
    JournalKey machine{HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", Join(kMachineClasses, path)};
    // Asked before `user` is moved from, and used again for the machine part, so the result holds
    // at least one key in each of the four cases.
    bool inUser = KeyExists(user.root, user.path);
    if (inUser) keys.push_back(std::move(user));
    if (!inUser || KeyExists(machine.root, machine.path)) keys.push_back(std::move(machine));
    return keys;
  }
  const wchar_t* name = rootName;
  if (!name) {
    if (root == HKEY_CURRENT_USER) name = L"HKEY_CURRENT_USER";
    else if (root == HKEY_LOCAL_MACHINE) name = L"HKEY_LOCAL_MACHINE";
    else if (root == HKEY_USERS) name = L"HKEY_USERS";
    else name = L"";
  }
  keys.push_back(JournalKey{root, name, path});
  return keys;
}

// The deletion line comes first so that an import clears whatever the change added before the old
// keys and values are written back.
std::wstring TreeRecord(const JournalKey& key) {
  std::wstring text = L"[-" + key.FullName() + L"]\r\n\r\n";
  AppendTree(text, key.root, key.path, key.FullName());
  return text;
}

// Empty text means that the key could not be opened, which BeforeValueChange relies on. Example
// with values A, B, C, D and `names` holding B: with `removes`, the first section deletes B, C and
// D and the second writes them back in that order, behind A. Without `removes`, nothing is deleted
// and only B is written.
std::wstring ValuesRecord(const JournalKey& key, const std::vector<std::wstring>& names, bool removes) {
  OwnedKey open;
  if (OpenKey(open, key.root, key.path.c_str(), KEY_READ) != ERROR_SUCCESS) return std::wstring();
  std::vector<ValueCopy> values = ReadValues(open.Get());
  auto isNamed = [&](const std::wstring& name) {
    for (const std::wstring& wanted : names) {
      if (hv::EqualsNoCaseAZ(wanted.c_str(), name.c_str())) return true;
    }
    return false;
  };
  // The size of the list stands for "none removed": no index reaches it, so only the named values
  // are kept below.
  size_t firstRemoved = values.size();
  if (removes) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (isNamed(values[i].name)) {
        firstRemoved = i;
        break;
      }
    }
  }
  // Points into `values`, which must not change from here on.
  std::vector<const ValueCopy*> kept;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i >= firstRemoved || isNamed(values[i].name)) kept.push_back(&values[i]);
  }
  std::wstring header = L"[" + key.FullName() + L"]\r\n";
  std::wstring text = header;
  // A value written in place keeps its position, so only a removal re-creates the values
  // behind it; a value that does not exist yet is deleted again.
  auto exists = [&](const std::wstring& name) {
    for (const ValueCopy& value : values) {
      if (hv::EqualsNoCaseAZ(value.name.c_str(), name.c_str())) return true;
    }
    return false;
  };
  for (const std::wstring& name : names) {
    if (removes || !exists(name)) text += QuotedRegName(name.c_str()) + L"=-\r\n";
  }
  if (removes) {
    for (const ValueCopy* value : kept) {
      if (!isNamed(value->name)) text += QuotedRegName(value->name.c_str()) + L"=-\r\n";
    }
  }
  // The header is repeated so that the deletions form a section of their own, ahead of the values
  // that are written back.
  text += L"\r\n" + header;
  for (const ValueCopy* value : kept) {
    text += ValueLine(value->name.c_str(), value->type, value->data.data(), static_cast<DWORD>(value->data.size()));
  }
  text += L"\r\n";
  return text;
}

bool FixJournal::BeforeTreeChange(HKEY root, const wchar_t* path, const wchar_t* rootName) {
  std::wstring text;
  for (const JournalKey& key : RealKeysBehind(root, path, rootName)) text += TreeRecord(key);
  return Deliver(text, false);
}

bool FixJournal::BeforeValueChange(HKEY root, const wchar_t* path, const std::vector<std::wstring>& names,
                                   bool removes, const wchar_t* rootName) {
  std::wstring text;
  for (const JournalKey& key : RealKeysBehind(root, path, rootName)) text += ValuesRecord(key, names, removes);
  if (text.empty()) return true;  // the key does not exist: the change cannot happen either
  return Deliver(text, false);
}

bool FixJournal::BeforeFileCreated(const wchar_t* path) { return Deliver(path ? path : L"", true); }

// Returns true when no journal is connected, as there is then none to refuse. A connection that
// does not offer IVexRSUndoJournal is passed over and does not count as a refusal.
bool FixJournal::Deliver(const std::wstring& text, bool isFile) {
  CONNECTDATA* connections = nullptr;
  size_t count = 0;
  if (FAILED(events_.CopyConnections(&connections, &count))) {
    LogError(L"FixJournal::Deliver(%d) : Cannot list the connected journals", __LINE__);
    return false;
  }
  bool stored = true;
  // Runs to the end even after a refusal, since each pass takes over one reference and releases
  // it. `stored` keeps the remaining journals from being called.
  for (size_t i = 0; i < count; ++i) {
    ComRef<IUnknown> connection(connections[i].pUnk);  // the reference the copy took
    ComRef<IVexRSUndoJournal> journal;
    if (stored && SUCCEEDED(connection->QueryInterface(IID_IVexRSUndoJournal, journal.PutVoid()))) {
      HRESULT hr = isFile ? journal->RecordCreatedFile(text.c_str()) : journal->RecordRegistry(text.c_str());
      // Only S_OK counts as stored; another success code such as S_FALSE is a refusal too.
      if (hr != S_OK) {
        LogError(L"FixJournal::Deliver(%d) : The undo journal refused a record (0x%08x); nothing changed",
                 __LINE__, static_cast<unsigned>(hr));
        stored = false;
      }
    }
  }
  ConnectionEnumerator::FreeArray(connections);
  return stored;
}

}  // namespace hivora
