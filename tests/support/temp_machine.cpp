/*
 * Builds a machine directory on disk for a test and makes it the current machine. Registry and
 * drive files are written as soon as they are given, but ini settings gather in memory and reach
 * machine.ini only in TryLoad, so settings added later need another load. File and Dir both place
 * their paths through HostPath, under the drives folder of the root.
 */
#ifndef _WIN32
#include "support/temp_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hvplatform/machine.h"

namespace hv::test {

namespace fs = std::filesystem;

namespace {

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, which then takes the four-byte form.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

TempMachine::TempMachine() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-machine-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    ADD_FAILURE() << "cannot create a temporary machine directory under " << pattern;
    return;
  }
  root_ = buffer.data();
  SetClockMode(ClockMode::Test);
}

TempMachine::~TempMachine() {
  // The machine is reset first, so that it is no longer current when its directory disappears.
  ResetMachine();
  if (!root_.empty()) {
    // With an error code, remove_all reports file errors instead of throwing them out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

TempMachine& TempMachine::Ini(const std::string& section, const std::string& key, const std::string& value) {
  // A repeated key is not replaced: both lines are kept, in the order of the calls.
  for (auto& [name, lines] : sections_) {
    if (name == section) {
      lines.push_back(key + " = " + value);
      return *this;
    }
  }
  sections_.push_back({section, {key + " = " + value}});
  return *this;
}

TempMachine& TempMachine::IniText(const std::string& text) {
  rawIni_ += text;
  // Each piece ends in a newline, so the next one starts on its own line.
  if (!rawIni_.empty() && rawIni_.back() != '\n') rawIni_ += '\n';
  return *this;
}

TempMachine& TempMachine::Reg(const std::string& text) {
  fs::create_directories(root_ + "/registry");
  char name[32];
  // The zero-padded counter gives 0000.reg, 0001.reg and so on, which makes name order equal call
  // order.
  std::snprintf(name, sizeof(name), "%04d.reg", regFiles_++);
  std::ofstream out(root_ + "/registry/" + name, std::ios::binary);
  if (text.rfind("Windows Registry Editor Version 5.00", 0) != 0 && text.rfind("REGEDIT4", 0) != 0) {
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
  }
  out << text;
  return *this;
}

std::string TempMachine::HostPath(const std::wstring& windowsPath) const {
  std::string path = root_ + "/drives/";
  if (windowsPath.size() < 2 || windowsPath[1] != L':') {
    ADD_FAILURE() << "not a drive path";
    return path;
  }
  wchar_t letter = windowsPath[0];
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  path += static_cast<char>(letter);
  std::string rest = Utf8(windowsPath.substr(2));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  // Covers a path with no separator after the colon: C:x becomes C/x, while a bare C: stays the
  // drive folder itself.
  if (!rest.empty() && rest[0] != '/') path += '/';
  return path + rest;
}

TempMachine& TempMachine::File(const std::wstring& windowsPath, const std::string& contents) {
  std::string host = HostPath(windowsPath);
  fs::create_directories(fs::path(host).parent_path());
  std::ofstream out(host, std::ios::binary);
  out << contents;
  return *this;
}

TempMachine& TempMachine::Dir(const std::wstring& windowsPath) {
  fs::create_directories(HostPath(windowsPath));
  return *this;
}

void TempMachine::WriteIni() const {
  // Opening truncates the file, so a repeated load rewrites it from the gathered settings rather
  // than adding to it.
  std::ofstream out(root_ + "/machine.ini", std::ios::binary);
  for (const auto& [name, lines] : sections_) {
    out << "[" << name << "]\n";
    for (const std::string& line : lines) out << line << "\n";
  }
  out << rawIni_;
}

bool TempMachine::TryLoad(std::string& error) {
  WriteIni();
  return LoadMachine(root_, error);
}

bool TempMachine::Load() {
  std::string error;
  if (TryLoad(error)) return true;
  ADD_FAILURE() << "machine did not load: " << error;
  return false;
}

}  // namespace hv::test
#endif
