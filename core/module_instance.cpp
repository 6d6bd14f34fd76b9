#include "core/module_instance.h"

#include <atomic>

namespace hivora {
namespace {
std::atomic<HINSTANCE> g_instance{nullptr};
}

HINSTANCE ModuleInstance() {
  HINSTANCE instance = g_instance.load(std::memory_order_acquire);
  if (instance) return instance;
#ifdef _WIN32
  // The module that holds this code: hivora.dll, or the executable the core is linked into.
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&g_instance), &self)) {
    return self;
  }
  return GetModuleHandleW(nullptr);
#else
  // The component when a host has loaded it; else null, the executable.
  DWORD error = GetLastError();
  instance = GetModuleHandleW(L"hivora.dll");
  SetLastError(error);
  return instance;
#endif
}

void SetModuleInstance(HINSTANCE instance) { g_instance.store(instance, std::memory_order_release); }

}  // namespace hivora
