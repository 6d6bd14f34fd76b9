#include "engine/class_object.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/module_lock.h"
#include "engine/engine.h"

namespace hivora {
namespace {

// One per process, made on the first request and kept until the library goes: its count
// is kept for the interface's sake but never destroys it, and it holds no module lock (only
// the objects it makes and LockServer do).
class ClassObject final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.fetch_sub(1, std::memory_order_relaxed) - 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CoVexRS* engine = CoVexRS::Create();
    if (!engine) return E_OUTOFMEMORY;
    HRESULT hr = engine->AggregateMarshaler();
    if (FAILED(hr)) {
      engine->Destroy();
      return hr;
    }
    hr = engine->QueryInterface(iid, out);
    if (FAILED(hr)) engine->Destroy();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ModuleLockAdd();
    } else {
      ModuleLockRelease();
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

std::mutex g_classObjectLock;
ClassObject* g_classObject = nullptr;

ClassObject* TheClassObject() {
  std::lock_guard<std::mutex> guard(g_classObjectLock);
  if (!g_classObject) {
    // A static object, so that nothing is left for a leak check at exit.
    static ClassObject object;
    g_classObject = &object;
  }
  return g_classObject;
}

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (GetSystemMetrics(SM_CLEANBOOT) != 0) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_CoVexRS)) return CLASS_E_CLASSNOTAVAILABLE;
  return TheClassObject()->QueryInterface(iid, out);
}

HRESULT CanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

}  // namespace hivora
