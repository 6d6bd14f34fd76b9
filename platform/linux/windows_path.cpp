#include "windows_path.h"

#include <algorithm>
#include <array>

#include "host_text.h"

namespace hv {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

constexpr bool IsForbiddenInName(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

// Appends the names of `text` to `parts` as Win32 normalises a path: `.` and `..` are applied,
// the last name loses its trailing blanks and dots, a name on the way one trailing dot (a name
// of three or more dots stays as it is there).
// `aboveRoot`, when given, is set when a `..` would climb above the first name.
bool AppendParts(std::wstring_view text, std::vector<std::wstring>& parts, bool* aboveRoot = nullptr) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::wstring_view name = text.substr(i, end - i);
    bool last = end >= text.size();
    if (name == L"..") {
      if (!parts.empty()) parts.pop_back();
      else if (aboveRoot) *aboveRoot = true;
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

// The names of a \\?\ path as given, separated by backslashes only: no name is trimmed,
// and `/`, `.`, `..` and empty names (but a final separator) are invalid, which also keeps
// such a path inside its drive.
bool VerbatimParts(std::wstring_view text, std::vector<std::wstring>& parts) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(L'\\', i);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view name = text.substr(i, end - i);
    if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring_view::npos ||
        std::any_of(name.begin(), name.end(), IsForbiddenInName)) {
      return false;
    }
    parts.emplace_back(name);
    i = end + 1;
  }
  return true;
}

bool StartsWithUnc(std::wstring_view text) {
  return text.size() >= 4 && (text[0] == L'U' || text[0] == L'u') && (text[1] == L'N' || text[1] == L'n') &&
         (text[2] == L'C' || text[2] == L'c') && IsSeparator(text[3]);
}

// What follows \\?\ : X:\... or UNC\server\share\...
PathFault ParseVerbatim(std::wstring_view text, WindowsPath& out) {
  out.verbatim = true;
  std::wstring_view rest;
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == L':') {
    out.drive = static_cast<wchar_t>(UpcaseUnit(text[0]));
    if (text.size() == 2) return PathFault::BadDevice;  // the volume itself, not its root
    if (text[2] != L'\\') return PathFault::InvalidName;
    rest = text.substr(3);
  } else if (StartsWithUnc(text) && text[3] == L'\\') {
    std::vector<std::wstring> names;
    if (!VerbatimParts(text.substr(4), names) || names.size() < 2) return PathFault::InvalidName;
    out.unc = true;
    out.server = names[0];
    out.share = names[1];
    out.parts.assign(names.begin() + 2, names.end());
    return PathFault::None;
  } else {
    return PathFault::InvalidName;
  }
  return VerbatimParts(rest, out.parts) ? PathFault::None : PathFault::InvalidName;
}

bool IsDevicePrefix(std::wstring_view text) {
  return text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && (text[2] == L'.' || text[2] == L'?') &&
         IsSeparator(text[3]);
}

}  // namespace

DWORD PathFaultError(PathFault fault) {
  switch (fault) {
    case PathFault::None: return 0;
    case PathFault::InvalidName: return ERROR_INVALID_NAME;
    case PathFault::NotFound: return ERROR_PATH_NOT_FOUND;
    case PathFault::TooLong: return ERROR_FILENAME_EXCED_RANGE;
    case PathFault::BadDevice: return ERROR_BAD_DEV_TYPE;
  }
  return ERROR_INVALID_NAME;
}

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

size_t WindowsPath::TextLength() const {
  size_t length = 0;
  for (const auto& p : parts) length += p.size() + 1;
  if (unc) return 2 + server.size() + 1 + share.size() + (parts.empty() ? 1 : length);
  return 3 + (parts.empty() ? 0 : length - 1);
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

size_t PlainDrivePathLeaf(std::wstring_view text) {
  const size_t size = text.size();
  if (size < 4 || size >= MAX_PATH || !IsDriveLetter(text[0]) || text[1] != L':' || text[2] != L'\\') return 0;
  // ASCII characters that end a name or that no plain name holds.
  static constexpr auto kStops = [] {
    std::array<bool, 128> stops{};
    for (wchar_t c = 0; c < 128; ++c) stops[c] = c == L'\\' || c == L'/' || IsForbiddenInName(c);
    return stops;
  }();
  // A name ending at `end` is plain when it is not empty and ends in neither a blank nor a dot
  // (which also rules out `.` and `..`).
  const wchar_t* units = text.data();
  auto plainName = [units](size_t begin, size_t end) {
    return end > begin && units[end - 1] != L'.' && units[end - 1] != L' ';
  };
  size_t nameStart = 3;
  for (size_t i = 3; i < size; ++i) {
    const wchar_t c = units[i];
    if (c >= 128 || (c >= 0 && !kStops[static_cast<size_t>(c)])) continue;
    if (c != L'\\' || !plainName(nameStart, i)) return 0;  // a negative unit is forbidden too
    nameStart = i + 1;
  }
  return plainName(nameStart, size) ? nameStart : 0;
}

static PathFault NormalizePathText(const Machine& machine, std::wstring_view text, WindowsPath& out);

PathFault NormalizePath(const Machine& machine, std::wstring_view text, WindowsPath& out) {
  PathFault fault = NormalizePathText(machine, text, out);
  // "x\" names a directory: a file of that name does not answer it.
  out.directoryForm = fault == PathFault::None && !out.parts.empty() && IsSeparator(text.back());
  // The file functions refuse a full path of MAX_PATH characters or more unless it is written
  // in the \\?\ form (the terminating NUL counts towards MAX_PATH).
  if (fault == PathFault::None && !out.verbatim && out.TextLength() >= MAX_PATH) return PathFault::TooLong;
  return fault;
}

static PathFault NormalizePathText(const Machine& machine, std::wstring_view text, WindowsPath& out) {
  out = WindowsPath{};
  if (text.empty()) return PathFault::InvalidName;
  if (text.size() >= 4 && text.substr(0, 4) == L"\\\\?\\") return ParseVerbatim(text.substr(4), out);
  if (IsDevicePrefix(text)) {
    // A device path: the device (X: or UNC\server\share) is its root, the rest is normalised,
    // and a `..` that would climb above the device names another device, which is no drive.
    text.remove_prefix(4);
    if (StartsWithUnc(text)) return NormalizePathText(machine, L"\\\\" + std::wstring(text.substr(4)), out);
    if (text.size() < 2 || !IsDriveLetter(text[0]) || text[1] != L':' || (text.size() > 2 && !IsSeparator(text[2])))
      return PathFault::BadDevice;
    out.drive = static_cast<wchar_t>(UpcaseUnit(text[0]));
    bool aboveRoot = false;
    if (text.size() > 3 && !AppendParts(text.substr(3), out.parts, &aboveRoot)) return PathFault::InvalidName;
    return aboveRoot ? PathFault::BadDevice : PathFault::None;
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
