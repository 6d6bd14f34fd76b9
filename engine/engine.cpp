#include "engine/engine.h"

#include <new>

#include "core/enumerator.h"
#include "core/resource_module.h"
#include "engine/scan_root.h"
#include "problems/protection_check.h"

namespace hivora {
namespace {
constexpr ItemTextIds kEngineTexts{107, 108, 109, 5000};
}

CoVexRS* CoVexRS::Create() noexcept { return new (std::nothrow) CoVexRS(); }

std::span<const InterfaceEntry> CoVexRS::InterfaceTable() {
  static const InterfaceEntry table[] = {
      HV_INTERFACE_ENTRY(CoVexRS, IVexRSItem, IID_IVexRSItem),
      HV_INTERFACE_ENTRY(CoVexRS, IVexRS, IID_IVexRS),
  };
  return table;
}

CoVexRS::CoVexRS() : ItemObject(kEngineTexts) {
  // Without the ResourceModule the engine still exists; EnumRoots then refuses.
  if (!ResourceModuleHandle()) Load_MUI_Resource();
  if (BstrHolder name(kPropertyComponentVersion); name) {
    Properties().Set(name.Get(), (DWORD{HIVORA_VERSION_MAJOR} << 16) | DWORD{HIVORA_VERSION_MINOR});
  }
}

CoVexRS::~CoVexRS() {
  // Unloads the module even while another engine lives: that engine's next EnumRoots
  // answers E_POINTER.
  Free_MUI_Resource();
  protectionLibrary_.Reset();
  marshaler_.Reset();
  Properties().Clear();
  Events().DisconnectAll();
}

HRESULT CoVexRS::AggregateMarshaler() {
  if (marshaler_) return S_OK;
  return CoCreateFreeThreadedMarshaler(Identity(), marshaler_.Put());
}

HRESULT CoVexRS::QueryAggregated(REFIID iid, void** out) {
  *out = nullptr;
  if (marshaler_ && IsEqualIID(iid, IID_IMarshal)) return marshaler_->QueryInterface(iid, out);
  return E_NOINTERFACE;
}

HRESULT CoVexRS::EnumRoots(DWORD, IEnumUnknown** roots) {
  if (!roots) return E_POINTER;
  *roots = nullptr;
  if (!ResourceModuleHandle()) return E_POINTER;

  // Any answer but 0, including a failed query, means the older family.
  const bool ntFamily = IsOlderWindowsFamily() == 0;

  // The result is not consulted: without the library nothing counts as protected. A
  // handle from an earlier EnumRoots is released once the new one is loaded.
  LoadProtectionLibrary(protectionLibrary_);

  PendingEnumerator<UnknownEnumTraits> pending;
  if (!pending.Reserve(ntFamily ? 10 : 12)) return E_OUTOFMEMORY;

  HRESULT last = S_OK;
  for (DWORD category = 0; category < kCategoryCount; ++category) {
    if (ntFamily && (category == kCategoryStaticDrivers || category == kCategoryReserved9x)) continue;
    CoVexRSRoot* root = CoVexRSRoot::Create();
    if (!root) {
      last = E_OUTOFMEMORY;
      continue;
    }
    last = root->Initialize(category);
    if (FAILED(last)) {
      root->Destroy();
      continue;
    }
    last = root->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pending.Next()));
    if (FAILED(last)) {
      root->Destroy();
      continue;
    }
    pending.Added();
  }
  // Only the last category attempted decides whether the roots are handed out.
  if (FAILED(last)) return last;

  pending.HandOut(roots);
  return *roots ? S_OK : S_FALSE;
}

HRESULT CoVexRS::GetProperty(BSTR name, DWORD* value) { return Properties().Get(name, value); }

HRESULT CoVexRS::SetProperty(BSTR name, DWORD value) { return Properties().Set(name, value); }

}  // namespace hivora
