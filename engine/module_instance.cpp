/*
 * Holds one module handle in an atomic; on Windows the fallback handle is returned without being
 * stored, so a later store still takes effect.
 */
#include "engine/module_instance.h"

#include <atomic>

namespace hivora {
namespace {
std::atomic<HINSTANCE> g_instance{nullptr};
}

HINSTANCE ModuleInstance() {
  HINSTANCE instance = g_instance.load(std::memory_order_acquire);
#ifdef _WIN32
  if (!instance) instance = GetModuleHandleW(nullptr);
#endif
  return instance;
}

void SetModuleInstance(HINSTANCE instance) { g_instance.store(instance, std::memory_order_release); }

}  // namespace hivora
