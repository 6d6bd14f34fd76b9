// A small JSON writer: UTF-8 output, strings escaped so that any text the component hands
// out (control characters, lone UTF-16 surrogates) still gives a valid document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hivora::host {

// Appends `text`, read as UTF-16 units (a wchar_t beyond 0xFFFF, possible on Linux, is taken
// as a code point), as UTF-8. A lone surrogate or an invalid code point becomes U+FFFD.
void AppendUtf8(std::string& out, std::wstring_view text);
std::string WideToUtf8(std::wstring_view text);

// Without a sink the whole document stays in Text(); with one, the text goes to the sink
// in pieces of some tens of kilobytes as it is written (the rest at Flush), so that a report
// of any size takes little memory.
class JsonWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  JsonWriter() = default;
  explicit JsonWriter(Sink sink) : sink_(std::move(sink)) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);  // ASCII or UTF-8
  void String(std::wstring_view text);
  void StringUtf8(std::string_view text);
  void Number(int64_t value);
  void Bool(bool value);
  void Null();
  // Text outside any value (a line end after the document).
  void Raw(std::string_view text);

  // The text not yet handed to the sink (all of it without a sink).
  const std::string& Text() const { return out_; }
  void Flush();

 private:
  void BeforeValue();
  void AppendEscapedUtf8(std::string_view utf8);
  void FlushWhenFull();

  Sink sink_;

  std::string out_;
  // One entry per open object or array: whether it already holds a member.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
};

}  // namespace hivora::host
