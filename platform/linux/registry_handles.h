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

struct KeyHandle {
  static constexpr uint32_t kFree = 0x80000000u;  // with the generation the slot gives out next
  static constexpr uint32_t kMaxGeneration = 0x7FFFFFFEu;

  // The generation while open; kFree | next generation while free.
  std::atomic<uint32_t> state{kFree | 1};
  // Read by writers of other stores looking for their own records, hence atomic (relaxed).
  std::atomic<RegistryStore*> store{nullptr};
  std::atomic<RegistryStore::Key*> key{nullptr};      // the key, or the user part of a classes key
  std::atomic<RegistryStore::Key*> machine{nullptr};  // the machine part of a classes key
  bool classes = false;
  REGSAM access = 0;
  // A key that exists only because machine defaults live at or below it: its full path, spelled
  // as it was opened.
  std::u16string virtualPath;
  uint32_t nextFree = 0;  // the global free list: the next free slot, 0 for none

  RegistryStore* Store() const { return store.load(std::memory_order_relaxed); }
  RegistryStore::Key* Key() const { return key.load(std::memory_order_relaxed); }
  RegistryStore::Key* Machine() const { return machine.load(std::memory_order_relaxed); }
};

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

// A free record to fill, or null when the table is full. Not visible to FindKeyHandle yet.
KeyHandle* ReserveKeyHandle(uint32_t* slot);
// Makes a filled record findable; the caller holds its store's lock.
HKEY PublishKeyHandle(uint32_t slot);
// Takes an open handle out of use, so that its HKEY is no longer found; the caller holds the
// store's lock. False when `hkey` is not open (closed meanwhile).
bool RetireKeyHandle(KeyHandle* handle, HKEY hkey);
// Gives a retired record's slot back for reuse.
void RecycleKeyHandle(HKEY hkey);
// Open key handles, counted from the records.
size_t CountOpenKeyHandles();

// A hold on `store` for one handle, from the thread's batch. `owner` (may be null) is a shared
// pointer to the store, needed when nothing holds it yet. False when the store cannot be held.
bool HoldStoreForHandle(RegistryStore* store, const std::shared_ptr<RegistryStore>* owner);
// Gives back a hold HoldStoreForHandle gave; the last may destroy the store.
void ReleaseStoreForHandle(RegistryStore* store);

}  // namespace hv
