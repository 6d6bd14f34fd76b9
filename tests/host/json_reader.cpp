/*
 * Parses JSON text by recursive descent into a tree of JsonValue and looks members up in that
 * tree. ParseJson empties the target and runs a Reader once over the text; Document reads one
 * value and then insists on the end of the text. Value chooses the parser by the first character,
 * and Array and Object call Value again for what they hold. The parsers share one cursor, pos_,
 * which only moves forward. The first failure stores its message, and each caller passes the false
 * up until Document adds the offset.
 */
#include "json_reader.h"

#include <cstdlib>

#include <hvplatform/text.h>

namespace hv::test {

namespace {

// Keeps a reference to the text, so the text must outlive the reader. The cursor is not rewound,
// so one reader serves one Document call.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool Document(JsonValue& value, std::string& error) {
    SkipSpace();
    // The offset is where the cursor stopped, which can lie behind the faulty character: for "01"
    // both digits are consumed before the leading zero is refused, giving "offset 2: leading
    // zero".
    if (!Value(value, 0)) {
      error = "offset " + std::to_string(pos_) + ": " + error_;
      return false;
    }
    SkipSpace();
    // This is what refuses doubled output: in {"a":1}{} the first value ends at offset 7 and text
    // is left over.
    if (pos_ != s_.size()) {
      error = "offset " + std::to_string(pos_) + ": text after the value";
      return false;
    }
    return true;
  }

 private:
  // The result is false in every case, so a parser can record its message and give up in one
  // return statement.
  bool Fail(const char* what) {
    error_ = what;
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // compare() stops at the end of the text, so a cut "nul" is simply unequal to "null" and
    // nothing is read past the end. Letters after a full word, as in "nullx", are left for the
    // caller, which finds no separator there.
    if (s_.compare(pos_, n, word) != 0) return Fail("unknown literal");
    pos_ += n;
    return true;
  }

  bool Value(JsonValue& v, int depth) {
    // The outermost value has depth 0 and each array or object adds one, so depth 64 still parses
    // and 65 fails. The limit bounds the recursion and with it the stack used.
    if (depth > 64) return Fail("nested too deeply");
    if (pos_ >= s_.size()) return Fail("unexpected end");
    char c = s_[pos_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return String(v.text);
    }
    if (c == 't') {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
      return Literal("true");
    }
    if (c == 'f') {
      v.kind = JsonValue::Kind::Bool;
      return Literal("false");
    }
    if (c == 'n') {
      v.kind = JsonValue::Kind::Null;
      return Literal("null");
    }
    // Any other first character lands here, and Number refuses it with "bad value" when no digit
    // follows the optional minus.
    return Number(v);
  }

  bool Number(JsonValue& v) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return Fail("bad value");
    // digits is the index after the sign, so "-01" is refused like "01", while "0" and "0.5" pass
    // because their integer part is one digit long.
    if (s_[digits] == '0' && pos_ - digits > 1) return Fail("leading zero");
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      size_t fraction = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == fraction) return Fail("bad fraction");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      size_t exponent = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == exponent) return Fail("bad exponent");
    }
    v.kind = JsonValue::Kind::Number;
    // strtod gets a copy of just the characters checked above, so it cannot take in more than the
    // grammar allowed.
    v.number = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }

  bool Hex4(uint32_t& value) {
    if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') value |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') value |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') value |= static_cast<uint32_t>(h - 'A' + 10);
      else return Fail("bad \\u escape");
    }
    return true;
  }

  // Checks that the raw bytes are well-formed UTF-8 as they are copied.
  bool Utf8Sequence(std::string& out) {
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (extra < 0) return Fail("invalid UTF-8");
    if (pos_ + static_cast<size_t>(extra) >= s_.size()) return Fail("cut UTF-8");
    // The mask drops the length marker of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For C3 BC that leaves 0x03, and the loop makes it (0x03 << 6) | 0x3C =
    // 0xFC.
    uint32_t cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
      unsigned char t = static_cast<unsigned char>(s_[pos_ + static_cast<size_t>(i)]);
      if ((t & 0xC0) != 0x80) return Fail("invalid UTF-8");
      cp = (cp << 6) | (t & 0x3F);
    }
    // An overlong form spells a character in more bytes than it needs, such as E0 80 80 for zero.
    // Two-byte forms need no test here because the lead bytes C0 and C1 were refused above.
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Fail("invalid UTF-8");
    out.append(s_, pos_, static_cast<size_t>(extra) + 1);
    pos_ += static_cast<size_t>(extra) + 1;
    return true;
  }

  // Expects the cursor on the opening quote, which the callers have checked, and appends to out
  // without clearing it.
  bool String(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character in string");
      if (c >= 0x80) {
        // Utf8Sequence copies the whole character and moves the cursor itself, so the loop must
        // not step on as well.
        if (!Utf8Sequence(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return Fail("unterminated escape");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t unit = 0;
          if (!Hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.compare(pos_, 2, "\\u") != 0) return Fail("lone high surrogate");
            pos_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("bad low surrogate");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return Fail("lone low surrogate");
          }
          hv::AppendUtf8(out, unit);
          break;
        }
        default: return Fail("unknown escape");
      }
    }
  }

  bool Array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    // The closing bracket is accepted without an element only here, before the loop. After a comma
    // Value must succeed, so "[1,]" fails.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      // The element is parsed in place. The reference stays valid because nested calls grow only
      // the element's own lists, never this one.
      v.items.emplace_back();
      if (!Value(v.items.back(), depth + 1)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("unterminated array");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected , or ]");
    }
  }

  bool Object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      // A comma leads back here as well, so a closing brace right after it is refused.
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name");
      std::string name;
      if (!String(name)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected :");
      ++pos_;
      SkipSpace();
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      // Members are kept in document order and a repeated name is not refused; a lookup by name
      // then finds the first one.
      v.members.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("unterminated object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected , or }");
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Returns a reference to one shared null value when the name is absent or this is no object, so
// lookups such as json["a"]["b"] can be chained without checks in between.
const JsonValue& JsonValue::operator[](const std::string& name) const {
  static const JsonValue kNull;
  for (const auto& member : members) {
    if (member.first == name) return member.second;
  }
  return kNull;
}

// Tells a member that is present with the value null from one that is absent, which operator[]
// cannot.
bool JsonValue::Has(const std::string& name) const {
  for (const auto& member : members) {
    if (member.first == name) return true;
  }
  return false;
}

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
  // The parsers append to text, items and members, so leftovers of an earlier parse would mix with
  // the new value without this reset.
  value = JsonValue{};
  return Reader(text).Document(value, error);
}

}  // namespace hv::test
