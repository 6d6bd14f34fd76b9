// The lock of a registry store: many readers or one writer, usable with std::shared_lock and
// std::unique_lock.
//
// Reads far outnumber writes, and a locked instruction per read (an atomic add to enter and a
// subtract to leave) costs as much as the read itself. So a reading thread marks a slot of its
// own with plain stores, and the writer pays instead: once it has announced itself, it makes
// every thread of the process pass a full memory barrier (the kernel's membarrier), after which
// each reader either sees the writer and steps back, or is seen in its slot and waited for.
// Threads beyond the slots, and kernels without membarrier, count themselves in one shared
// atomic, remembering per thread which locks they hold, so that read locks may nest.
#pragma once

#include <atomic>
#include <cstdint>

namespace hv {

class RegistryLock {
 public:
  static constexpr int kSlots = 128;

  // `threadSlots` false: every reader counts in the shared atomic (for tests of that path).
  explicit RegistryLock(bool threadSlots = true);
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

  // As lock_shared and unlock_shared, for a caller that keeps what LockShared returns (this
  // thread's slot, or null when it counts in the shared atomic) to hand it to UnlockShared.
  std::atomic<uint32_t>* LockShared() {
    const int slot = t_slot;
    if (slot < 0 || !useSlots_) return LockSharedSlow();
    std::atomic<uint32_t>& depth = slots_[slot].depth;
    EnterSlot(depth);
    return &depth;
  }
  void UnlockShared(std::atomic<uint32_t>* depth) {
    if (!depth) return UnlockSharedCounted();
    depth->store(depth->load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }

  void lock_shared() { LockShared(); }

  void unlock_shared() {
    const int slot = useSlots_ ? ThreadSlot() : -1;
    UnlockShared(slot < 0 ? nullptr : &slots_[slot].depth);
  }

  void lock();
  void unlock();

 private:
  struct alignas(64) Slot {
    std::atomic<uint32_t> depth{0};
  };

  void EnterSlot(std::atomic<uint32_t>& depth) {
    const uint32_t d = depth.load(std::memory_order_relaxed);
    if (d != 0) {
      depth.store(d + 1, std::memory_order_relaxed);  // nested: the outer lock holds already
      return;
    }
    depth.store(1, std::memory_order_relaxed);
    // Keeps the compiler from moving the store below the load; the writer's membarrier orders
    // them for the processor.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (writer_.load(std::memory_order_acquire) != 0) LockSharedAfterWriter(depth);
  }
  // A thread without a slot yet, or a lock of counted readers.
  std::atomic<uint32_t>* LockSharedSlow();

  // This thread's slot, or -1 when it has none (or the kernel offers no membarrier).
  static int ThreadSlot() {
    const int slot = t_slot;
    return slot != kUnassigned ? slot : AssignThreadSlot();
  }
  static int AssignThreadSlot();
  void LockSharedCounted();
  void UnlockSharedCounted();
  void LockSharedAfterWriter(std::atomic<uint32_t>& depth);
  void WaitWhileWriter();

  static constexpr int kUnassigned = -2;
  static thread_local int t_slot __attribute__((tls_model("initial-exec")));

  const bool useSlots_;
  std::atomic<uint32_t> writer_{0};  // 1 while a writer holds the lock or waits for readers to leave
  std::atomic<uint32_t> shared_{0};  // readers without a slot
  Slot slots_[kSlots];
};

}  // namespace hv
