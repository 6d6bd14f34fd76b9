// A whole machine from the fuzzer's bytes: a drive tree (files, folders, links inside and out
// of the drive, names with trailing dots and blanks, names beyond ASCII, drive folders that are
// links themselves), machine.ini settings and a registry generated around the keys the scans
// read, naming the files the tree holds. The machine is loaded and, when it loads, every
// root scans it and the file-system search runs. A machine that is refused says why; nothing
// may fault, leak or read outside the machine.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <hivora/hivora.h>

#include "core/resource_module.h"
#include "engine/scan_root.h"
#include "hvplatform/machine.h"
#include "reg_generator.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kScanKeys = {
    "SOFTWARE\\Microsoft\\Windows\\Help",
    "SOFTWARE\\Microsoft\\Windows\\HTML Help",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\app",
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    "SOFTWARE\\Classes\\CLSID\\{5B0E2E01-7C1D-4E0A-9A7B-2E2E00000001}\\InprocServer32",
    "SOFTWARE\\Classes\\.gone",
    "SOFTWARE\\Classes\\Gone.Document\\shell\\open\\command",
    "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current",
    "CLSID\\{5B0E2E01-7C1D-4E0A-9A7B-2E2E00000002}\\LocalServer32",
};

const char* const kNames[] = {"Windows", "Help", "Program Files", "app.hlp", "tool.exe", "x.dll", "gone.",
                              "blank ",  "\303\274bersicht.hlp", "Fonts", "a.ttf", "System32", "CON", "..."};

// A file name from the bytes: never empty, never a separator or NUL in it.
std::string HostName(FuzzedDataProvider& in) {
  std::string name = in.ConsumeBool() ? kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)]
                                      : in.ConsumeRandomLengthString(40);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "e";
  return name;
}

std::string Line(FuzzedDataProvider& in, size_t length) {
  std::string text = in.ConsumeRandomLengthString(length);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Builds the drive tree; returns Windows paths of what it made, for the registry to name.
std::vector<std::string> MakeDrives(FuzzedDataProvider& in, const std::string& machine, std::string& ini) {
  std::vector<std::string> paths;
  ini += "[drives]\n";
  const int drives = in.ConsumeIntegralInRange(1, 3);
  for (int d = 0; d < drives; ++d) {
    const char letter = static_cast<char>('C' + d);
    const std::string root = machine + "/drives/" + letter;
    static const char* const kTypes[] = {"fixed", "removable", "cdrom", "remote", "ramdisk"};
    ini += std::string(1, letter) + " = " + (d == 0 ? "fixed" : kTypes[in.ConsumeIntegralInRange(0, 4)]) + "\n";
    if (d > 0 && in.ConsumeIntegralInRange(0, 7) == 0) {
      fs::create_directories(machine + "/drives");
      // A drive folder that is a link: out of the machine (refused) or to another drive.
      (void)symlink(in.ConsumeBool() ? "/" : "C", root.c_str());
      continue;
    }
    fs::create_directories(root);
    const int entries = in.ConsumeIntegralInRange(0, 24);
    for (int e = 0; e < entries; ++e) {
      std::string relative;
      const int depth = in.ConsumeIntegralInRange(1, 4);
      for (int i = 0; i < depth; ++i) relative += (i ? "/" : "") + HostName(in);
      const std::string host = root + "/" + relative;
      std::error_code ec;
      fs::create_directories(fs::path(host).parent_path(), ec);
      switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: fs::create_directories(host, ec); break;
        case 1: (void)symlink(in.ConsumeBool() ? "/etc" : "../..", host.c_str()); break;
        case 2: (void)symlink(kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)], host.c_str()); break;
        default: std::ofstream(host, std::ios::binary) << in.ConsumeRandomLengthString(16); break;
      }
      std::string windows = std::string(1, letter) + ":\\" + relative;
      for (char& c : windows)
        if (c == '/') c = '\\';
      paths.push_back(windows);
    }
  }
  return paths;
}

// Every root of every category scans the loaded machine; the last search request runs the
// file-system search. Releasing the roots resets the engine's shared state.
void ScanEverything() {
  std::vector<hivora::CoVexRSRoot*> roots;
  for (DWORD category = 0; category < hivora::kCategoryCount; ++category) {
    hivora::CoVexRSRoot* root = hivora::CoVexRSRoot::Create();
    if (!root) __builtin_trap();
    root->AddRef();
    roots.push_back(root);
    if (root->Initialize(category) != S_OK) __builtin_trap();
  }
  for (hivora::CoVexRSRoot* root : roots) root->Scan(0);
  for (hivora::CoVexRSRoot* root : roots) root->Control(hivora::kCommandSearch, 0);
  for (hivora::CoVexRSRoot* root : roots) root->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string machine = "/tmp/hv-machine-fuzz-" + std::to_string(getpid());
  static const bool resources = hivora::Load_MUI_Resource();
  (void)resources;
  std::error_code ec;
  fs::remove_all(machine, ec);
  fs::create_directories(machine + "/registry");
  FuzzedDataProvider in(data, size);

  std::string ini = "[system]\nplatform = " + std::string(in.ConsumeIntegralInRange(0, 5) == 0 ? "9x" : "nt") + "\n";
  const std::vector<std::string> paths = MakeDrives(in, machine, ini);
  ini += "[environment]\nSystemRoot = C:\\Windows\nPATH = C:\\Windows;" + Line(in, 80) + "\nHVX = " + Line(in, 40) + "\n";
  std::ofstream(machine + "/machine.ini", std::ios::binary) << ini;

  std::vector<std::string> texts = paths;
  texts.insert(texts.end(), {"%SystemRoot%\\Help", "%HVX%\\a.dll", "\"C:\\Program Files\\tool.exe\" /x", "rundll32.exe x.dll,Y",
                             "\\\\?\\C:\\Windows\\Help\\app.hlp.", "\\\\.\\C:\\Windows", "C:/Windows/Help/", "app.hlp"});
  const std::string reg = hv::fuzz::RegGenerator(in, kScanKeys, texts).File(256 * 1024);
  std::ofstream(machine + "/registry/10-machine.reg", std::ios::binary) << reg;

  std::string error;
  if (hv::LoadMachine(machine, error)) {
    ScanEverything();
  } else if (error.empty()) {
    __builtin_trap();  // a refused machine says why
  }
  hv::ResetMachine();
  return 0;
}
