// Version and string resources over arbitrary files: a PE image, a string table or anything
// else on a machine drive is answered or refused, never read outside its bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hvplatform/machine.h"
#include "hvplatform/win32.h"

namespace {

struct FuzzMachine {
  std::string directory = "/tmp/hv-pe-fuzz-" + std::to_string(getpid());
  // Built from directory, so it has to be declared after it: members are initialized in
  // declaration order.
  std::string file = directory + "/drives/C/f.dll";
  FuzzMachine() {
    mkdir(directory.c_str(), 0700);
    mkdir((directory + "/drives").c_str(), 0700);
    mkdir((directory + "/drives/C").c_str(), 0700);
    // The machine is loaded once, with only an empty drive folder; the runs after that just
    // rewrite f.dll in it. A load that fails here would make them pointless, so it traps.
    std::string error;
    if (!hv::LoadMachine(directory, error)) __builtin_trap();
  }
  ~FuzzMachine() {
    // Innermost first, since rmdir removes only empty folders.
    std::remove(file.c_str());
    rmdir((directory + "/drives/C").c_str());
    rmdir((directory + "/drives").c_str());
    rmdir(directory.c_str());
  }
};

void QueryVersion() {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(L"C:\\f.dll", &handle);
  if (size == 0) return;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(L"C:\\f.dll", 0, size, block.data())) return;
  void* value = nullptr;
  UINT length = 0;
  // The two language blocks differ in the case of the hex digit b, and the last query is nothing
  // but backslashes.
  for (const wchar_t* query : {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo\\040904b0\\FileVersion",
                               L"\\StringFileInfo\\040904B0\\ProductName", L"\\StringFileInfo", L"\\\\\\"}) {
    if (VerQueryValueW(block.data(), query, &value, &length) && length > 0) {
      // What is answered lies inside the block.
      auto* p = static_cast<unsigned char*>(value);
      if (p < block.data() || p >= block.data() + block.size()) __builtin_trap();
    }
  }
}

void QueryStrings() {
  HMODULE module = LoadLibraryExW(L"C:\\f.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return;
  wchar_t text[64];
  // String resources are stored in blocks of 16, so ids 15 and 16 fall on either side of a block
  // boundary, and 65535 is the largest 16-bit id.
  for (UINT id : {0u, 1u, 15u, 16u, 100u, 65535u}) LoadStringW(module, id, text, 64);
  FreeLibrary(module);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzMachine machine;
  FILE* file = std::fopen(machine.file.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  // Closing flushes the buffered bytes, so the queries below see the whole file.
  std::fclose(file);
  QueryVersion();
  QueryStrings();
  return 0;
}
