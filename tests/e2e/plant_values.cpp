// Plants registry values exactly as they are stored, with RegSetValueExW: strings without a
// terminator and string data of 0 or 1 bytes, which a registry editor's import cannot carry
// (it terminates such strings, or fails on them). Windows only; run by scripts/e2e-lib.sh.
//
//   hv_plant_values.exe FILE
//       FILE: UTF-8 lines "<full key path>TAB<value name>TAB<type in hex>TAB<data in hex>",
//       as hv_e2e_tool export writes them. Creates missing keys; exit 0 when every value was
//       set, 1 on a failure (named on stderr), 2 on bad input.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

bool SplitRoot(const std::wstring& path, HKEY& root, std::wstring& rest) {
  const size_t sep = path.find(L'\\');
  const std::wstring head = path.substr(0, sep);
  rest = sep == std::wstring::npos ? std::wstring() : path.substr(sep + 1);
  if (head == L"HKEY_LOCAL_MACHINE") root = HKEY_LOCAL_MACHINE;
  else if (head == L"HKEY_CURRENT_USER") root = HKEY_CURRENT_USER;
  else if (head == L"HKEY_USERS") root = HKEY_USERS;
  else if (head == L"HKEY_CURRENT_CONFIG") root = HKEY_CURRENT_CONFIG;
  else return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const std::string& text, std::vector<BYTE>& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

// One value; false with a message.
bool Plant(const std::string& line, std::string& error) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  std::vector<BYTE> type, data;
  HKEY root;
  std::wstring subkey;
  if (fields.size() != 4 || !SplitRoot(Wide(fields[0]), root, subkey) || !ParseHex(fields[3], data) ||
      fields[2].empty() || fields[2].size() > 8) {
    error = "bad line: " + line;
    return false;
  }
  DWORD valueType = 0;
  for (char c : fields[2]) {
    if (HexDigit(c) < 0) {
      error = "bad type: " + line;
      return false;
    }
    valueType = valueType * 16 + static_cast<DWORD>(HexDigit(c));
  }
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    error = "RegCreateKeyExW " + fields[0] + ": error " + std::to_string(status);
    return false;
  }
  // Bytes past the data are not NUL, so that nothing takes them for a missing terminator.
  std::vector<BYTE> buffer(data);
  buffer.insert(buffer.end(), {0x7F, 0x7F, 0x7F, 0x7F});
  const std::wstring name = Wide(fields[1]);
  status = RegSetValueExW(key, name.c_str(), 0, valueType, buffer.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    error = "RegSetValueExW " + fields[0] + " " + fields[1] + ": error " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hv_plant_values FILE\n");
    return 2;
  }
  FILE* file = _wfopen(argv[1], L"rb");
  if (!file) {
    std::fprintf(stderr, "cannot open the file\n");
    return 2;
  }
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  int failures = 0, planted = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string error;
    if (Plant(line, error)) {
      ++planted;
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      ++failures;
    }
  }
  std::printf("%d values planted, %d failed\n", planted, failures);
  return failures == 0 ? 0 : 1;
}
