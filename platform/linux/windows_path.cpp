#include "windows_path.h"

#include <algorithm>

#include "host_text.h"

namespace hv {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsForbiddenInName(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

// Appends the names of `text` to `parts` as Win32 normalises a path: `.` and `..` are applied,
// the last name loses its trailing blanks and dots, a name on the way one trailing dot (a name
// of three or more dots stays as it is there).
bool AppendParts(std::wstring_view text, std::vector<std::wstring>& parts) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::wstring_view name = text.substr(i, end - i);
    bool last = end >= text.size();
    if (name == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!name.empty() && name != L".") {
      size_t keep = name.size();
      bool onlyDots = name.find_first_not_of(L'.') == std::wstring_view::npos;
      if (last) {
        while (keep > 0 && (name[keep - 1] == L' ' || name[keep - 1] == L'.')) --keep;
      } else if (!onlyDots && name.back() == L'.') {
        --keep;
      }
      if (keep > 0) {
        std::wstring_view trimmed = name.substr(0, keep);
        if (std::any_of(trimmed.begin(), trimmed.end(), IsForbiddenInName)) return false;
        parts.emplace_back(trimmed);
      }
    }
    if (last) break;
    i = end + 1;
  }
  return true;
}

}  // namespace

std::wstring WindowsPath::Text() const {
  std::wstring out;
  if (unc) {
    out = L"\\\\" + server + L"\\" + share;
    for (const auto& p : parts) out += L"\\" + p;
    if (parts.empty()) out += L"\\";
    return out;
  }
  out += drive;
  out += L":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += L"\\";
    out += parts[i];
  }
  return out;
}

std::wstring WindowsPath::ParentText() const {
  WindowsPath parent = *this;
  if (!parent.parts.empty()) parent.parts.pop_back();
  return parent.Text();
}

bool IsAbsoluteWindowsPath(std::wstring_view text) {
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) return true;
  return text.size() >= 3 && IsDriveLetter(text[0]) && text[1] == L':' && IsSeparator(text[2]);
}

static PathFault NormalizePathText(const Machine& machine, std::wstring_view text, WindowsPath& out);

PathFault NormalizePath(const Machine& machine, std::wstring_view text, WindowsPath& out) {
  PathFault fault = NormalizePathText(machine, text, out);
  // "x\" names a directory: a file of that name does not answer it.
  out.directoryForm = fault == PathFault::None && !out.parts.empty() && IsSeparator(text.back());
  return fault;
}

static PathFault NormalizePathText(const Machine& machine, std::wstring_view text, WindowsPath& out) {
  out = WindowsPath{};
  if (text.empty()) return PathFault::InvalidName;
  // \\?\C:\... and \\?\UNC\server\share\... name the same objects without normalisation;
  // normalising them anyway keeps every path inside its drive.
  if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && text[2] == L'?' &&
      IsSeparator(text[3])) {
    text.remove_prefix(4);
    if (text.size() >= 4 && (text[0] == L'U' || text[0] == L'u') && (text[1] == L'N' || text[1] == L'n') &&
        (text[2] == L'C' || text[2] == L'c') && IsSeparator(text[3])) {
      std::wstring unc = L"\\\\" + std::wstring(text.substr(4));
      return NormalizePathText(machine, unc, out);
    }
    if (text.empty()) return PathFault::InvalidName;
  }
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    // The server and the share are the first two names; `..` below them may not climb above the share.
    size_t serverEnd = 2;
    while (serverEnd < text.size() && !IsSeparator(text[serverEnd])) ++serverEnd;
    size_t shareEnd = serverEnd + 1;
    while (shareEnd < text.size() && !IsSeparator(text[shareEnd])) ++shareEnd;
    std::vector<std::wstring> head;
    if (!AppendParts(text.substr(2, shareEnd - 2), head) || head.size() != 2) return PathFault::InvalidName;
    out.unc = true;
    out.server = head[0];
    out.share = head[1];
    if (shareEnd < text.size() && !AppendParts(text.substr(shareEnd + 1), out.parts)) {
      return PathFault::InvalidName;
    }
    return PathFault::None;
  }
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == L':') {
    out.drive = static_cast<wchar_t>(UpcaseUnit(text[0]));
    std::wstring_view rest = text.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // Drive-relative: against the current directory when it is on that drive.
      WindowsPath current;
      if (!machine.currentDirectory.empty() &&
          NormalizePath(machine, machine.currentDirectory, current) == PathFault::None && !current.unc &&
          current.drive == out.drive) {
        out.parts = current.parts;
      }
    }
    return AppendParts(rest, out.parts) ? PathFault::None : PathFault::InvalidName;
  }
  if (text.find(L':') != std::wstring_view::npos) return PathFault::InvalidName;
  WindowsPath current;
  if (machine.currentDirectory.empty() ||
      NormalizePath(machine, machine.currentDirectory, current) != PathFault::None) {
    return PathFault::InvalidName;
  }
  out = current;
  if (IsSeparator(text[0])) out.parts.clear();  // \x: the root of the current drive
  return AppendParts(text, out.parts) ? PathFault::None : PathFault::InvalidName;
}

}  // namespace hv
