// The common frame of every component object (engine, root, problem, solution): an atomic
// reference count, a re-entrant object lock that also guards the sink list, the property
// bag, the event source with its one connection point, the connection-point container, and
// QueryInterface answered from the class's static interface table.
//
// A class derives from ComObject<Derived, Interfaces...> (or ItemObject for IVexRSItem texts
// by id) and provides
//     static std::span<const InterfaceEntry> InterfaceTable();
// whose first entry also answers IUnknown. IConnectionPointContainer is answered by the frame
// itself; a class that aggregates another object answers more through QueryAggregated.
//
// Objects start with a reference count of 0: the maker asks the new object for an interface
// (or AddRefs it) and, when that fails, calls Destroy(). Every object raises the module lock
// while it lives.
#pragma once

#include <atomic>
#include <mutex>
#include <span>

#include <hivora/hivora.h>

#include "core/connection_point.h"
#include "core/event_source.h"
#include "core/module_lock.h"
#include "core/property_bag.h"

namespace hivora {

struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(void* object);  // object: the Derived*
};

template <class Derived, class I>
IUnknown* InterfaceCast(void* object) {
  return static_cast<I*>(static_cast<Derived*>(object));
}

// One table row: HV_INTERFACE_ENTRY(CoVexRS, IVexRS, IID_IVexRS)
#define HV_INTERFACE_ENTRY(Derived, Interface, iid) \
  ::hivora::InterfaceEntry { &(iid), &::hivora::InterfaceCast<Derived, Interface> }

// The data and helpers of the frame, independent of the interfaces a class implements.
class ObjectFrame : protected ConnectionPointOwner {
 public:
  ObjectFrame(const ObjectFrame&) = delete;
  ObjectFrame& operator=(const ObjectFrame&) = delete;

  std::recursive_mutex& Lock() { return lock_; }
  EventSource& Events() { return events_; }
  PropertyBag& Properties() { return properties_; }
  ConnectionPoint& Point() { return point_; }

 protected:
  ObjectFrame() : events_(lock_), point_(*this) { ModuleLockAdd(); }
  virtual ~ObjectFrame() {
    properties_.Clear();
    events_.DisconnectAll();
    ModuleLockRelease();
  }

  // Interfaces answered by an aggregated object (the engine's free-threaded marshaler).
  virtual HRESULT QueryAggregated(REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
  }

  EventSource& OwnerEvents() override { return events_; }

  std::atomic<ULONG> refs_{0};

 private:
  std::recursive_mutex lock_;  // before events_: the event source uses it
  EventSource events_;
  PropertyBag properties_;
  ConnectionPoint point_;
};

template <class Derived, class... Interfaces>
class ComObject : public Interfaces..., public IConnectionPointContainer, public ObjectFrame {
 public:
  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::span<const InterfaceEntry> table = Derived::InterfaceTable();
    IUnknown* found = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      found = table.front().cast(static_cast<Derived*>(this));
    } else {
      for (const InterfaceEntry& entry : table) {
        if (IsEqualIID(iid, *entry.iid)) {
          found = entry.cast(static_cast<Derived*>(this));
          break;
        }
      }
      if (!found && IsEqualIID(iid, IID_IConnectionPointContainer)) {
        found = static_cast<IConnectionPointContainer*>(this);
      }
    }
    if (!found) return QueryAggregated(iid, out);
    found->AddRef();
    *out = found;
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // A sink released by the destructor may still AddRef and Release this object; the
      // count must not reach 0 a second time.
      refs_.store(0x40000000, std::memory_order_relaxed);
      delete this;
    }
    return left;
  }

  // ---- IConnectionPointContainer ----
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
    return EnumOwnConnectionPoint(Point(), Identity(), out);
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    return FindOwnConnectionPoint(Point(), iid, out);
  }

  // The object's IUnknown (the first table entry), without a reference.
  IUnknown* Identity() { return Derived::InterfaceTable().front().cast(static_cast<Derived*>(this)); }

  // Destroys an object nobody holds a reference to (count 0).
  void Destroy() {
    refs_.store(0x40000000, std::memory_order_relaxed);
    delete this;
  }

 protected:
  ComObject() = default;
  ~ComObject() override = default;

 private:
  IUnknown* OwnerIdentity() override { return Identity(); }
  IConnectionPointContainer* OwnerContainer() override { return this; }
};

// Loads the text with `id` from the resource module into a buffer of 8192 characters and
// returns it as a new BSTR, freeing what *text held first. E_POINTER for a null pointer;
// E_OUTOFMEMORY when the BSTR cannot be made; when the id has no text, the last Windows error
// as an HRESULT (the error value itself when it is not positive), *text left empty.
HRESULT LoadItemText(UINT id, BSTR* text);

// The three text ids and the weight an object's IVexRSItem answers with.
struct ItemTextIds {
  UINT name;
  UINT description;
  UINT detail;
  DWORD weight;
};

// ComObject with IVexRSItem answered from text ids (engine, roots). IVexRSItem must be one
// of Interfaces.
template <class Derived, class... Interfaces>
class ItemObject : public ComObject<Derived, Interfaces...> {
 public:
  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override { return LoadItemText(texts_.name, text); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return LoadItemText(texts_.description, text); }
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override { return LoadItemText(texts_.detail, text); }
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD* value) override {
    if (!value) return E_POINTER;
    *value = texts_.weight;
    return S_OK;
  }

 protected:
  explicit ItemObject(ItemTextIds texts) : texts_(texts) {}
  void SetTextIds(UINT name, UINT description, UINT detail) {
    texts_.name = name;
    texts_.description = description;
    texts_.detail = detail;
  }

 private:
  ItemTextIds texts_;
};

}  // namespace hivora
