// Builds .reg files from fuzzer bytes, so that a fuzzer reaches shapes that random bytes
// almost never form: keys nested hundreds of levels deep (past the 512-level limit), lines of
// megabytes, thousands of values in a key, long hex continuations, deletions of whole trees,
// names near the length limits. The bytes choose the steps; the text is always close to valid,
// and a few steps splice raw bytes in to reach the errors too.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace hv::fuzz {

class RegGenerator {
 public:
  // `keyPaths`: key paths (below a root, backslash-separated) the steps prefer, e.g. the keys a
  // scan reads; `texts`: strings the values prefer, e.g. paths that exist on a machine.
  RegGenerator(FuzzedDataProvider& in, std::vector<std::string> keyPaths = {}, std::vector<std::string> texts = {})
      : in_(in), keyPaths_(std::move(keyPaths)), texts_(std::move(texts)) {}

  // The file's bytes; at most about `budget` bytes of text.
  std::string File(size_t budget) {
    const int encoding = in_.ConsumeIntegralInRange(0, 3);
    std::string text = encoding == 3 ? "REGEDIT4\r\n\r\n" : "Windows Registry Editor Version 5.00\r\n\r\n";
    while (in_.remaining_bytes() > 0 && text.size() < budget) Step(text, budget);
    if (encoding == 0) return Utf16(text);
    if (encoding == 1) return "\xEF\xBB\xBF" + text;
    return text;
  }

 private:
  static constexpr const char* kRoots[] = {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU",
                                           "HKEY_CLASSES_ROOT",  "HKCR", "HKEY_USERS",        "HKEY_CURRENT_CONFIG"};

  std::string Name() {
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0: return std::string(in_.ConsumeIntegralInRange<size_t>(1, 260), 'n');  // near 255
      case 1: return "k";
      case 2: return "{5B0E2E01-7C1D-4E0A-9A7B-2E2E00000001}";
      case 3: return in_.ConsumeRandomLengthString(24);
      default: return std::string(1, static_cast<char>('a' + in_.ConsumeIntegralInRange(0, 25)));
    }
  }

  std::string KeyPath() {
    std::string path;
    if (!keyPaths_.empty() && in_.ConsumeBool()) path = keyPaths_[in_.ConsumeIntegralInRange<size_t>(0, keyPaths_.size() - 1)];
    // Mostly shallow, sometimes past the nesting limit.
    const size_t extra = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<size_t>(0, 3)
                                           : in_.ConsumeIntegralInRange<size_t>(0, 600);
    for (size_t i = 0; i < extra; ++i) path += (path.empty() ? "" : "\\") + (i % 8 == 0 ? Name() : std::string("k"));
    return path;
  }

  std::string Text() {
    if (!texts_.empty() && in_.ConsumeBool()) return texts_[in_.ConsumeIntegralInRange<size_t>(0, texts_.size() - 1)];
    return in_.ConsumeRandomLengthString(64);
  }

  static std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      if (c == '\r' || c == '\n') c = ' ';
      out += c;
    }
    return out + "\"";
  }

  static void Hex(std::string& out, const std::string& bytes, bool continued) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
      if (i + 1 < bytes.size()) out += continued && i % 25 == 24 ? ",\\\r\n  " : ",";
    }
  }

  std::string Wide(const std::string& s, bool terminate) {
    std::string out;
    for (char c : s) out += {c, '\0'};
    if (terminate) out += std::string(2, '\0');
    return out;
  }

  void Value(std::string& out) {
    out += in_.ConsumeIntegralInRange(0, 9) == 0 ? std::string("@") : Quoted(Name());
    out += '=';
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0: out += Quoted(Text()); break;
      case 1: out += "dword:" + std::to_string(in_.ConsumeIntegralInRange(0, 99999999)); break;
      case 2: out += "hex:"; Hex(out, in_.ConsumeRandomLengthString(300), true); break;
      case 3: out += "hex(2):"; Hex(out, Wide(Text(), in_.ConsumeBool()), true); break;
      case 4: out += "hex(7):"; Hex(out, Wide(Text() + std::string(1, '\0') + Text(), true), true); break;
      case 5: out += "hex(" + std::to_string(in_.ConsumeIntegralInRange(0, 11)) + "):"; Hex(out, in_.ConsumeRandomLengthString(4), false); break;
      case 6: out += "-"; break;
      default: out += "hex(1):"; Hex(out, in_.ConsumeRandomLengthString(3), false); break;
    }
    out += "\r\n";
  }

  void Step(std::string& out, size_t budget) {
    switch (in_.ConsumeIntegralInRange(0, 9)) {
      case 0: case 1: case 2:  // a key
        out += std::string("[") + (in_.ConsumeIntegralInRange(0, 7) == 0 ? "-" : "") +
               kRoots[in_.ConsumeIntegralInRange<size_t>(0, 7)] + "\\" + KeyPath() + "]\r\n";
        break;
      case 3: case 4: case 5:  // a value
        Value(out);
        break;
      case 6: {  // many values in one key
        const size_t count = in_.ConsumeIntegralInRange<size_t>(1, 5000);
        for (size_t i = 0; i < count && out.size() < budget; ++i)
          out += "\"v" + std::to_string(i % 3000) + "\"=dword:" + std::to_string(i) + "\r\n";
        break;
      }
      case 7: {  // one long line, sometimes past the line limit
        const size_t length = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<size_t>(1, 70000)
                                                : in_.ConsumeIntegralInRange<size_t>(1, (size_t{4} << 20) + 8);
        out += "\"long\"=\"" + std::string(std::min(length, budget), 'x') + "\"\r\n";
        break;
      }
      case 8:  // comments, blank lines, stray bytes
        out += in_.ConsumeBool() ? "; " + in_.ConsumeRandomLengthString(40) + "\r\n" : "\r\n";
        break;
      default:  // raw bytes: the errors
        out += in_.ConsumeRandomLengthString(32);
        break;
    }
  }

  static std::string Utf16(const std::string& text) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + 2 * text.size());
    for (char c : text) out += {c, '\0'};
    return out;
  }

  FuzzedDataProvider& in_;
  std::vector<std::string> keyPaths_;
  std::vector<std::string> texts_;
};

}  // namespace hv::fuzz
