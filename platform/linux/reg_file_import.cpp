// Import of .reg files as the Windows registry editor writes them:
// "Windows Registry Editor Version 5.00" (UTF-16LE with BOM, or UTF-8 with or without BOM) and
// "REGEDIT4" (the ANSI code page; its hex(2)/hex(7) data are ANSI bytes, turned into UTF-16 as
// the editor does on import).
//
// The file is streamed twice: the first pass only checks it, the second applies it, so a
// malformed file changes nothing and memory stays near the size of what is stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/text.h"
#include "reg_classes_view.h"
#include "registry_store.h"

namespace hv {
namespace {

using Key = RegistryStore::Key;

constexpr char16_t kInvalidUtf8 = 0xFFFF;  // stands in for a byte that is not UTF-8

enum class Encoding { Utf16Le, Utf8, Ansi };

// REGEDIT4 text is Windows-1252 whatever the machine's code page: the code page of the
// machines that wrote such files.
constexpr UINT kRegedit4CodePage = 1252;

void AppendWindows1252(const uint8_t* bytes, size_t n, std::u16string& out) {
  if (n == 0) return;
  std::wstring wide(n, L'\0');  // one character per byte
  const int got = MultiByteToWideChar(kRegedit4CodePage, 0, reinterpret_cast<const char*>(bytes),
                                      static_cast<int>(n), wide.data(), static_cast<int>(n));
  for (int i = 0; i < got; ++i) out.push_back(static_cast<char16_t>(wide[i]));
}


// Physical lines of a .reg file as UTF-16 units, read in blocks.
class LineReader {
 public:
  ~LineReader() {
    if (file_) std::fclose(file_);
  }

  bool Open(const std::string& path, std::string& error) {
    // Only a regular file is read: a FIFO would block the open (hence O_NONBLOCK) and a read
    // without end, a device such as /dev/zero would never end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = path + ": cannot open the file";
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = path + (S_ISDIR(st.st_mode) ? ": is a directory, not a .reg file" : ": not a regular file");
      close(fd);
      return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_ = fdopen(fd, "rb");
    if (!file_) {
      close(fd);
      error = path + ": cannot open the file";
      return false;
    }
    raw_.resize(kBlock);
    Start();
    return true;
  }

  // Reads the file again from its start (the same open file, so a file renamed over it meanwhile
  // is not picked up).
  void Restart() {
    std::rewind(file_);
    text_.clear();
    pos_ = 0;
    rawPos_ = rawEnd_ = 0;
    eof_ = readFailed_ = oddLastByte_ = lineTooLong_ = false;
    lineNumber_ = 0;
    Start();
  }

  // Size and modification time, to tell whether the file changed between the two passes.
  std::pair<long long, long long> Stamp() const {
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) return {-1, -1};
    return {static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }

  // The next line without its terminator (CR LF, LF or CR); false at the end of the file.
  bool Next(RegUnits& line) {
    for (;;) {
      const size_t n = text_.size();
      for (size_t i = pos_; i < n; ++i) {
        const char16_t c = text_[i];
        if (c != u'\n' && c != u'\r') continue;
        if (c == u'\r' && i + 1 == n && !Exhausted()) break;  // a LF may follow in the next block
        if (i - pos_ > kMaxLineUnits) return TooLong();
        line = RegUnits(text_).substr(pos_, i - pos_);
        pos_ = i + 1;
        if (c == u'\r' && pos_ < n && text_[pos_] == u'\n') ++pos_;
        ++lineNumber_;
        return true;
      }
      if (Exhausted()) {
        if (pos_ >= text_.size()) return false;
        if (text_.size() - pos_ > kMaxLineUnits) return TooLong();
        line = RegUnits(text_).substr(pos_);
        pos_ = text_.size();
        ++lineNumber_;
        return true;
      }
      text_.erase(0, pos_);
      pos_ = 0;
      if (text_.size() > kMaxLineUnits) return TooLong();  // else a file without line ends is held whole
      if (!DecodeMore()) return false;
    }
  }

  uint64_t LineNumber() const { return lineNumber_; }
  // Next() stopped at a line longer than kMaxLineUnits.
  bool LineTooLong() const { return lineTooLong_; }
  Encoding FileEncoding() const { return encoding_; }
  bool ReadFailed() const { return readFailed_; }
  // A UTF-16 file whose length is odd.
  bool OddLastByte() const { return oddLastByte_; }

 private:
  static constexpr size_t kBlock = 1 << 20;

 public:
  // The longest line read: far above the longest key line (512 levels of 255 characters) and
  // a value of a megabyte written as one quoted string.
  static constexpr size_t kMaxLineUnits = size_t{4} << 20;

 private:

  // Reads the first block and tells the encoding from the BOM or the header.
  void Start() {
    rawEnd_ = std::fread(raw_.data(), 1, raw_.size(), file_);
    if (std::ferror(file_)) readFailed_ = true;
    eof_ = rawEnd_ < raw_.size();
    const uint8_t* b = raw_.data();
    if (rawEnd_ >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
      encoding_ = Encoding::Utf16Le;
      rawPos_ = 2;
    } else if (rawEnd_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      encoding_ = Encoding::Utf8;
      rawPos_ = 3;
    } else if (rawEnd_ >= 2 && b[0] != 0 && b[1] == 0) {
      encoding_ = Encoding::Utf16Le;  // UTF-16LE that lost its BOM
    } else if (rawEnd_ >= 8 && std::string_view(reinterpret_cast<const char*>(b), 8) == "REGEDIT4") {
      encoding_ = Encoding::Ansi;
    } else {
      encoding_ = Encoding::Utf8;
    }
  }

  bool TooLong() {
    lineTooLong_ = true;
    return false;
  }

  bool Exhausted() const { return eof_ && rawPos_ >= rawEnd_; }

  bool Refill() {
    if (eof_) return rawPos_ < rawEnd_;
    const size_t keep = rawEnd_ - rawPos_;
    std::memmove(raw_.data(), raw_.data() + rawPos_, keep);
    rawPos_ = 0;
    const size_t got = std::fread(raw_.data() + keep, 1, raw_.size() - keep, file_);
    if (std::ferror(file_)) readFailed_ = true;
    rawEnd_ = keep + got;
    eof_ = got < raw_.size() - keep;
    return rawEnd_ > 0;
  }

  // Decodes what is buffered; false when nothing more can be had.
  bool DecodeMore() {
    if (rawPos_ >= rawEnd_ && !Refill()) return false;
    if (!eof_ && rawEnd_ - rawPos_ < 4) Refill();
    const uint8_t* b = raw_.data();
    size_t p = rawPos_;
    const size_t end = rawEnd_;
    text_.reserve(text_.size() + (end - p));
    switch (encoding_) {
      case Encoding::Utf16Le:
        for (; p + 1 < end; p += 2) text_.push_back(static_cast<char16_t>(b[p] | (b[p + 1] << 8)));
        if (p < end && eof_) {
          oddLastByte_ = true;
          p = end;
        }
        break;
      case Encoding::Ansi:
        AppendWindows1252(b + p, end - p, text_);
        p = end;
        break;
      case Encoding::Utf8:
        while (p < end) {
          const uint8_t c = b[p];
          if (c < 0x80) {
            text_.push_back(c);
            ++p;
            continue;
          }
          const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
          if (extra < 0 || c > 0xF4) {
            text_.push_back(kInvalidUtf8);
            ++p;
            continue;
          }
          if (p + extra >= end) {
            if (!eof_) goto next_block;  // the sequence ends in the next block
            text_.push_back(kInvalidUtf8);
            ++p;
            continue;
          }
          uint32_t cp = c & (0x3F >> extra);
          bool ok = true;
          for (int k = 1; ok && k <= extra; ++k) {
            if ((b[p + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b[p + k] & 0x3F);
          }
          if (!ok || (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
              cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            text_.push_back(kInvalidUtf8);
            ++p;
            continue;
          }
          if (cp >= 0x10000) {
            text_.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            text_.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
          } else {
            text_.push_back(static_cast<char16_t>(cp));
          }
          p += extra + 1;
        }
      next_block:
        break;
    }
    rawPos_ = p;
    return true;
  }

  FILE* file_ = nullptr;
  std::vector<uint8_t> raw_;
  size_t rawPos_ = 0;
  size_t rawEnd_ = 0;
  bool eof_ = false;
  bool readFailed_ = false;
  bool oddLastByte_ = false;
  bool lineTooLong_ = false;
  Encoding encoding_ = Encoding::Utf8;
  std::u16string text_;
  size_t pos_ = 0;
  uint64_t lineNumber_ = 0;
};

// What the parser found, in file order. Without a sink the parser only checks the file.
class ImportSink {
 public:
  virtual ~ImportSink() = default;
  virtual void BeginKey(RegistryStore::Root root, bool classes, RegUnits path) = 0;
  virtual void DeleteKey(RegistryStore::Root root, bool classes, RegUnits path) = 0;
  virtual void SetValue(RegUnits name, DWORD type, const uint8_t* data, size_t size) = 0;
  virtual void DeleteValue(RegUnits name) = 0;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

RegUnits TrimBlanks(RegUnits s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool StartsWithNoCase(RegUnits s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != static_cast<char16_t>(prefix[i])) return false;
  }
  return true;
}

class RegFileParser {
 public:
  RegFileParser(LineReader& reader, const std::string& file, ImportSink* sink)
      : reader_(reader), file_(file), sink_(sink) {}

  bool Run(std::string& error) {
    RegUnits line;
    if (!reader_.Next(line)) {
      if (reader_.LineTooLong()) return FailTooLong(error);
      return Fail(error, "empty file, expected \"Windows Registry Editor Version 5.00\"");
    }
    const RegUnits header = TrimBlanks(line);
    if (header == u"Windows Registry Editor Version 5.00") {
      ansi_ = false;
    } else if (header == u"REGEDIT4") {
      ansi_ = true;
    } else {
      return Fail(error, "not a registry file: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    }
    while (reader_.Next(line)) {
      if (!ParseLine(line, error)) return false;
    }
    if (reader_.LineTooLong()) return FailTooLong(error);
    if (reader_.OddLastByte()) return Fail(error, "the file ends inside a UTF-16 character");
    if (reader_.ReadFailed()) {
      error = file_ + ": read error";
      return false;
    }
    return true;
  }

 private:
  bool Fail(std::string& error, const std::string& what) {
    error = file_ + ":" + std::to_string(reader_.LineNumber()) + ": " + what;
    return false;
  }

  bool FailTooLong(std::string& error) {
    error = file_ + ":" + std::to_string(reader_.LineNumber() + 1) + ": line longer than " +
            std::to_string(LineReader::kMaxLineUnits) + " characters";
    return false;
  }

  bool ParseLine(RegUnits line, std::string& error) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return true;
    if (reader_.FileEncoding() == Encoding::Utf8) {
      for (char16_t c : line)
        if (c == kInvalidUtf8) return Fail(error, "text is not valid UTF-8");
    }
    const char16_t first = line[i];
    if (first == u';') return true;
    if (first == u'[') return ParseKeyLine(TrimBlanks(line.substr(i)), error);
    if (first == u'@' || first == u'"') return ParseValueLine(line.substr(i), error);
    return Fail(error, "expected a [key], a value or a comment");
  }

  bool ParseKeyLine(RegUnits line, std::string& error) {
    if (line.back() != u']') return Fail(error, "key line without closing ']'");
    RegUnits inner = line.substr(1, line.size() - 2);
    bool deletion = false;
    if (!inner.empty() && inner[0] == u'-') {
      deletion = true;
      inner = inner.substr(1);
    }
    const size_t sep = inner.find(u'\\');
    const RegUnits rootName = inner.substr(0, sep);
    RegistryStore::Root root;
    bool classes;
    if (!ParseRootName(rootName, root, classes))
      return Fail(error, "unknown root key \"" + Utf8Of(rootName) + "\"");
    RegUnits path = sep == RegUnits::npos ? RegUnits() : inner.substr(sep + 1);
    // One trailing backslash is taken as regedit takes it: "[HKEY_CURRENT_USER\]", as hive
    // exporters write the root of a mounted hive, is the root itself.
    if (path.size() > 1 && path.back() == u'\\') path = path.substr(0, path.size() - 1);
    if (path.find(u'\0') != RegUnits::npos) return Fail(error, "a key name holds a NUL character");
    // HKEY_CLASSES_ROOT\X is stored as ...\SOFTWARE\Classes\X: two levels more.
    size_t levels = classes ? 2 : 0;
    size_t start = 0;
    while (!path.empty() && start <= path.size()) {
      size_t end = path.find(u'\\', start);
      if (end == RegUnits::npos) end = path.size();
      if (end == start) return Fail(error, "empty key name in the path");
      if (end - start > kMaxKeyNameLength) return Fail(error, "key name longer than 255 characters");
      if (++levels > kMaxKeyDepth)
        return Fail(error, "key nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
      start = end + 1;
    }
    if (deletion && path.empty()) return Fail(error, "a root key cannot be deleted");
    inKey_ = !deletion;
    if (sink_) {
      if (deletion)
        sink_->DeleteKey(root, classes, path);
      else
        sink_->BeginKey(root, classes, path);
    }
    return true;
  }

  // Reads a quoted text with \\ and \" escapes from s[i] (just past the opening quote).
  // Returns false when the closing quote is missing.
  static bool ReadQuoted(RegUnits s, size_t& i, std::u16string& out) {
    out.clear();
    while (i < s.size()) {
      const char16_t c = s[i];
      if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
        out.push_back(s[i + 1]);
        i += 2;
      } else if (c == u'"') {
        ++i;
        return true;
      } else {
        out.push_back(c);
        ++i;
      }
    }
    return false;
  }

  bool ParseValueLine(RegUnits line, std::string& error) {
    if (!inKey_) return Fail(error, "value outside of a key");
    size_t i = 1;
    if (line[0] == u'@') {
      name_.clear();
    } else if (!ReadQuoted(line, i, name_)) {
      return Fail(error, "value name without closing quote");
    }
    if (name_.size() > kMaxValueNameLength) return Fail(error, "value name longer than 16383 characters");
    if (name_.find(u'\0') != std::u16string::npos) return Fail(error, "a value name holds a NUL character");
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] != u'=') return Fail(error, "expected '=' after the value name");
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    const RegUnits rest = line.substr(i);
    if (rest.empty()) return Fail(error, "missing value data");
    if (rest[0] == u'"') {
      size_t j = 1;
      if (!ReadQuoted(rest, j, text_)) return Fail(error, "string without closing quote");
      if (!TrimBlanks(rest.substr(j)).empty()) return Fail(error, "unexpected text after the closing quote");
      // The quoted form ends at the first NUL when read back: such data needs hex(1).
      if (text_.find(u'\0') != std::u16string::npos)
        return Fail(error, "a quoted string holds a NUL character (write such data as hex(1))");
      data_.resize((text_.size() + 1) * 2);
      for (size_t k = 0; k < text_.size(); ++k) {
        data_[2 * k] = static_cast<uint8_t>(text_[k] & 0xFF);
        data_[2 * k + 1] = static_cast<uint8_t>(text_[k] >> 8);
      }
      data_[data_.size() - 2] = data_[data_.size() - 1] = 0;
      if (sink_) sink_->SetValue(name_, REG_SZ, data_.data(), data_.size());
      return true;
    }
    if (TrimBlanks(rest) == u"-") {
      if (sink_) sink_->DeleteValue(name_);
      return true;
    }
    if (StartsWithNoCase(rest, "dword:")) {
      const RegUnits digits = TrimBlanks(rest.substr(6));
      if (digits.empty() || digits.size() > 8) return Fail(error, "dword value needs 1 to 8 hex digits");
      uint32_t v = 0;
      for (char16_t c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return Fail(error, "invalid hex digit in a dword value");
        v = (v << 4) | static_cast<uint32_t>(d);
      }
      const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)};
      if (sink_) sink_->SetValue(name_, REG_DWORD, bytes, 4);
      return true;
    }
    if (StartsWithNoCase(rest, "hex")) {
      size_t j = 3;
      DWORD type = REG_BINARY;
      if (j < rest.size() && rest[j] == u'(') {
        ++j;
        uint64_t t = 0;
        size_t digits = 0;
        while (j < rest.size() && HexDigit(rest[j]) >= 0) {
          t = (t << 4) | static_cast<uint64_t>(HexDigit(rest[j]));
          ++j;
          ++digits;
        }
        if (digits == 0 || digits > 8 || j >= rest.size() || rest[j] != u')')
          return Fail(error, "invalid type in hex(...)");
        ++j;
        type = static_cast<DWORD>(t);
      }
      if (j >= rest.size() || rest[j] != u':') return Fail(error, "expected ':' after hex");
      if (!ParseHexBytes(rest.substr(j + 1), error)) return false;
      if (ansi_ && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        // REGEDIT4 writes these as bytes of the ANSI code page.
        text_.clear();
        AppendWindows1252(data_.data(), data_.size(), text_);
        data_.resize(text_.size() * 2);
        for (size_t k = 0; k < text_.size(); ++k) {
          data_[2 * k] = static_cast<uint8_t>(text_[k] & 0xFF);
          data_[2 * k + 1] = static_cast<uint8_t>(text_[k] >> 8);
        }
      }
      if (sink_) sink_->SetValue(name_, type, data_.data(), data_.size());
      return true;
    }
    return Fail(error, "unknown value type");
  }

  // Comma-separated hex bytes; a trailing backslash continues them on the next line.
  bool ParseHexBytes(RegUnits s, std::string& error) {
    data_.clear();
    size_t j = 0;
    for (;;) {
      while (j < s.size() && IsBlank(s[j])) ++j;
      if (j == s.size()) return true;
      if (s[j] == u'\\') {
        if (!TrimBlanks(s.substr(j + 1)).empty()) return Fail(error, "unexpected text after '\\'");
        RegUnits next;
        if (!reader_.Next(next)) {
          if (reader_.LineTooLong()) return FailTooLong(error);
          return Fail(error, "file ends inside a continued value");
        }
        s = next;
        j = 0;
        continue;
      }
      const int hi = HexDigit(s[j]);
      if (hi < 0) return Fail(error, "invalid hex byte");
      int byte = hi;
      ++j;
      if (j < s.size() && HexDigit(s[j]) >= 0) {
        byte = (hi << 4) | HexDigit(s[j]);
        ++j;
      }
      data_.push_back(static_cast<uint8_t>(byte));
      while (j < s.size() && IsBlank(s[j])) ++j;
      if (j == s.size()) return true;
      if (s[j] == u',') {
        ++j;
        continue;
      }
      if (s[j] == u'\\') continue;
      return Fail(error, "expected ',' between hex bytes");
    }
  }

  // For messages: UTF-16 units to UTF-8 (a lone surrogate becomes U+FFFD).
  static std::string Utf8Of(RegUnits s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t c = s[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }

  LineReader& reader_;
  const std::string& file_;
  ImportSink* sink_;
  bool ansi_ = false;
  bool inKey_ = false;
  std::u16string name_;
  std::u16string text_;
  std::vector<uint8_t> data_;
};

// Applies a checked file to a store; the caller holds the store's lock for writing.
class StoreSink final : public ImportSink {
 public:
  explicit StoreSink(RegistryStore& store) : store_(store) {}

  void BeginKey(RegistryStore::Root root, bool classes, RegUnits path) override {
    if (classes) {
      current_ = CreateClassesPath(store_, ClassesKey{}, path, nullptr).ValueKey();
      cacheRoot_ = -1;
      return;
    }
    current_ = CreatePlain(root, path);
  }

  void DeleteKey(RegistryStore::Root root, bool classes, RegUnits path) override {
    cacheRoot_ = -1;
    current_ = nullptr;
    if (classes) {
      const ClassesKey key = FindClassesPath(store_, ClassesKey{}, path);
      if (key.user) store_.DeleteTree(key.user);
      if (key.machine) store_.DeleteTree(key.machine);
      return;
    }
    if (Key* key = store_.FindPath(store_.RootKey(root), path)) store_.DeleteTree(key);
  }

  void SetValue(RegUnits name, DWORD type, const uint8_t* data, size_t size) override {
    if (current_) store_.SetValue(current_, name, type, data, size);
  }

  void DeleteValue(RegUnits name) override {
    if (current_) store_.DeleteValue(current_, name);
  }

 private:
  // Exports list keys depth first, so most paths share their start with the previous one:
  // the keys of the previous path are reused while the components match exactly.
  Key* CreatePlain(RegistryStore::Root root, RegUnits path) {
    if (cacheRoot_ != static_cast<int>(root)) {
      cache_.clear();
      cacheRoot_ = static_cast<int>(root);
    }
    Key* current = store_.RootKey(root);
    size_t depth = 0;
    size_t start = 0;
    while (start < path.size()) {
      size_t end = path.find(u'\\', start);
      if (end == RegUnits::npos) end = path.size();
      const RegUnits component = path.substr(start, end - start);
      if (depth < cache_.size() && RegUnits(cache_[depth].name) == component) {
        current = cache_[depth].key;
      } else {
        cache_.resize(depth);
        current = store_.CreateChild(current, component, nullptr);
        cache_.push_back(CachedKey{std::u16string(component), current});
      }
      ++depth;
      start = end + 1;
    }
    cache_.resize(depth);
    return current;
  }

  struct CachedKey {
    std::u16string name;
    Key* key;
  };
  RegistryStore& store_;
  Key* current_ = nullptr;
  std::vector<CachedKey> cache_;
  int cacheRoot_ = -1;
};

}  // namespace

namespace {

bool ImportChecked(RegistryStore& store, const std::string& file, std::string& error) {
  LineReader reader;
  if (!reader.Open(file, error)) return false;
  const auto stamp = reader.Stamp();
  {
    RegFileParser check(reader, file, nullptr);
    if (!check.Run(error)) return false;
  }
  reader.Restart();
  if (reader.Stamp() != stamp) {
    error = file + ": the file changed while it was being imported";
    return false;
  }
  std::unique_lock lock(store.Mutex());
  RegistryStore::BulkLoad bulk(store);  // sorts what came out of order before the lock goes
  StoreSink sink(store);
  RegFileParser apply(reader, file, &sink);
  return apply.Run(error);
}

}  // namespace

bool ImportRegFileInto(RegistryStore& store, const std::string& file, std::string& error) {
  if (ImportChecked(store, file, error)) return true;
  // Messages quote the file's own text: it must not reach a terminal as control characters.
  error = EscapeForMessage(error);
  return false;
}

bool ImportRegFile(const std::string& file, std::string& error) {
  return ImportRegFileInto(*CurrentRegistry(), file, error);
}

}  // namespace hv
