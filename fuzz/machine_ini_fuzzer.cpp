// machine.ini over arbitrary text: an unknown or malformed setting is an error naming the
// file and line, never a fault, and a refused machine leaves the current one in place.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hvplatform/machine.h"

namespace {

// A machine directory of this process, removed again at exit.
struct FuzzMachine {
  std::string directory = "/tmp/hv-ini-fuzz-" + std::to_string(getpid());
  FuzzMachine() {
    mkdir(directory.c_str(), 0700);
    mkdir((directory + "/registry").c_str(), 0700);
  }
  ~FuzzMachine() {
    std::remove((directory + "/machine.ini").c_str());
    rmdir((directory + "/registry").c_str());
    rmdir(directory.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzMachine machine;
  const std::string& directory = machine.directory;
  const std::string ini = directory + "/machine.ini";
  FILE* file = std::fopen(ini.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  std::string error;
  if (!hv::LoadMachine(directory, error) && error.empty()) __builtin_trap();  // a refusal says why
  return 0;
}
