// String resources: the string-table file format, and LoadStringW over the modules that
// LoadLibraryExW loaded as data files.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "host_text.h"
#include "modules.h"

namespace hv {

namespace {

// Reads a line-based text format, a decimal id, a tab and an escaped string per line, and hands
// single strings to callers. ParseStringTable lets IsStringTableFile check the header, then takes
// lines off a shrinking view with NextLine. LoadStringW parses nothing itself: it gets its text
// from ModuleString.
constexpr char kHeader[] = "HVSTRINGS 1";

std::string_view NextLine(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A backslash before any other character, or at the very end, stays as it is. Skipping the second
// character of a pair keeps an escaped backslash followed by n from turning into a newline.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

bool IsStringTableFile(const uint8_t* data, size_t size) {
  size_t n = sizeof(kHeader) - 1;
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
    data += 3;
    size -= 3;
  }
  // The header must fill its whole line, so "HVSTRINGS 10" is rejected.
  return size >= n && std::memcmp(data, kHeader, n) == 0 &&
         (size == n || data[n] == '\n' || data[n] == '\r');
}

// A failure part way leaves the lines already read in the table. When an id repeats, the later
// line wins.
bool ParseStringTable(const uint8_t* data, size_t size, StringTable& table) {
  if (!IsStringTableFile(data, size)) return false;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  NextLine(text);  // the header
  while (!text.empty()) {
    std::string_view line = NextLine(text);
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    UINT id = 0;
    // The number must end exactly at the tab: an empty id, "12 " with a space, or a value too
    // large for UINT fails the whole file.
    auto [end, ec] = std::from_chars(line.data(), line.data() + tab, id);
    if (ec != std::errc() || end != line.data() + tab) return false;
    table[id] = HostToWide(Unescape(line.substr(tab + 1)));
  }
  return true;
}

}  // namespace hv

using namespace hv;

extern "C" int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  bool isModule = false;
  const std::wstring* text = ModuleString(reinterpret_cast<HMODULE>(instance), id, isModule);
  (void)isModule;
  if (!text || text->empty()) {  // as in a PE string block, an empty string is no string
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (buffer && bufferMax > 0) buffer[0] = L'\0';
    return 0;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // bufferMax 0 asks for a pointer to the text itself, which lives as long as the module.
  if (bufferMax == 0) {
    *reinterpret_cast<const wchar_t**>(buffer) = text->c_str();
    return static_cast<int>(text->size());
  }
  // Rejected before the cast to size_t below, which would turn -1 into a huge count.
  if (bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // One place is kept for the terminator: with bufferMax 5, an eight-character text is cut to four
  // and 4 is returned.
  size_t n = std::min<size_t>(text->size(), static_cast<size_t>(bufferMax) - 1);
  std::copy(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}
