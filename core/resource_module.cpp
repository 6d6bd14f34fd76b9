#include "core/resource_module.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/client_library.h"
#include "core/diagnostics_log.h"
#include "core/module_instance.h"

namespace hivora {
namespace {

std::mutex g_moduleMutex;  // engines may be made and destroyed on several threads
std::atomic<HMODULE> g_module{nullptr};

}  // namespace

// The loaded module and its holds: one for being loaded, one per hold handed out.
class ResourceModuleHold {
 public:
  explicit ResourceModuleHold(HMODULE module) : module_(module) {}
  HMODULE Module() const { return module_; }
  void Add() { holds_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    FreeLibrary(module_);
    delete this;
  }

 private:
  HMODULE module_;
  std::atomic<long> holds_{1};
};

namespace {
ResourceModuleHold* g_loaded = nullptr;  // guarded by g_moduleMutex
}  // namespace

bool Load_MUI_Resource() {
  if (g_module.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  if (g_module.load(std::memory_order_acquire)) return true;

  wchar_t directory[MAX_PATH];
  if (!ClientModuleDirectory(ModuleInstance(), directory, MAX_PATH)) {
    LogError(L"Load_MUI_Resource(90) : Unable to GetModuleDirectory for Hivora resource file");
    return false;
  }
  wchar_t path[MAX_PATH];
  if (ClientResourceModulePath(directory, L"KvIntRes.loc", path, MAX_PATH) != KBASE_PATH_FOUND) {
    LogError(L"Load_MUI_Resource(108) : Unable to GetResourceModulePath for Hivora resource file");
    return false;
  }
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    LogError(L"Load_MUI_Resource(102) : Unable to LoadLibrary Hivora resource file");
    return false;
  }
  ResourceModuleHold* loaded = new (std::nothrow) ResourceModuleHold(module);
  if (!loaded) {
    FreeLibrary(module);
    return false;
  }
  g_loaded = loaded;
  g_module.store(module, std::memory_order_release);
  return true;
}

void Free_MUI_Resource() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  g_module.store(nullptr, std::memory_order_release);
  ResourceModuleHold* loaded = g_loaded;
  g_loaded = nullptr;
  if (loaded) loaded->Release();
}

ResourceModuleHold* HoldResourceModule() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  if (!g_loaded) return nullptr;
  g_loaded->Add();
  return g_loaded;
}

HMODULE HeldResourceModule(const ResourceModuleHold* hold) { return hold ? hold->Module() : nullptr; }

void ReleaseResourceModule(ResourceModuleHold* hold) {
  if (hold) hold->Release();
}

HMODULE ResourceModuleHandle() { return g_module.load(std::memory_order_acquire); }

int LoadResourceText(UINT id, wchar_t* buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) return 0;  // bufferMax 0 would ask for a pointer into the module
  buffer[0] = 0;
  HMODULE module = g_module.load(std::memory_order_acquire);
  if (!module) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  int length = LoadStringW(module, id, buffer, bufferMax);
  if (length > 0) return length;
  buffer[0] = 0;
  // Windows answers a missing id inside an existing block of 16 with no error at all; callers
  // turn the last error into their failure code, so it must not read as success.
  if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}

}  // namespace hivora
