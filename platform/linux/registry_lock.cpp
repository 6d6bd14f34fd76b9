#include "registry_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace hv {

thread_local int RegistryLock::t_slot = RegistryLock::kUnassigned;

namespace {

// Whether membarrier can order every thread's plain stores for a writer; registered once.
bool ProcessBarrierAvailable() {
  static const bool available = [] {
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return available;
}

void ProcessBarrier() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

// Slot numbers are shared by every lock: a thread has the same one in each. A thread gives its
// number back when it ends, with no lock held (a lock is never held across a thread's end).
std::mutex g_slotsMutex;
std::vector<int> g_freeSlots;
std::atomic<int> g_slotsInUse{0};  // the highest number handed out, plus one

struct SlotReturn {
  int slot = -1;
  ~SlotReturn() {
    if (slot < 0) return;
    std::lock_guard lock(g_slotsMutex);
    g_freeSlots.push_back(slot);
  }
};
thread_local SlotReturn t_slotReturn;

// Waits a little longer each time: readers leave within a call, an export may take seconds.
void Pause(int& spins) {
  if (++spins < 64) return;
  if (spins < 1024) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

RegistryLock::RegistryLock(bool threadSlots) : useSlots_(threadSlots) {}

int RegistryLock::AssignThreadSlot() {
  int slot = -1;
  if (ProcessBarrierAvailable()) {
    std::lock_guard lock(g_slotsMutex);
    if (!g_freeSlots.empty()) {
      slot = g_freeSlots.back();
      g_freeSlots.pop_back();
    } else if (g_slotsInUse.load(std::memory_order_relaxed) < kSlots) {
      slot = g_slotsInUse.load(std::memory_order_relaxed);
      g_slotsInUse.store(slot + 1, std::memory_order_release);
    }
  }
  t_slot = slot;
  t_slotReturn.slot = slot;
  return slot;
}

std::atomic<uint32_t>* RegistryLock::LockSharedSlow() {
  const int slot = useSlots_ ? ThreadSlot() : -1;
  if (slot < 0) {
    LockSharedCounted();
    return nullptr;
  }
  EnterSlot(slots_[slot].depth);
  return &slots_[slot].depth;
}

void RegistryLock::WaitWhileWriter() {
  uint32_t w = writer_.load(std::memory_order_acquire);
  while (w != 0) {
    writer_.wait(w, std::memory_order_acquire);
    w = writer_.load(std::memory_order_acquire);
  }
}

void RegistryLock::LockSharedAfterWriter(std::atomic<uint32_t>& depth) {
  for (;;) {
    depth.store(0, std::memory_order_release);  // step back, so that the writer can go on
    WaitWhileWriter();
    depth.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (writer_.load(std::memory_order_acquire) == 0) return;
  }
}

// The read locks a thread without a slot holds in the shared count, so that a nested read lock
// neither waits for a writer that waits for the outer one nor loses count.
struct CountedHold {
  const void* lock = nullptr;
  uint32_t depth = 0;
};
thread_local CountedHold t_counted[8];

CountedHold* FindHold(const void* lock) {
  for (CountedHold& hold : t_counted)
    if (hold.lock == lock && hold.depth > 0) return &hold;
  return nullptr;
}

void RegistryLock::UnlockSharedCounted() {
  CountedHold* hold = FindHold(this);
  if (hold && --hold->depth > 0) return;
  if (hold) hold->lock = nullptr;
  shared_.fetch_sub(1, std::memory_order_release);
}

void RegistryLock::LockSharedCounted() {
  if (CountedHold* hold = FindHold(this)) {
    ++hold->depth;
    return;
  }
  CountedHold* free = nullptr;
  for (CountedHold& hold : t_counted)
    if (hold.depth == 0) free = &hold;
  for (;;) {
    shared_.fetch_add(1, std::memory_order_seq_cst);
    if (writer_.load(std::memory_order_seq_cst) == 0) {
      if (free) *free = CountedHold{this, 1};  // beyond eight locks at once, nesting is not known
      return;
    }
    shared_.fetch_sub(1, std::memory_order_release);
    WaitWhileWriter();
  }
}

void RegistryLock::lock() {
  uint32_t expected = 0;
  while (!writer_.compare_exchange_weak(expected, 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    if (expected != 0) writer_.wait(expected, std::memory_order_relaxed);
    expected = 0;
  }
  // Every reader's slot store before this point is now visible, and every reader after it sees
  // the writer.
  if (useSlots_ && ProcessBarrierAvailable()) ProcessBarrier();
  const int slots = useSlots_ ? g_slotsInUse.load(std::memory_order_acquire) : 0;
  for (int i = 0; i < slots; ++i) {
    for (int spins = 0; slots_[i].depth.load(std::memory_order_acquire) != 0;) Pause(spins);
  }
  for (int spins = 0; shared_.load(std::memory_order_acquire) != 0;) Pause(spins);
}

void RegistryLock::unlock() {
  writer_.store(0, std::memory_order_release);
  writer_.notify_all();
}

}  // namespace hv
