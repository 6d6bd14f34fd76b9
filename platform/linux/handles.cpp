/*
 * Maps small handle numbers to shared kernel objects through one process-wide table guarded by a
 * mutex. Adding stores a reference under a fresh number, lookup copies it out, and removal moves
 * the table's reference to the caller. A removed object is therefore destroyed, if at all, after
 * the table lock is released.
 */
#include "handles.h"

#include <mutex>
#include <unordered_map>

#include "hvplatform/machine.h"

namespace hv {

DWORD KernelObject::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // outlives every static destructor
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  // Numbers only grow (0x1000, 0x1004, 0x1008), so closing a handle does not free its number for a
  // later object.
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  // Moved out before erase, which would otherwise drop the reference inside the lock.
  std::shared_ptr<KernelObject> object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

size_t OpenKernelHandleCount() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.objects.size();
}

OpenHandleCounts CountOpenHandles() { return {OpenKeyHandleCount(), OpenKernelHandleCount()}; }

}  // namespace hv
