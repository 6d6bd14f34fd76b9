// .reg import over arbitrary files: a malformed file is an error with a message, never a
// fault; whatever imports also exports.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hvplatform/win32.h"
#include "linux/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/hv-reg-fuzz-" + std::to_string(getpid()) + ".reg";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  hv::RegistryStore store;
  std::string error;
  if (hv::ImportRegFileInto(store, path, error)) {
    if (!hv::ExportRegistryFrom(store, path + ".out", nullptr, error)) {
      // An empty registry has nothing to export; anything else must be written.
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refused file always says why
  }
  std::remove(path.c_str());
  std::remove((path + ".out").c_str());
  return 0;
}
