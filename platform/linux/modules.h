// The module table behind LoadLibraryW, GetProcAddress, GetModuleFileNameW and LoadStringW.
// A module is the host program, a built-in system DLL answered by functions of this layer
// (builtin_modules.cpp: a new system function is one row there), a real shared library
// loaded with dlopen, or a data file (string table or PE image) loaded for its resources.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "machine_state.h"

namespace hv {

struct BuiltinExport {
  const char* name;
  FARPROC function;
};

struct BuiltinModule {
  const wchar_t* fileName;                    // as GetModuleFileNameW shows it, in the system directory
  bool (*presentOn)(const Machine& machine);  // null: on every machine
  std::span<const BuiltinExport> exports;
};

std::span<const BuiltinModule> BuiltinModules();

template <class F>
FARPROC ExportOf(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

// ---- String tables ----
using StringTable = std::map<UINT, std::wstring>;

// The string-table file format: first line "HVSTRINGS 1", then `<id><TAB><text>` lines with
// \n, \t and \\ escapes; empty lines and lines starting with '#' are ignored.
bool IsStringTableFile(const uint8_t* data, size_t size);
bool ParseStringTable(const uint8_t* data, size_t size, StringTable& table);

// ---- PE images ----
// The id, file offset and size of every resource of `type` (the first language of each), in
// the order of the resource directory; named resources are passed over. False when the image
// is no valid PE file. Every offset is checked against `size`: images are untrusted input.
bool PeResources(const uint8_t* image, size_t size, uint16_t type,
                 std::vector<std::pair<uint16_t, std::pair<size_t, size_t>>>& found);  // id -> (offset, size)
bool IsPeImage(const uint8_t* image, size_t size);

// String resources (RT_STRING) of a PE image into a table; false when it is no PE image.
bool ReadPeStringTable(const uint8_t* image, size_t size, StringTable& table);

// Maps a whole host file read-only; empty when it cannot be read.
class MappedFile {
 public:
  explicit MappedFile(const std::string& hostPath);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

// ---- Lookups the modules share with SearchPathW ----
// The directories searched for a bare name, in the documented Windows order.
std::vector<std::wstring> StandardSearchDirectories(const Machine& machine);
// The directories of the machine's PATH, in order.
std::vector<std::wstring> PathDirectories(const Machine& machine);
// The full path of the host program inside the machine (C:\Program Files\Hivora\<name>.exe).
std::wstring HostProgramPath();

// A string table module's texts, for LoadStringW. Null for other modules.
const std::wstring* ModuleString(HMODULE module, UINT id, bool& isModule);

}  // namespace hv
