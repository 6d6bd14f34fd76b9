// The one connection point of every component object, for IVexRSEvents, and the container
// behaviour that hands it out. The connection point lives inside its object and shares the
// object's reference count; it answers only IConnectionPoint and IUnknown.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

class EventSource;

// What the connection point needs of the object it lives in.
class ConnectionPointOwner {
 public:
  virtual IUnknown* OwnerIdentity() = 0;                    // no reference added
  virtual IConnectionPointContainer* OwnerContainer() = 0;  // no reference added
  virtual EventSource& OwnerEvents() = 0;

 protected:
  ~ConnectionPointOwner() = default;
};

class ConnectionPoint final : public IConnectionPoint {
 public:
  explicit ConnectionPoint(ConnectionPointOwner& owner) : owner_(owner) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

 private:
  ConnectionPointOwner& owner_;
};

// IConnectionPointContainer::EnumConnectionPoints and FindConnectionPoint for an object
// whose one connection point is `point`; `owner` is the object's identity.
HRESULT EnumOwnConnectionPoint(ConnectionPoint& point, IUnknown* owner, IEnumConnectionPoints** out);
HRESULT FindOwnConnectionPoint(ConnectionPoint& point, REFIID iid, IConnectionPoint** out);

}  // namespace hivora
