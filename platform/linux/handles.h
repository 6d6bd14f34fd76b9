// Kernel handles of the platform layer: events, file listings and whatever later services add
// (a new kind of handle is a new KernelObject subclass, not a new table). Handles are small
// numbers looked up in one table, so a stale or foreign handle fails with ERROR_INVALID_HANDLE
// instead of touching freed memory.
#pragma once

#include <memory>

#include "hvplatform/win32.h"

namespace hv {

struct KernelObject {
  virtual ~KernelObject() = default;
  // WaitForSingleObject on this object: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD Wait(DWORD milliseconds);
  // Whether CloseHandle may close it (listings are closed by FindClose).
  virtual bool ClosedByCloseHandle() const { return true; }
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; the object lives on while other handles or waiters hold it.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// Kernel handles in the table now, and registry key handles open now (registry_api.cpp).
size_t OpenKernelHandleCount();
size_t OpenKeyHandleCount();

}  // namespace hv
