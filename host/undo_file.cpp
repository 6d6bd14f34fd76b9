/*
 * Turns registry changes and created files into journal text and back again. During a fix, FixSink
 * passes each record to UndoFileWriter, whose AppendDurably puts the bytes on disk before the
 * record is counted. For a restore, ReadUndoFile only sorts lines into records; RestoreRecords
 * then interprets the key and value lines and makes the registry calls. CollectTouches reads the
 * same line forms on both paths, so the writer's Touched and TouchedKeys follow one set of rules.
 * Create has to succeed before an append: while file_ is null, AppendDurably returns false.
 */
#include "undo_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <hvplatform/text.h>

#ifdef _WIN32
#include <io.h>
#include <shlobj.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hivora::host {

namespace {

// ReadUndoFile spells these three strings out again as wide literals, and takes a file path from
// position 8, the length of "; file: ". A change here needs the same change there, or journals
// already written can no longer be read.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n; hivora undo journal\r\n\r\n";
constexpr char kRecordMark[] = "; record ";
constexpr char kFileMark[] = "; file: ";

// Creates each level from the top: "/a/b" makes "/a", then "/a/b". The loop runs one step past the
// last character so that the final level, which has no separator after it, is made too. Results
// are not checked because an existing folder also makes the call fail; a folder that is really
// missing shows up when Create opens the file.
bool MakeFolders(const std::string& folder) {
  std::string partial;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || ((folder[i] == '/' || folder[i] == '\\') && i > 0)) {
      partial = folder.substr(0, i);
      // A bare drive such as "C:" is not a folder to create.
      if (partial.empty() || (partial.size() == 2 && partial[1] == ':')) continue;
#ifdef _WIN32
      CreateDirectoryW(hv::FromUtf8(partial).c_str(), nullptr);
#else
      mkdir(partial.c_str(), 0700);
#endif
    }
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ---- reading registry-editor lines ----

struct RootName {
  const wchar_t* name;
  HKEY key;
};
const RootName kRoots[] = {{L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                           {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                           {L"HKEY_USERS", HKEY_USERS},
                           {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" gives the root and, from position 19, "SOFTWARE\X". The
// character after the root name must be a backslash or the end, so "HKEY_USERSX" does not pass as
// HKEY_USERS. A root alone succeeds with an empty path; RestoreRecords refuses that, so it never
// deletes or opens a whole root.
bool SplitKeyName(const std::wstring& full, HKEY& root, std::wstring& path) {
  for (const RootName& r : kRoots) {
    size_t length = std::wcslen(r.name);
    if (full.size() >= length && hv::EqualsNoCaseAZ(full.c_str(), r.name, length) &&
        (full.size() == length || full[length] == L'\\')) {
      root = r.key;
      path = full.size() > length ? full.substr(length + 1) : std::wstring();
      return true;
    }
  }
  return false;
}

// `"name"` or `@` at the start of a value line: the name and the position after it.
bool ParseValueName(const std::wstring& line, std::wstring& name, size_t& end) {
  name.clear();
  if (!line.empty() && line[0] == L'@') {
    // "@" stands for the default value, which the registry functions address by an empty name.
    end = 1;
    return true;
  }
  if (line.empty() || line[0] != L'"') return false;
  for (size_t i = 1; i < line.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the name:
    // "a\"b"=- gives the name a"b and end 6, leaving =- for the caller. A name without its closing
    // quote is refused.
    if (line[i] == L'\\' && i + 1 < line.size()) {
      name += line[++i];
    } else if (line[i] == L'"') {
      end = i + 1;
      return true;
    } else {
      name += line[i];
    }
  }
  return false;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// `=hex(T):bb,bb,...` into a type and the data as the registry functions take it.
bool ParseHexData(const std::wstring& text, DWORD& type, std::vector<BYTE>& data) {
  if (text.rfind(L"=hex(", 0) != 0) return false;
  size_t close = text.find(L"):", 5);
  if (close == std::wstring::npos) return false;
  // The type is written in hex: hex(7) is 7 and hex(b) is 11. Position 5 is just behind "=hex(".
  type = 0;
  for (size_t i = 5; i < close; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0) return false;
    type = type * 16 + static_cast<DWORD>(d);
  }
  // Bytes are gathered aside, so the caller's data stays as it was when a later digit turns out to
  // be bad.
  std::vector<BYTE> bytes;
  for (size_t i = close + 2; i < text.size();) {
    if (text[i] == L',') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<BYTE>(high * 16 + low));
    i += 2;
  }
#ifdef _WIN32
  data = std::move(bytes);
#else
  // Only string types are widened. The bytes 41,00,42,00 become the two units 0x41 and 0x42, which
  // with a 4-byte wchar_t fill 8 bytes of data. Other types keep their bytes as they stand in the
  // file.
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // The file holds UTF-16LE; the registry functions take one unit per wchar_t.
    data.resize((bytes.size() / 2) * sizeof(wchar_t));
    wchar_t* units = reinterpret_cast<wchar_t*>(data.data());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      units[i / 2] = static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    }
  } else {
    data = std::move(bytes);
  }
#endif
  return true;
}

// Deletes depth first, because RegDeleteKeyW does not remove a key that still has subkeys. The
// first failure ends the walk and is returned; subkeys deleted before it stay deleted.
LSTATUS DeleteTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  // The names are collected before anything is deleted: deleting during the enumeration would
  // shift the indexes and skip subkeys.
  std::vector<std::wstring> subkeys;
  wchar_t name[512];
  for (DWORD index = 0;; ++index) {
    DWORD size = 512;
    if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) {
    status = DeleteTree(root, path + L"\\" + subkey);
    if (status != ERROR_SUCCESS) return status;
  }
  return RegDeleteKeyW(root, path.c_str());
}

// Keeps one entry per key, under the spelling first met. Once a key is marked as a whole tree it
// stays so, and values named later are still added to it. A null value means the key itself was
// named.
void RecordTouch(std::vector<TouchedKey>& touched, const std::wstring& key, bool tree, const std::wstring* value) {
  for (TouchedKey& t : touched) {
    if (hv::EqualsNoCaseAZ(t.name.c_str(), key.c_str())) {
      t.tree = t.tree || tree;
      if (value && std::none_of(t.values.begin(), t.values.end(), [&](const std::wstring& known) {
            return hv::EqualsNoCaseAZ(known.c_str(), value->c_str());
          })) {
        t.values.push_back(*value);
      }
      return;
    }
  }
  TouchedKey entry{key, tree, {}};
  if (value) entry.values.push_back(*value);
  touched.push_back(std::move(entry));
}

// The keys and values named by registry-editor text.
void CollectTouches(const std::vector<std::wstring>& lines, std::vector<TouchedKey>& touched) {
  std::wstring current;
  for (const std::wstring& line : lines) {
    // This test comes before the plain "[" one, which "[-KEY]" would match as well. A "[KEY]" line
    // alone records nothing; the key is entered with its first value line. So "[-K]", "[K]",
    // "v"=... gives one entry for K, with tree set and the value v.
    if (line.rfind(L"[-", 0) == 0 && line.size() > 3 && line.back() == L']') {
      RecordTouch(touched, line.substr(2, line.size() - 3), true, nullptr);
      current.clear();
    } else if (line.rfind(L"[", 0) == 0 && line.size() > 2 && line.back() == L']') {
      current = line.substr(1, line.size() - 2);
    } else if (!current.empty()) {
      std::wstring name;
      size_t end = 0;
      if (ParseValueName(line, name, end)) RecordTouch(touched, current, false, &name);
    }
  }
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\n') {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a line break still counts, but no empty line is added after a final break.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Describe(const std::wstring& text) { return hv::ToUtf8(text); }

}  // namespace

// ---- writing ----

UndoFileWriter::~UndoFileWriter() {
  if (file_) std::fclose(file_);
}

bool UndoFileWriter::Create(const std::string& path, std::string& error) {
  std::string folder = FolderOf(path);
  if (!folder.empty()) MakeFolders(folder);
#ifdef _WIN32
  file_ = _wfopen(hv::FromUtf8(path).c_str(), L"wxb");
#else
  // O_EXCL makes the open fail with EEXIST when the name is taken, which is what CreateUndoFileIn
  // looks for before it tries the next name. Mode 0600 keeps the journal readable by its owner
  // only.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; when it fails, the
  // descriptor has to be closed here.
  if (fd >= 0 && !file_) close(fd);
#endif
  if (!file_) {
    error = "cannot create the undo file '" + path + "': " + std::strerror(errno);
    return false;
  }
  path_ = path;
  if (!AppendDurably(kHeader)) {
    error = "cannot write the undo file '" + path + "'";
    return false;
  }
  return true;
}

bool UndoFileWriter::AppendDurably(const std::string& bytes) {
  if (!file_) return false;
  // fflush only hands the bytes to the system; the sync below is what puts them on disk. Both must
  // succeed before a record may be reported as kept.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(file_)) == 0;
#else
  return fsync(fileno(file_)) == 0;
#endif
}

// The text is written as given, so it has to end with a line break; otherwise the next record mark
// would join its last line and not be recognised. The count and the touched keys change only after
// the bytes are on disk.
bool UndoFileWriter::AppendRegistry(const std::wstring& regText) {
  std::string bytes = kRecordMark + std::to_string(records_ + 1) + "\r\n" + hv::ToUtf8(regText);
  if (!AppendDurably(bytes)) return false;
  ++records_;
  CollectTouches(SplitLines(regText), touched_);
  return true;
}

bool UndoFileWriter::AppendCreatedFile(const std::wstring& path) {
  std::string bytes =
      kRecordMark + std::to_string(records_ + 1) + " file\r\n" + kFileMark + hv::ToUtf8(path) + "\r\n\r\n";
  if (!AppendDurably(bytes)) return false;
  ++records_;
  return true;
}

// ---- reading and restoring ----

bool ReadUndoFile(const std::string& path, std::vector<UndoRecord>& records, std::string& error) {
  records.clear();
#ifdef _WIN32
  std::ifstream in(hv::FromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  if (!in) {
    error = "cannot open the undo file '" + path + "'";
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<std::wstring> lines = SplitLines(hv::FromUtf8(buffer.str()));
  // A separate check from the journal mark below: this line is shared by every registry-editor
  // export, the mark is not.
  if (lines.empty() || lines[0] != L"Windows Registry Editor Version 5.00") {
    error = path + ":1: not an undo file (no registry-editor header)";
    return false;
  }
  bool sawJournalMark = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::wstring& line = lines[i];
    std::string where = path + ":" + std::to_string(i + 1) + ": ";
    if (line == L"; hivora undo journal") {
      sawJournalMark = true;
    } else if (line.rfind(L"; record ", 0) == 0) {
      records.push_back(UndoRecord{});
      // The suffix tells the two kinds apart: "; record 2 file" opens a file record, "; record 2"
      // a registry record.
      records.back().isFile = line.size() > 5 && line.compare(line.size() - 5, 5, L" file") == 0;
    } else if (line.rfind(L"; file: ", 0) == 0) {
      if (records.empty() || !records.back().isFile) {
        error = where + "a file line outside a file record";
        return false;
      }
      records.back().file = line.substr(8);
    } else if (line.empty() || line[0] == L';') {
      continue;
    } else {
      // Comments and blank lines were passed over above, so what is left must belong to a registry
      // record. Lines are stored unparsed; a malformed one is reported by RestoreRecords.
      if (records.empty() || records.back().isFile) {
        error = where + "registry text outside a record";
        return false;
      }
      records.back().lines.push_back(line);
    }
  }
  if (!sawJournalMark) {
    error = path + ": not an undo file of hivora";
    return false;
  }
  return true;
}

void RestoreRecords(const std::vector<UndoRecord>& records, bool dryRun, std::vector<std::string>& steps,
                    size_t& failures) {
  failures = 0;
  auto fail = [&](const std::string& what) {
    steps.push_back("FAILED: " + what);
    ++failures;
  };
  // Newest first, so that the oldest state wins. If record 1 holds v=A and record 2 holds v=B,
  // going backwards sets B and then A, the value from before the first change.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (record->isFile) {
      steps.push_back("delete the file " + Describe(record->file));
      // A file that is already gone counts as restored. The same holds for a missing key further
      // down.
      if (!dryRun && !DeleteFileW(record->file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail("cannot delete " + Describe(record->file));
      }
      continue;
    }
    HKEY current = nullptr;
    std::wstring currentName;
    auto closeCurrent = [&] {
      if (current) RegCloseKey(current);
      current = nullptr;
    };
    for (const std::wstring& line : record->lines) {
      if (line.size() > 3 && line.rfind(L"[-", 0) == 0 && line.back() == L']') {
        // The open handle is closed before the delete, since it may belong to the key about to go.
        // A "[KEY]" line must follow before values can be set again.
        closeCurrent();
        std::wstring name = line.substr(2, line.size() - 3);
        HKEY root = nullptr;
        std::wstring path;
        if (!SplitKeyName(name, root, path) || path.empty()) {
          fail("unknown key " + Describe(name));
          continue;
        }
        steps.push_back("delete the key " + Describe(name));
        if (!dryRun) {
          LSTATUS status = DeleteTree(root, path);
          if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail("cannot delete " + Describe(name));
        }
      } else if (line.size() > 2 && line[0] == L'[' && line.back() == L']') {
        closeCurrent();
        currentName = line.substr(1, line.size() - 2);
        HKEY root = nullptr;
        std::wstring path;
        if (!SplitKeyName(currentName, root, path) || path.empty()) {
          fail("unknown key " + Describe(currentName));
          currentName.clear();
          continue;
        }
        steps.push_back("set the key " + Describe(currentName));
        // A dry run leaves current null, so the value lines below are parsed and checked but
        // nothing is written.
        if (!dryRun && RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current,
                                       nullptr) != ERROR_SUCCESS) {
          fail("cannot open or create " + Describe(currentName));
          // With no open key, each following value line that sets data is counted as a failure of
          // its own.
          current = nullptr;
        }
      } else {
        std::wstring name;
        size_t end = 0;
        if (!ParseValueName(line, name, end)) {
          fail("unreadable line " + Describe(line));
          continue;
        }
        std::wstring rest = line.substr(end);
        if (rest == L"=-") {
          if (current) RegDeleteValueW(current, name.c_str());  // absent already: nothing to do
          continue;
        }
        DWORD type = 0;
        std::vector<BYTE> data;
        if (!ParseHexData(rest, type, data)) {
          fail("unreadable value " + Describe(line));
          continue;
        }
        if (!dryRun && (!current || RegSetValueExW(current, name.c_str(), 0, type, data.data(),
                                                   static_cast<DWORD>(data.size())) != ERROR_SUCCESS)) {
          fail("cannot set " + Describe(currentName) + " " + Describe(name.empty() ? L"(Default)" : name));
        }
      }
    }
    closeCurrent();
  }
}

std::vector<TouchedKey> TouchedKeys(const std::vector<UndoRecord>& records) {
  std::vector<TouchedKey> touched;
  for (const UndoRecord& record : records) {
    if (!record.isFile) CollectTouches(record.lines, touched);
  }
  return touched;
}

std::string DefaultUndoFolder() {
#ifdef _WIN32
  wchar_t folder[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder))) {
    return hv::ToUtf8(folder) + "\\Hivora\\undo";
  }
  return "undo";
#else
  // A variable that is set but empty is treated as unset. Without either one the folder is
  // relative to the working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/hivora/undo";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/hivora/undo";
  return "hivora-undo";
#endif
}

std::string NewUndoFileName(int attempt) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  char text[64];
  std::strftime(text, sizeof(text), "fix-%Y%m%d-%H%M%S", &parts);
  std::string name = text;
  if (attempt > 0) {
    char suffix[16];  // room for any int
    // Attempt 0 has no suffix, attempt 1 gives "_02" and attempt 98 "_99". '.' sorts before '_',
    // so the plain name comes first, and the two digits keep "_02" ahead of "_10".
    std::snprintf(suffix, sizeof(suffix), "_%02d", attempt + 1);
    name += suffix;
  }
  return name + ".reg";
}

bool CreateUndoFileIn(UndoFileWriter& writer, const std::string& folder, std::string& path, std::string& error) {
#ifdef _WIN32
  const char* separator = "\\";
#else
  const char* separator = "/";
#endif
  constexpr int kAttempts = 99;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The name is built anew on each attempt, so it follows the clock if the second changes
    // meanwhile.
    path = folder + separator + NewUndoFileName(attempt);
    if (writer.Create(path, error)) return true;
    // Only a taken name is worth another attempt. The test depends on errno still holding the
    // error of Create's open, so no call that may change errno belongs between the two.
    if (errno != EEXIST) return false;
  }
  return false;
}

std::vector<std::string> ListUndoFiles(const std::string& folder) {
  std::vector<std::string> files;
#ifdef _WIN32
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(hv::FromUtf8(folder + "\\fix-*.reg").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      files.push_back(folder + "\\" + hv::ToUtf8(data.cFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
#else
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind("fix-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0) {
        files.push_back(folder + "/" + name);
      }
    }
    closedir(dir);
  }
#endif
  // readdir promises no order. The names begin with the time, largest unit first, so sorting by
  // name puts the oldest first.
  std::sort(files.begin(), files.end());
  return files;
}

// ---- the sink ----

HRESULT STDMETHODCALLTYPE FixSink::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both bases derive from IUnknown, so one of them has to answer for it each time: COM compares
  // IUnknown pointers to tell objects apart. The journal interface is offered only when there is a
  // writer to record to.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVexRSEvents)) {
    *object = static_cast<IVexRSEvents*>(this);
  } else if (IsEqualIID(iid, IID_IVexRSUndoJournal) && writer_) {
    *object = static_cast<IVexRSUndoJournal*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE FixSink::AddRef() { return refs_.fetch_add(1) + 1; }

// The count starts at 1, held by whoever created the sink, and the private destructor leaves this
// as the way to destroy it. The result is kept in a local because the members are gone after the
// delete. The writer is not owned and has to outlive the sink.
ULONG STDMETHODCALLTYPE FixSink::Release() {
  ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE FixSink::OnFixReport(const wchar_t* summary, const wchar_t*, DWORD, DWORD, DWORD, DWORD,
                                                DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
  // A null summary is kept as an empty string, so the list has one entry per report.
  reports_.push_back(summary ? summary : L"");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FixSink::RecordRegistry(const wchar_t* regText) {
  // S_OK means the record is already on disk, so a change made only after it can be undone. A
  // missing writer, null text or failed write all give E_FAIL.
  return writer_ && regText && writer_->AppendRegistry(regText) ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE FixSink::RecordCreatedFile(const wchar_t* path) {
  return writer_ && path && writer_->AppendCreatedFile(path) ? S_OK : E_FAIL;
}

// Moving the list out leaves the member empty, so the next call returns only later reports.
std::vector<std::wstring> FixSink::TakeReports() { return std::move(reports_); }

}  // namespace hivora::host
