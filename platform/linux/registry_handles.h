// Handles of open registry keys.
//
// An HKEY of an open key is (generation << 32 | slot << 4). The slot's record holds what
// the handle was resolved to when it was opened (store, key, view), so a call finds its key with
// one bounds check and one compare of the generation: no table search and no lock. Records are
// never freed, so a stale or made-up HKEY reads only memory of the table and is answered with
// ERROR_INVALID_HANDLE.
//
// Opening and closing take no locked instruction in the common case: each thread keeps a stash
// of free slots and a batch of holds on the store it works on. Keys are not counted at all: a
// key deleted while open is kept (emptied, marked deleted) when a record names it, which the
// deleting writer finds by looking at the records (CollectKeysHeldByHandles). For that, records
// of a store are published and retired only under that store's lock (shared is enough).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hvplatform/win32.h"
#include "registry_store.h"

namespace hv {

// One record per slot, a cache line each: handles used by different threads share no line.
struct alignas(64) KeyHandle {
  static constexpr uint32_t kFree = 0x80000000u;  // with the generation the slot gives out next
  static constexpr uint32_t kMaxGeneration = 0x7FFFFFFEu;

  // The generation while open; kFree | next generation while free.
  std::atomic<uint32_t> state{kFree | 1};
  uint32_t nextFree = 0;  // the global free list: the next free slot, 0 for none
  // Read by writers of other stores looking for their own records, hence atomic (relaxed).
  std::atomic<RegistryStore*> store{nullptr};
  std::atomic<RegistryStore::Key*> key{nullptr};      // the key, or the user part of a classes key
  std::atomic<RegistryStore::Key*> machine{nullptr};  // the machine part of a classes key
  // A key that exists only because machine defaults live at or below it: its full path, spelled
  // as it was opened. Null for every other key.
  std::unique_ptr<std::u16string> virtualPath;
  REGSAM access = 0;
  bool classes = false;

  RegistryStore* Store() const { return store.load(std::memory_order_relaxed); }
  RegistryStore::Key* Key() const { return key.load(std::memory_order_relaxed); }
  RegistryStore::Key* Machine() const { return machine.load(std::memory_order_relaxed); }
};
static_assert(sizeof(KeyHandle) == 64, "a handle record is one cache line");

namespace key_handles {
// Slot numbers are 24 bits: 16,384 chunks of 1,024 records, chunk 0's record 0 never given out
// (the number 0 would read as no slot).
constexpr uint32_t kChunkSize = 1024;
constexpr uint32_t kMaxChunks = 16384;
constexpr uint64_t kSlotMask = 0xFFFFFF;
// Bits no open handle has: the low four, and the top one (generations stay below 2^31).
constexpr uint64_t kNotAHandle = 0x800000000000000Full;
extern std::atomic<KeyHandle*> g_chunks[kMaxChunks];
}  // namespace key_handles

// The open handle an HKEY names, or null (closed, made up, or a predefined root). A generation
// matches only a slot's state while open: free states have the top bit set.
inline KeyHandle* FindKeyHandle(HKEY hkey) {
  using namespace key_handles;
  const uint64_t v = reinterpret_cast<uintptr_t>(hkey);
  if (v & kNotAHandle) return nullptr;
  const uint32_t slot = static_cast<uint32_t>((v >> 4) & kSlotMask);
  KeyHandle* chunk = g_chunks[slot / kChunkSize].load(std::memory_order_acquire);
  if (!chunk) return nullptr;
  KeyHandle* handle = &chunk[slot % kChunkSize];
  return handle->state.load(std::memory_order_acquire) == static_cast<uint32_t>(v >> 32) ? handle : nullptr;
}

namespace key_handles {
inline KeyHandle& Record(uint32_t slot) {
  return g_chunks[slot / kChunkSize].load(std::memory_order_acquire)[slot % kChunkSize];
}

// A thread's own free slots. Plain data, so that reaching it costs a thread pointer offset; a
// giver (registry_handles.cpp) hands the slots back when the thread ends.
struct Stash {
  static constexpr uint32_t kCapacity = 64;
  uint32_t count;
  bool armed;   // the thread's giver exists
  bool closed;  // the thread is ending: slots go straight to the table
  uint32_t slots[kCapacity];
};
inline constinit thread_local Stash t_stash __attribute__((tls_model("initial-exec"))) = {};

// Holds on one store taken in advance by this thread, handed to the handles it opens and taken
// back from those it closes: a store's count changes once per batch, not once per handle.
struct StoreHolds {
  static constexpr uint64_t kBatch = 64;
  RegistryStore* store;
  uint64_t spare;
  bool armed;
  bool closed;
};
inline constinit thread_local StoreHolds t_holds __attribute__((tls_model("initial-exec"))) = {};

KeyHandle* ReserveFromTable(uint32_t* slot);
void RecycleSlow(uint32_t slot);
bool HoldStoreSlow(RegistryStore* store, const std::shared_ptr<RegistryStore>* owner);
void ReleaseStoreSlow(RegistryStore* store);
}  // namespace key_handles

// A free record to fill, or null when the table is full. Not visible to FindKeyHandle yet.
inline KeyHandle* ReserveKeyHandle(uint32_t* slot) {
  key_handles::Stash& stash = key_handles::t_stash;
  if (stash.count == 0) return key_handles::ReserveFromTable(slot);
  *slot = stash.slots[--stash.count];
  return &key_handles::Record(*slot);
}

// Makes a filled record findable and returns its HKEY; the caller holds its store's lock.
inline HKEY PublishKeyHandle(uint32_t slot) {
  KeyHandle& handle = key_handles::Record(slot);
  const uint32_t generation = handle.state.load(std::memory_order_relaxed) & ~KeyHandle::kFree;
  handle.state.store(generation, std::memory_order_release);
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>((uint64_t(generation) << 32) | (uint64_t(slot) << 4)));
}

// Takes an open handle out of use, so that its HKEY is no longer found; the caller holds the
// store's lock. False when `hkey` is not open (closed meanwhile).
inline bool RetireKeyHandle(KeyHandle* handle, HKEY hkey) {
  const uint32_t generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hkey) >> 32);
  if (handle->state.load(std::memory_order_relaxed) != generation) return false;
  const uint32_t next = generation >= KeyHandle::kMaxGeneration ? 1 : generation + 1;
  handle->state.store(KeyHandle::kFree | next, std::memory_order_release);
  return true;
}

// Gives a retired record's slot back for reuse.
inline void RecycleKeyHandle(HKEY hkey) {
  const uint32_t slot = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(hkey) >> 4) & key_handles::kSlotMask);
  key_handles::Stash& stash = key_handles::t_stash;
  if (stash.armed && !stash.closed && stash.count < key_handles::Stash::kCapacity) {
    stash.slots[stash.count++] = slot;
    return;
  }
  key_handles::RecycleSlow(slot);
}

// Open key handles, counted from the records.
size_t CountOpenKeyHandles();

// A hold on `store` for one handle, from the thread's batch. `owner` (may be null) is a shared
// pointer to the store, needed when nothing holds it yet. False when the store cannot be held.
inline bool HoldStoreForHandle(RegistryStore* store, const std::shared_ptr<RegistryStore>* owner) {
  key_handles::StoreHolds& holds = key_handles::t_holds;
  if (holds.store == store && holds.spare > 0) {
    --holds.spare;
    return true;
  }
  return key_handles::HoldStoreSlow(store, owner);
}

// Gives back a hold HoldStoreForHandle gave; the last may destroy the store.
inline void ReleaseStoreForHandle(RegistryStore* store) {
  key_handles::StoreHolds& holds = key_handles::t_holds;
  if (holds.store == store && !holds.closed && holds.spare + 1 < 2 * key_handles::StoreHolds::kBatch) {
    ++holds.spare;
    return;
  }
  key_handles::ReleaseStoreSlow(store);
}

}  // namespace hv
