// A machine directory built inside a test: machine.ini settings, .reg files and the files of
// the drives, in a fresh temporary folder that is removed again at the end. Loading it makes it
// the current machine; the destructor puts the empty machine back. Linux only.
#pragma once
#ifndef _WIN32

#include <string>
#include <vector>

namespace hv::test {

class TempMachine {
 public:
  // Uses the test clock (Sleep advances GetTickCount at once).
  TempMachine();
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  // One machine.ini line `key = value` in [section]; sections keep the order first given.
  TempMachine& Ini(const std::string& section, const std::string& key, const std::string& value);
  // Raw machine.ini text, written after the Ini() lines.
  TempMachine& IniText(const std::string& text);
  // A UTF-8 .reg file, imported in the order given. The header line
  // "Windows Registry Editor Version 5.00" is added when the text starts with neither it nor
  // REGEDIT4.
  TempMachine& Reg(const std::string& text);
  // A file on a drive (L"C:\\Windows\\x.dll"), with its directories.
  TempMachine& File(const std::wstring& windowsPath, const std::string& contents = std::string());
  TempMachine& Dir(const std::wstring& windowsPath);

  // Writes machine.ini and loads the machine; on failure records a test failure with the
  // message and returns false.
  bool Load();
  // The same without the test failure, for tests of the errors themselves.
  bool TryLoad(std::string& error);

  const std::string& Path() const { return root_; }
  // The host path of a Windows drive path as created by File()/Dir() (the case as given).
  std::string HostPath(const std::wstring& windowsPath) const;

 private:
  void WriteIni() const;

  std::string root_;
  std::vector<std::pair<std::string, std::vector<std::string>>> sections_;
  std::string rawIni_;
  int regFiles_ = 0;
};

}  // namespace hv::test

#endif
