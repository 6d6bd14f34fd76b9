// A function found in a loaded module (GetProcAddress), as the type the caller knows it by.
// FARPROC is a generic function pointer; the bits are copied into the caller's type, as the
// exported function's real type is only known at the call.
#pragma once

#include <cstring>

#include <hvplatform/win32.h>

namespace hivora {

template <class Fn>
Fn ProcAs(FARPROC proc) {
  Fn fn;
  static_assert(sizeof(fn) == sizeof(proc));
  std::memcpy(&fn, &proc, sizeof(fn));
  return fn;
}

// The function `name` (or an ordinal made with MAKEINTRESOURCEA) of `module` as `Fn`; null when
// the module is null or does not export it.
template <class Fn>
Fn FindModuleFunction(HMODULE module, const char* name) {
  return ProcAs<Fn>(module != nullptr ? GetProcAddress(module, name) : nullptr);
}

}  // namespace hivora
