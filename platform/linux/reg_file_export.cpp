// Export to a .reg file in the form the Windows registry editor writes and reads back:
// UTF-16LE with BOM, "Windows Registry Editor Version 5.00", CRLF line ends, keys depth first in
// enumeration order with their values in order, hex data wrapped near 80 columns with a
// trailing backslash. Whatever the quoted string form cannot carry exactly (a REG_SZ without
// its terminator, with an embedded NUL or line break, or of odd length) is written as hex(1),
// and a REG_DWORD that is not 4 bytes as hex(4), so an import gives back the same bytes.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hvplatform/machine.h"
#include "reg_classes_view.h"
#include "registry_store.h"

namespace hv {
namespace {

using Key = RegistryStore::Key;

class Utf16FileWriter {
 public:
  ~Utf16FileWriter() {
    if (file_) std::fclose(file_);
  }

  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    buffer_.reserve(kFlushAt + 4096);
    buffer_.push_back(0xFF);
    buffer_.push_back(0xFE);
    return true;
  }

  void Put(char16_t c) {
    buffer_.push_back(static_cast<uint8_t>(c & 0xFF));
    buffer_.push_back(static_cast<uint8_t>(c >> 8));
    ++column_;
  }
  void Put(const char* ascii) {
    while (*ascii) Put(static_cast<char16_t>(*ascii++));
  }
  void Put(RegUnits units) {
    for (char16_t c : units) Put(c);
  }
  void PutName(const RegName& name) {
    for (uint32_t i = 0; i < name.length; ++i) Put(name.Unit(i));
  }
  void EndLine() {
    Put(u'\r');
    Put(u'\n');
    column_ = 0;
    if (buffer_.size() >= kFlushAt) Flush();
  }
  size_t Column() const { return column_; }
  // The first thing that could not be written faithfully, if any.
  void NoteProblem(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }
  const std::string& Problem() const { return problem_; }

  bool Finish() {
    Flush();
    const bool ok = !failed_ && std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;

  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
  }

  FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t column_ = 0;
  bool failed_ = false;
  std::string problem_;
};

bool HasLineBreak(const RegName& name) {
  for (uint32_t i = 0; i < name.length; ++i)
    if (name.Unit(i) == u'\r' || name.Unit(i) == u'\n') return true;
  return false;
}

bool HasLineBreak(RegUnits text) { return text.find_first_of(u"\r\n") != RegUnits::npos; }

std::string Printable(RegUnits text) {
  std::string out;
  for (char16_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

char16_t UnitOf(const uint8_t* data, uint32_t i) { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); }

// REG_SZ data the quoted form gives back exactly: whole units, one terminating NUL at the end,
// no other NUL and no line break.
bool IsQuotableString(const uint8_t* data, uint32_t size) {
  if (size < 2 || size % 2 != 0) return false;
  const uint32_t units = size / 2;
  if (UnitOf(data, units - 1) != 0) return false;
  for (uint32_t i = 0; i + 1 < units; ++i) {
    const char16_t c = UnitOf(data, i);
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  }
  return true;
}

void PutEscaped(Utf16FileWriter& out, char16_t c) {
  if (c == u'\\' || c == u'"') out.Put(u'\\');
  out.Put(c);
}

void PutHexDigits(Utf16FileWriter& out, uint32_t value, int minDigits) {
  static const char kDigits[] = "0123456789abcdef";
  char buf[9];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value || n < minDigits);
  while (n > 0) out.Put(static_cast<char16_t>(buf[--n]));
}

void PutValue(Utf16FileWriter& out, const RegistryStore::Value* value, const std::u16string& keyPath) {
  const RegName name = RegistryStore::ValueName(value);
  // A .reg line cannot hold a line break; the file would not import back.
  if (HasLineBreak(name)) out.NoteProblem(Printable(keyPath) + ": a value name holds a line break");
  if (name.length == 0) {
    out.Put(u'@');
  } else {
    out.Put(u'"');
    for (uint32_t i = 0; i < name.length; ++i) PutEscaped(out, name.Unit(i));
    out.Put(u'"');
  }
  out.Put(u'=');
  const DWORD type = RegistryStore::ValueType(value);
  const uint8_t* data = RegistryStore::ValueData(value);
  const uint32_t size = RegistryStore::ValueSize(value);
  if (type == REG_SZ && IsQuotableString(data, size)) {
    out.Put(u'"');
    for (uint32_t i = 0; i + 1 < size / 2; ++i) PutEscaped(out, UnitOf(data, i));
    out.Put(u'"');
    out.EndLine();
    return;
  }
  if (type == REG_DWORD && size == 4) {
    out.Put("dword:");
    PutHexDigits(out, static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) | (uint32_t(data[3]) << 24), 8);
    out.EndLine();
    return;
  }
  if (type == REG_BINARY) {
    out.Put("hex:");
  } else {
    out.Put("hex(");
    PutHexDigits(out, type, 1);
    out.Put("):");
  }
  for (uint32_t i = 0; i < size; ++i) {
    PutHexDigits(out, data[i], 2);
    if (i + 1 == size) break;
    out.Put(u',');
    if (out.Column() > 76) {
      out.Put(u'\\');
      out.EndLine();
      out.Put("  ");
    }
  }
  out.EndLine();
}

void PutKeyBlock(Utf16FileWriter& out, const std::u16string& path, const Key* key, bool always) {
  if (!always && (!key || RegistryStore::ValueCount(key) == 0)) return;
  if (HasLineBreak(path)) out.NoteProblem(Printable(path) + ": a key name holds a line break");
  out.Put(u'[');
  out.Put(RegUnits(path));
  out.Put(u']');
  out.EndLine();
  for (uint32_t i = 0; key && i < RegistryStore::ValueCount(key); ++i) PutValue(out, RegistryStore::ValueAt(key, i), path);
  out.EndLine();
}

// Depth first; roots are written only when they hold values (a root always exists). The walk
// keeps its own stack: keys may nest far deeper than the call stack would hold.
void PutTree(Utf16FileWriter& out, std::u16string& path, const Key* top, bool isRoot) {
  struct Level {
    const Key* key;
    uint32_t next;       // the child to visit next
    size_t pathLength;   // the length of `path` at this key
  };
  PutKeyBlock(out, path, top, !isRoot);
  std::vector<Level> stack{{top, 0, path.size()}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= RegistryStore::ChildCount(level.key)) {
      path.resize(level.pathLength);
      stack.pop_back();
      continue;
    }
    const Key* child = RegistryStore::ChildAt(level.key, level.next++);
    path.resize(level.pathLength);
    path.push_back(u'\\');
    path += RegistryStore::KeyName(child).ToUnits();
    PutKeyBlock(out, path, child, true);
    stack.push_back({child, 0, path.size()});
  }
}

void PutClassesTree(const RegistryStore& store, Utf16FileWriter& out, std::u16string& path, ClassesKey top,
                    bool isRoot) {
  struct Level {
    ClassesKey key;
    ClassesChildCursor cursor;
    uint32_t next;
    size_t pathLength;
  };
  PutKeyBlock(out, path, top.ValueKey(), !isRoot);
  std::vector<Level> stack;
  stack.push_back({top, {}, 0, path.size()});
  stack.back().cursor.Reset(top);
  while (!stack.empty()) {
    Level& level = stack.back();
    const Key* child = level.cursor.Seek(level.next++);
    if (!child) {
      path.resize(level.pathLength);
      stack.pop_back();
      continue;
    }
    const std::u16string name = RegistryStore::KeyName(child).ToUnits();
    ClassesKey next;
    next.user = level.key.user ? store.FindChild(level.key.user, name) : nullptr;
    next.machine = level.key.machine ? store.FindChild(level.key.machine, name) : nullptr;
    path.resize(level.pathLength);
    path.push_back(u'\\');
    path += name;
    PutKeyBlock(out, path, next.ValueKey(), true);
    stack.push_back({next, {}, 0, path.size()});
    stack.back().cursor.Reset(next);
  }
}

}  // namespace

bool ExportRegistryFrom(const RegistryStore& store, const std::string& file, const wchar_t* keyPath,
                        std::string& error) {
  std::shared_lock lock(store.Mutex());
  const Key* start = nullptr;
  ClassesKey classesStart;
  bool classes = false;
  std::u16string path;
  if (keyPath && *keyPath) {
    const std::u16string units = ToRegUnits(keyPath);
    const size_t sep = units.find(u'\\');
    RegistryStore::Root root;
    if (!ParseRootName(RegUnits(units).substr(0, sep), root, classes)) {
      error = "unknown root key in \"" + Printable(units) + "\"";
      return false;
    }
    const RegUnits rest = sep == std::u16string::npos ? RegUnits() : RegUnits(units).substr(sep + 1);
    if (classes) {
      classesStart = rest.empty() ? ClassesRootKey(store) : FindClassesPath(store, ClassesKey{}, rest);
    } else {
      start = store.FindPath(store.RootKey(root), rest);
    }
    if ((classes && !rest.empty() && !classesStart.Exists()) || (!classes && !start)) {
      error = "registry key not found: " + Printable(units);
      return false;
    }
    if (classes) {
      path = u"HKEY_CLASSES_ROOT";
      // The view's own names: those of the part that answers for each key.
      size_t s = 0;
      ClassesKey walk = ClassesRootKey(store);
      while (s < rest.size()) {
        size_t e = rest.find(u'\\', s);
        if (e == RegUnits::npos) e = rest.size();
        if (e > s) {
          walk = FindClassesPath(store, walk, rest.substr(s, e - s));
          path.push_back(u'\\');
          path += RegistryStore::KeyName(walk.user ? walk.user : walk.machine).ToUnits();
        }
        s = e + 1;
      }
    } else {
      path = store.PathOf(start);
    }
  }
  Utf16FileWriter out;
  if (!out.Open(file)) {
    error = file + ": cannot create the file";
    return false;
  }
  out.Put("Windows Registry Editor Version 5.00");
  out.EndLine();
  out.EndLine();
  if (classes) {
    PutClassesTree(store, out, path, classesStart, path == u"HKEY_CLASSES_ROOT");
  } else if (start) {
    PutTree(out, path, start, RegistryStore::Parent(start) == nullptr);
  } else {
    for (int r = 0; r < RegistryStore::kRootCount; ++r) {
      path = RootLongName(static_cast<RegistryStore::Root>(r));
      PutTree(out, path, store.RootKey(static_cast<RegistryStore::Root>(r)), true);
    }
  }
  if (!out.Finish()) {
    error = file + ": write error";
    return false;
  }
  if (!out.Problem().empty()) {
    error = file + ": " + out.Problem() + ", which a .reg file cannot hold";
    std::remove(file.c_str());  // an unfaithful copy is worse than none
    return false;
  }
  return true;
}

bool ExportRegistry(const std::string& file, std::string& error, const wchar_t* keyPath) {
  return ExportRegistryFrom(*CurrentRegistry(), file, keyPath, error);
}

}  // namespace hv
