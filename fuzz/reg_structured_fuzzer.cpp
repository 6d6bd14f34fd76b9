// The structure-aware mode of the .reg fuzzer: the bytes choose the steps of a generated file
// (reg_generator.h), so that deep nesting, long lines and keys with thousands of values are
// reached, which files of a few kilobytes of random bytes never are. The import is held to
// what reg_import_check.h says.
#include "reg_generator.h"
#include "reg_import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string file = hv::fuzz::RegGenerator(in).File(size_t{6} << 20);
  hv::fuzz::CheckRegImport(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  return 0;
}
