// .reg import over arbitrary files (reg_import_check.h says what must hold); the
// structure-aware mode is reg_structured_fuzzer.
#include "reg_import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::fuzz::CheckRegImport(data, size);
  return 0;
}
