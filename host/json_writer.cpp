/*
 * Builds a JSON document as text in one buffer and puts in the commas, quotes and escapes itself,
 * so that a caller only names keys and values in order. Keys and values first pass through
 * BeforeValue, which hands a full buffer to the sink and writes the comma that is due. The stack
 * in hasMember_ follows the nesting, and afterKey_ ties a value to the key just written. Begin and
 * End calls must balance, and a writer with a sink needs a last Flush, since its destructor sends
 * nothing.
 */
#include "json_writer.h"

#include <hvplatform/text.h>

namespace hivora::host {

void AppendUtf8(std::string& out, std::wstring_view text) {
  // The loop has no step of its own: NextCodePoint moves i on, by two units for a surrogate pair.
  for (size_t i = 0; i < text.size();) hv::AppendUtf8(out, hv::NextCodePoint(text.data(), text.size(), i));
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(out, text);
  return out;
}

namespace {
constexpr size_t kFlushSize = 64 * 1024;
}

void JsonWriter::Flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void JsonWriter::FlushWhenFull() {
  if (sink_ && out_.size() >= kFlushSize) Flush();
}

void JsonWriter::BeforeValue() {
  FlushWhenFull();
  // The key already wrote the comma for this member, so its value must not add another.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    // In [1,2] the first Number finds false and sets it; the second finds true and writes the
    // comma.
    if (hasMember_.back()) out_ += ',';
    hasMember_.back() = true;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  hasMember_.push_back(false);
}

void JsonWriter::EndObject() {
  hasMember_.pop_back();
  out_ += '}';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  hasMember_.push_back(false);
}

void JsonWriter::EndArray() {
  hasMember_.pop_back();
  out_ += ']';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendEscapedUtf8(name);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::String(std::wstring_view text) {
  BeforeValue();
  AppendEscapedUtf8(WideToUtf8(text));
}

void JsonWriter::StringUtf8(std::string_view text) {
  BeforeValue();
  AppendEscapedUtf8(text);
}

void JsonWriter::Number(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Raw(std::string_view text) {
  out_.append(text);
  FlushWhenFull();
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

// The input is valid UTF-8 (it comes from AppendUtf8 or from our own literals), so only the
// characters JSON reserves need care.
void JsonWriter::AppendEscapedUtf8(std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (char ch : utf8) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

}  // namespace hivora::host
