// A strict JSON reader for the host tests: a document counts only when it is exactly one
// complete value (whitespace around it allowed), so a cut or doubled output is rejected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hv::test {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order

  bool IsNull() const { return kind == Kind::Null; }
  // The member of an object; a null value when there is none.
  const JsonValue& operator[](const std::string& name) const;
  const JsonValue& operator[](size_t index) const { return items.at(index); }
  bool Has(const std::string& name) const;
  size_t size() const { return kind == Kind::Array ? items.size() : members.size(); }
};

// False with a message ("offset 12: ...") when `text` is not one complete JSON value.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);

}  // namespace hv::test
