// The engine CoVexRS: the one object a host creates. It hands out one scan root per scan
// category of the running Windows family and carries a property bag no operation reads.
// The engine itself sends no events.
#pragma once

#include <hivora/hivora.h>

#include "core/object_base.h"
#include "core/owned_handles.h"
#include "problems/protection_check.h"

namespace hivora {

class CoVexRS final : public ItemObject<CoVexRS, IVexRSItem, IVexRS> {
 public:
  // A new engine with a reference count of 0; its constructor loads the ResourceModule when
  // it is not loaded yet. Null when it cannot be made.
  static CoVexRS* Create() noexcept;
  static std::span<const InterfaceEntry> InterfaceTable();

  // Aggregates the free-threaded marshaler with the engine as controlling object, so that
  // the engine answers IMarshal through it.
  HRESULT AggregateMarshaler();

  // ---- IVexRS ----
  HRESULT STDMETHODCALLTYPE EnumRoots(DWORD reserved, IEnumUnknown** roots) override;
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) override;
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) override;

 private:
  CoVexRS();
  ~CoVexRS() override;
  HRESULT QueryAggregated(REFIID iid, void** out) override;

  ComRef<IUnknown> marshaler_;
  OwnedProtectionLibrary protectionLibrary_;
};

}  // namespace hivora
