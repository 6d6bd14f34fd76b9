#include "registry_handles.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <vector>

namespace hv {
namespace key_handles {
constinit std::atomic<KeyHandle*> g_chunks[kMaxChunks] = {};
}  // namespace key_handles

namespace {

using namespace key_handles;

// The free slots no thread keeps, a list through KeyHandle::nextFree. Everything here is
// trivially destructible: handles may be closed by the destructors of other statics at exit.
std::mutex g_tableMutex;
uint32_t g_freeHead = 0;                // the first free slot; 0: none
std::atomic<uint32_t> g_slotsUsed{1};   // slots handed out at least once, and slot 0
static_assert(std::is_trivially_destructible_v<std::mutex>, "the table must outlive static destructors");

// Locked (g_tableMutex).
void PushFree(uint32_t slot) {
  Record(slot).nextFree = g_freeHead;
  g_freeHead = slot;
}

struct StashGiver {
  ~StashGiver() {
    Stash& stash = t_stash;
    std::lock_guard lock(g_tableMutex);
    for (uint32_t i = 0; i < stash.count; ++i) PushFree(stash.slots[i]);
    stash.count = 0;
    stash.closed = true;
  }
};
thread_local StashGiver t_stashGiver;

}  // namespace

namespace key_handles {

KeyHandle* ReserveFromTable(uint32_t* slot) {
  std::lock_guard lock(g_tableMutex);
  if (g_freeHead != 0) {
    *slot = g_freeHead;
    g_freeHead = Record(*slot).nextFree;
    return &Record(*slot);
  }
  const uint32_t used = g_slotsUsed.load(std::memory_order_relaxed);
  if (used / kChunkSize >= kMaxChunks) return nullptr;
  if (!g_chunks[used / kChunkSize].load(std::memory_order_relaxed)) {
    KeyHandle* chunk = new (std::nothrow) KeyHandle[kChunkSize];
    if (!chunk) return nullptr;
    g_chunks[used / kChunkSize].store(chunk, std::memory_order_release);
  }
  g_slotsUsed.store(used + 1, std::memory_order_release);
  *slot = used;
  return &Record(used);
}

void RecycleSlow(uint32_t slot) {
  Stash& stash = t_stash;
  if (!stash.closed && !stash.armed) {
    stash.armed = true;
    (void)&t_stashGiver;  // constructs this thread's giver
  }
  if (!stash.closed && stash.count < Stash::kCapacity) {
    stash.slots[stash.count++] = slot;
    return;
  }
  std::lock_guard lock(g_tableMutex);
  PushFree(slot);
}

}  // namespace key_handles

size_t CountOpenKeyHandles() {
  const uint32_t used = g_slotsUsed.load(std::memory_order_acquire);
  size_t open = 0;
  for (uint32_t slot = 1; slot < used; ++slot)
    if (!(Record(slot).state.load(std::memory_order_acquire) & KeyHandle::kFree)) ++open;
  return open;
}

void CollectKeysHeldByHandles(const RegistryStore& store, std::vector<const RegistryStore::Key*>& held) {
  held.clear();
  const uint32_t used = g_slotsUsed.load(std::memory_order_acquire);
  for (uint32_t slot = 1; slot < used; ++slot) {
    const KeyHandle& handle = Record(slot);
    // Records of this store change only under its lock, which the caller holds; others are
    // passed over whatever they are doing.
    if (handle.state.load(std::memory_order_acquire) & KeyHandle::kFree) continue;
    if (handle.Store() != &store) continue;
    if (const RegistryStore::Key* key = handle.Key()) held.push_back(key);
    if (const RegistryStore::Key* machine = handle.Machine()) held.push_back(machine);
  }
  std::sort(held.begin(), held.end());
}

// ---- Holds on stores ----

namespace {

void ReturnSpareHolds(StoreHolds& holds) {
  RegistryStore* store = holds.store;
  const uint64_t spare = holds.spare;
  holds.store = nullptr;
  holds.spare = 0;
  if (store && spare) store->Unpin(spare);
}

struct HoldsGiver {
  ~HoldsGiver() {
    StoreHolds& holds = t_holds;
    ReturnSpareHolds(holds);
    holds.closed = true;
  }
};
thread_local HoldsGiver t_holdsGiver;

}  // namespace

namespace key_handles {

bool HoldStoreSlow(RegistryStore* store, const std::shared_ptr<RegistryStore>* owner) {
  StoreHolds& holds = t_holds;
  if (holds.closed) return store->Pin(1, owner);
  if (holds.store == store && holds.spare > 0) {
    --holds.spare;
    return true;
  }
  ReturnSpareHolds(holds);
  if (!store->Pin(StoreHolds::kBatch + 1, owner)) return false;
  if (!holds.armed) {
    holds.armed = true;
    (void)&t_holdsGiver;
  }
  holds.store = store;
  holds.spare = StoreHolds::kBatch;
  return true;
}

void ReleaseStoreSlow(RegistryStore* store) {
  StoreHolds& holds = t_holds;
  if (holds.store == store && !holds.closed) {
    // A full batch to spare: give half of it back.
    holds.spare += 1 - StoreHolds::kBatch;
    store->Unpin(StoreHolds::kBatch);
    return;
  }
  store->Unpin(1);
}

}  // namespace key_handles

}  // namespace hv
