#include "core/module_lock.h"

#include <atomic>

namespace hivora {
namespace {
// Objects are made and released on any thread of the host.
constinit std::atomic<LONG> g_moduleLocks{0};
}  // namespace

void ModuleLockAdd() { g_moduleLocks.fetch_add(1, std::memory_order_relaxed); }

void ModuleLockRelease() { g_moduleLocks.fetch_sub(1, std::memory_order_acq_rel); }

LONG ModuleLockCount() { return g_moduleLocks.load(std::memory_order_acquire); }

}  // namespace hivora
