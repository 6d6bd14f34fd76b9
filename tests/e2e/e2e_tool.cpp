// The Linux side of the Windows end-to-end and differential tests: it turns a machine
// directory into what a Wine prefix can import, and reads and compares the host's JSON
// reports, so that the scripts need nothing beyond a shell.
//
//   hv_e2e_tool export MACHINE OUT.reg [RAW.txt]
//       the machine's registry as one UTF-16LE registry export (our exporter); with RAW.txt,
//       the string values a registry editor's import would change (no terminator, 0 or 1
//       bytes) and the values of RunOnce and RunOnceEx keys (which Wine's boot runs and
//       removes) are left out of OUT.reg and written to RAW.txt for hv_plant_values.exe, one
//       "<key>TAB<name>TAB<type hex>TAB<data hex>" line each
//   hv_e2e_tool summary REPORT.json
//       one complete JSON object or exit 1; prints "activation <a>", "roots <n>",
//       "root <category>" lines and one "problem <category>\t<key>\t<value>\t<file>" per problem
//   hv_e2e_tool compare MACHINE LINUX.json WINE.json [KNOWN]
//       the problems under keys (and values) the machine's registry holds must be the same in
//       both reports (compared ignoring the case of A-Z, as Windows compares paths); KNOWN lists
//       accepted differences, one "<key>\t<value>\t<why>" a line
//       (value "*" for any value of the key; a key ending in "\*" covers the keys below it too).
//       Exit 0 when equal, 1 when not, 2 on bad input.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <hvplatform/machine.h>
#include <hvplatform/text.h>
#include <hvplatform/win32.h>

#include <mutex>

#include "platform/linux/registry_store.h"

#include "host/json_reader.h"

namespace {

using hv::test::JsonValue;

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// The report must be exactly one complete JSON object: a crash under Wine can leave a cut
// output and an arbitrary exit code.
bool ReadReport(const std::string& path, JsonValue& report) {
  std::string text, error;
  if (!ReadFile(path, text)) {
    std::cerr << path << ": cannot be read\n";
    return false;
  }
  if (!hv::test::ParseJson(text, report, error) || report.kind != JsonValue::Kind::Object) {
    std::cerr << path << ": not one complete JSON object: " << (error.empty() ? "not an object" : error) << "\n";
    return false;
  }
  if (report["roots"].kind != JsonValue::Kind::Array) {
    std::cerr << path << ": no \"roots\" array\n";
    return false;
  }
  return true;
}

std::wstring Widen(const std::string& utf8) {
  std::wstring wide;
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (size <= 0) return wide;
  std::vector<wchar_t> buffer(static_cast<size_t>(size));
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer.data(), size);
  return std::wstring(buffer.data());
}

std::string Text(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::Null) return "(null)";
  if (value.kind == JsonValue::Kind::Number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value.number);
    return buffer;
  }
  if (value.kind == JsonValue::Kind::Bool) return value.boolean ? "true" : "false";
  return value.text;
}

// One problem as a line of text, every field the host reports, for exact comparison.
std::string ProblemLine(const JsonValue& problem) {
  std::string line = Text(problem["category"]) + "\t" + Text(problem["key"]) + "\t" + Text(problem["value"]) +
                     "\t" + Text(problem["file"]) + "\n    name: " + Text(problem["name"]) +
                     "\n    description: " + Text(problem["description"]) + "\n    detail: " + Text(problem["detail"]);
  // As a set: the repairs come in the order the file-system search found their files, and
  // Wine lists directories in an order of its own.
  const JsonValue& solutions = problem["solutions"];
  std::vector<std::string> shown;
  for (size_t i = 0; i < solutions.size(); ++i) {
    shown.push_back("\n    solution: " + Text(solutions[i]["name"]) + " | " + Text(solutions[i]["description"]) +
                    " | delete " + Text(solutions[i]["delete"]) + " | path " + Text(solutions[i]["path"]));
  }
  std::sort(shown.begin(), shown.end());
  for (const std::string& solution : shown) line += solution;
  return line;
}

int Summary(const std::string& path) {
  JsonValue report;
  if (!ReadReport(path, report)) return 1;
  std::cout << "activation " << Text(report["activation"]) << "\n";
  const JsonValue& roots = report["roots"];
  std::cout << "roots " << roots.size() << "\n";
  for (size_t i = 0; i < roots.size(); ++i) std::cout << "root " << Text(roots[i]["category"]) << "\n";
  const JsonValue& problems = report["problems"];
  for (size_t i = 0; i < problems.size(); ++i) {
    const JsonValue& p = problems[i];
    std::cout << "problem " << Text(p["category"]) << "\t" << Text(p["key"]) << "\t" << Text(p["value"]) << "\t"
              << Text(p["file"]) << "\n";
  }
  return 0;
}

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" -> the predefined key and the rest.
bool SplitKey(const std::string& key, HKEY& root, std::wstring& subkey) {
  static const std::pair<const char*, HKEY> kRoots[] = {
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_USERS", HKEY_USERS},
      {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};
  std::string head = key.substr(0, key.find('\\'));
  for (const auto& [name, handle] : kRoots) {
    if (head == name) {
      root = handle;
      subkey = head.size() < key.size() ? Widen(key.substr(head.size() + 1)) : std::wstring();
      return true;
    }
  }
  return false;
}

// True when the machine's own registry holds the key and, for a named value, that value: the
// problem then stands on an entry the machine's .reg files made, not on one of the prefix's.
bool MachineHolds(const std::string& key, const std::string& value) {
  HKEY root;
  std::wstring subkey;
  if (!SplitKey(key, root, subkey)) return false;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  bool held = true;
  if (!value.empty() && value != "(null)") {
    std::wstring name = Widen(value);
    held = RegQueryValueExW(handle, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  RegCloseKey(handle);
  return held;
}

struct Known {
  std::string key, value, why;
};

bool ReadKnown(const std::string& path, std::vector<Known>& known) {
  std::string text;
  if (!ReadFile(path, text)) {
    std::cerr << path << ": cannot be read\n";
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      std::cerr << path << ": expected <key>TAB<value>TAB<why>: " << line << "\n";
      return false;
    }
    known.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)});
  }
  return true;
}

const Known* FindKnown(const std::vector<Known>& known, const JsonValue& problem) {
  for (const Known& k : known) {
    std::string key = Text(problem["key"]);
    bool keyMatches = k.key == key;
    // "<key>\*" covers the key and every key below it.
    if (k.key.size() >= 2 && k.key.compare(k.key.size() - 2, 2, "\\*") == 0) {
      std::string base = k.key.substr(0, k.key.size() - 2);
      keyMatches = key == base || key.rfind(base + "\\", 0) == 0;
    }
    if (keyMatches && (k.value == "*" || k.value == Text(problem["value"]))) return &k;
  }
  return nullptr;
}

// Windows compares paths ignoring case, and Wine keeps its own spelling of its folders
// (C:\windows where a machine says C:\Windows): lines are compared with A-Z folded.
std::string PathsFolded(std::string line) {
  for (char& c : line)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return line;
}

// The machine's problems of one report, as sorted lines: the order of the problems follows the
// registry's enumeration order, which differs between Windows and Wine (values sorted by name).
std::vector<std::string> MachineProblems(const JsonValue& report, std::map<std::string, const JsonValue*>& byLine,
                                         size_t& leftOut) {
  std::vector<std::string> lines;
  const JsonValue& problems = report["problems"];
  for (size_t i = 0; i < problems.size(); ++i) {
    const JsonValue& p = problems[i];
    if (!MachineHolds(Text(p["key"]), Text(p["value"]))) {
      ++leftOut;
      continue;
    }
    lines.push_back(PathsFolded(ProblemLine(p)));
    byLine[lines.back()] = &p;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

int Compare(const std::string& machine, const std::string& linuxPath, const std::string& winePath,
            const std::string& knownPath) {
  std::string error;
  if (!hv::LoadMachine(machine, error)) {
    std::cerr << error << "\n";
    return 2;
  }
  std::vector<Known> known;
  if (!knownPath.empty() && !ReadKnown(knownPath, known)) return 2;
  JsonValue linuxReport, wineReport;
  if (!ReadReport(linuxPath, linuxReport) || !ReadReport(winePath, wineReport)) return 2;

  std::map<std::string, const JsonValue*> linuxByLine, wineByLine;
  size_t linuxLeftOut = 0, wineLeftOut = 0;
  std::vector<std::string> linuxLines = MachineProblems(linuxReport, linuxByLine, linuxLeftOut);
  std::vector<std::string> wineLines = MachineProblems(wineReport, wineByLine, wineLeftOut);
  std::vector<std::string> onlyLinux, onlyWine;
  std::set_difference(linuxLines.begin(), linuxLines.end(), wineLines.begin(), wineLines.end(),
                      std::back_inserter(onlyLinux));
  std::set_difference(wineLines.begin(), wineLines.end(), linuxLines.begin(), linuxLines.end(),
                      std::back_inserter(onlyWine));

  std::cout << "machine " << machine << ": " << linuxLines.size() << " problems on Linux, " << wineLines.size()
            << " under Wine on the machine's entries (" << wineLeftOut << " of the prefix's own left out";
  if (linuxLeftOut != 0) std::cout << ", " << linuxLeftOut << " Linux ones not under the machine's keys";
  std::cout << ")\n";
  int faults = 0;
  auto report = [&](const std::vector<std::string>& lines, std::map<std::string, const JsonValue*>& byLine,
                    const char* side) {
    for (const std::string& line : lines) {
      const Known* k = FindKnown(known, *byLine[line]);
      if (k != nullptr) {
        std::cout << "  known Wine limit (" << k->why << "), only " << side << ": " << ProblemLine(*byLine[line]) << "\n";
      } else {
        std::cout << "  DIFFERENCE, only " << side << ": " << ProblemLine(*byLine[line]) << "\n";
        ++faults;
      }
    }
  };
  report(onlyLinux, linuxByLine, "on Linux");
  report(onlyWine, wineByLine, "under Wine");
  std::cout << (faults == 0 ? "same" : "different") << "\n";
  return faults == 0 ? 0 : 1;
}

// String data that a registry editor's import would not store as it is: Wine's regedit fails
// on 0- and 1-byte hex(1), hex(2) and hex(7) data and terminates strings that lack it.
bool ImportWouldChange(DWORD type, const std::vector<BYTE>& data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return false;
  const size_t n = data.size();
  if (n < 2 || n % 2 != 0) return true;
  const bool terminated = data[n - 1] == 0 && data[n - 2] == 0;
  if (type != REG_MULTI_SZ) return !terminated;
  return !(terminated && (n == 2 || (data[n - 3] == 0 && data[n - 4] == 0)));
}

// Wine's boot runs and removes the entries of RunOnce and RunOnceEx whenever a prefix starts:
// they are planted after the last start, before the scan.
bool IsRunOnceKey(const std::u16string& path) {
  std::u16string upper;
  for (char16_t c : path) upper += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  return upper.find(u"\\CURRENTVERSION\\RUNONCE") != std::u16string::npos;
}

std::string Hex(const BYTE* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// UTF-16 units to UTF-8 (a lone surrogate becomes U+FFFD).
std::string Utf8(const std::u16string& units) {
  std::wstring wide(units.begin(), units.end());
  return hv::ToUtf8(wide);
}

// Moves the values ImportWouldChange names out of the current machine's registry into `raw`.
// Reads the store itself: the Reg* functions answer string data as a program sees it (an odd
// last byte padded), and what is planted must be the bytes stored.
bool TakeRawValues(std::string& raw, std::string& error) {
  using hv::RegistryStore;
  std::shared_ptr<RegistryStore> store = hv::CurrentRegistry();
  std::unique_lock lock(store->Mutex());
  for (int r = 0; r < RegistryStore::kRootCount; ++r) {
    const auto root = static_cast<RegistryStore::Root>(r);
    std::vector<std::pair<RegistryStore::Key*, std::u16string>> pending{{store->RootKey(root), hv::RootLongName(root)}};
    while (!pending.empty()) {
      auto [key, path] = std::move(pending.back());
      pending.pop_back();
      for (uint32_t i = RegistryStore::ChildCount(key); i-- > 0;) {
        RegistryStore::Key* child = RegistryStore::ChildAt(key, i);
        pending.push_back({child, path + u"\\" + RegistryStore::KeyName(child).ToUnits()});
      }
      std::vector<std::u16string> taken;
      for (uint32_t i = 0; i < RegistryStore::ValueCount(key); ++i) {
        const RegistryStore::Value* value = RegistryStore::ValueAt(key, i);
        const BYTE* data = RegistryStore::ValueData(value);
        const std::vector<BYTE> bytes(data, data + RegistryStore::ValueSize(value));
        const DWORD type = RegistryStore::ValueType(value);
        if (!ImportWouldChange(type, bytes) && !IsRunOnceKey(path)) continue;
        const std::u16string name = RegistryStore::ValueName(value).ToUnits();
        if (name.find_first_of(u"\t\r\n") != std::u16string::npos || path.find_first_of(u"\t\r\n") != std::u16string::npos) {
          error = "a value to plant has a tab or line break in its name or key";
          return false;
        }
        char typeText[16];
        std::snprintf(typeText, sizeof typeText, "%x", static_cast<unsigned>(type));
        raw += Utf8(path) + "\t" + Utf8(name) + "\t" + typeText + "\t" + Hex(bytes.data(), bytes.size()) + "\n";
        taken.push_back(name);
      }
      for (const std::u16string& name : taken) store->DeleteValue(key, name);
    }
  }
  return true;
}

int Export(const std::string& machine, const std::string& out, const std::string& rawPath) {
  std::string error;
  if (!hv::LoadMachine(machine, error)) {
    std::cerr << error << "\n";
    return 2;
  }
  if (!rawPath.empty()) {
    std::string raw;
    if (!TakeRawValues(raw, error)) {
      std::cerr << error << "\n";
      return 2;
    }
    std::ofstream file(rawPath, std::ios::binary);
    file << raw;
    if (!file) {
      std::cerr << rawPath << ": cannot be written\n";
      return 2;
    }
  }
  if (!hv::ExportRegistry(out, error)) {
    std::cerr << error << "\n";
    return 2;
  }
  return 0;
}

int Usage() {
  std::cerr << "usage: hv_e2e_tool export MACHINE OUT.reg [RAW.txt] | summary REPORT.json |"
               " compare MACHINE LINUX.json WINE.json [KNOWN]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 3 || args.size() == 4) && args[0] == "export")
    return Export(args[1], args[2], args.size() == 4 ? args[3] : std::string());
  if (args.size() == 2 && args[0] == "summary") return Summary(args[1]);
  if ((args.size() == 4 || args.size() == 5) && args[0] == "compare") {
    return Compare(args[1], args[2], args[3], args.size() == 5 ? args[4] : std::string());
  }
  return Usage();
}
