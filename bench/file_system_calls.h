// Counts the component's file-system calls in a benchmark executable: GetFileAttributesW and
// SearchPathW are interposed here (the component's objects are linked into the executable, so
// their calls bind to these first) and forward to the platform layer's functions. Included by
// exactly one source file of an executable, as it defines the two functions.
#pragma once

#include <dlfcn.h>

#include <atomic>

#include <hvplatform/win32.h>

namespace hv::bench {

inline std::atomic<unsigned long long> attributeQueries{0};
inline std::atomic<unsigned long long> pathSearches{0};

template <typename F>
F NextDefinition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace hv::bench

extern "C" DWORD GetFileAttributesW(LPCWSTR path) {
  static auto next = hv::bench::NextDefinition<DWORD (*)(LPCWSTR)>("GetFileAttributesW");
  hv::bench::attributeQueries.fetch_add(1, std::memory_order_relaxed);
  return next(path);
}

extern "C" DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength, LPWSTR buffer,
                             LPWSTR* filePart) {
  static auto next =
      hv::bench::NextDefinition<DWORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPWSTR, LPWSTR*)>("SearchPathW");
  hv::bench::pathSearches.fetch_add(1, std::memory_order_relaxed);
  return next(path, fileName, extension, bufferLength, buffer, filePart);
}
