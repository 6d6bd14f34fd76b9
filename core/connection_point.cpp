/*
 * Lets clients subscribe to an object's events: it hands out the connection point and adds,
 * removes and lists IVexRSEvents sinks. The point stores neither sinks nor a count; sinks go to
 * the owner's EventSource and references to the owner, so holding the point keeps the whole object
 * alive. The two free functions at the end do the work of the owner's container methods.
 */
#include "core/connection_point.h"

#include <hivora/com_holders.h>
#include <hivora/hivora.h>

#include "core/enumerator.h"
#include "core/event_source.h"

namespace hivora {

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown gives the point itself, so its COM identity differs from the owner's although they
  // share one count.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() { return owner_.OwnerIdentity()->AddRef(); }

ULONG ConnectionPoint::Release() { return owner_.OwnerIdentity()->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = IID_IVexRSEvents;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = owner_.OwnerContainer();
  (*out)->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  // Cleared before the checks, so a failed call leaves 0 in the cookie.
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  ComRef<IVexRSEvents> events;
  HRESULT hr = sink->QueryInterface(IID_IVexRSEvents, events.PutVoid());
  // A sink without the events interface is reported with the connection point error; other
  // failures pass through unchanged.
  if (hr == E_NOINTERFACE) return CONNECT_E_CANNOTCONNECT;
  if (FAILED(hr)) return hr;
  if (!events) return CONNECT_E_CANNOTCONNECT;
  hr = owner_.OwnerEvents().Connect(events.Get(), cookie);
  if (FAILED(hr)) {
    *cookie = 0;
    return hr;
  }
  events.Release();  // the sink list holds the reference now
  return hr;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  // Released outside the lock: the sink's destructor may call back into this object.
  ComRef<IVexRSEvents> sink;
  return owner_.OwnerEvents().Disconnect(cookie, sink.Put());
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Made before the records are copied, so running out of memory here leaves no records to free.
  ConnectionEnumerator* enumerator = ConnectionEnumerator::Make();
  if (!enumerator) return E_OUTOFMEMORY;
  CONNECTDATA* records = nullptr;
  size_t count = 0;
  HRESULT hr = owner_.OwnerEvents().CopyConnections(&records, &count);
  if (FAILED(hr)) {
    // No reference has been handed out yet, so the enumerator is ended with Destroy, not Release.
    enumerator->Destroy();
    return hr;
  }
  // The array now belongs to the enumerator and must not be freed here. It is a snapshot: later
  // Advise or Unadvise calls do not change it.
  enumerator->FillTakingOwnership(records, records + count);
  hr = enumerator->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(out));
  if (FAILED(hr)) enumerator->Destroy();
  return hr;
}

HRESULT EnumOwnConnectionPoint(ConnectionPoint& point, IUnknown* owner, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ConnectionPointEnumerator* enumerator = ConnectionPointEnumerator::Make();
  if (!enumerator) return E_OUTOFMEMORY;
  IConnectionPoint* points[1] = {&point};
  // The array is a local variable, so its content has to be copied, unlike the records in
  // EnumConnections.
  HRESULT hr = enumerator->FillByCopy(points, points + 1, owner);
  if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(out));
  if (FAILED(hr)) enumerator->Destroy();
  return hr;
}

HRESULT FindOwnConnectionPoint(ConnectionPoint& point, REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IVexRSEvents)) return CONNECT_E_NOCONNECTION;
  point.AddRef();
  *out = &point;
  return S_OK;
}

}  // namespace hivora
