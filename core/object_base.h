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
#include <new>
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

// What every frame shares, independent of the interfaces a class implements: the reference
// count, the module lock, and the interfaces of an aggregated object.
class FrameBase : protected ConnectionPointOwner {
 public:
  FrameBase(const FrameBase&) = delete;
  FrameBase& operator=(const FrameBase&) = delete;

 protected:
  FrameBase() { ModuleLockAdd(); }
  virtual ~FrameBase() { ModuleLockRelease(); }

  // Interfaces answered by an aggregated object (the engine's free-threaded marshaler).
  virtual HRESULT QueryAggregated(REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
  }

  std::atomic<ULONG> refs_{0};
};

// The frame of most objects: lock, events, properties and connection point made with the
// object.
class ObjectFrame : public FrameBase {
 public:
  std::recursive_mutex& Lock() { return lock_; }
  EventSource& Events() { return events_; }
  PropertyBag& Properties() { return properties_; }
  ConnectionPoint& Point() { return point_; }

 protected:
  ObjectFrame() : events_(lock_), point_(*this) {}
  ~ObjectFrame() override {
    properties_.Clear();
    events_.DisconnectAll();
  }

  EventSource& OwnerEvents() override { return events_; }
  // The connection point the container hands out; never null.
  ConnectionPoint* ContainerPoint() { return &point_; }

 private:
  std::recursive_mutex lock_;  // before events_: the event source uses it
  EventSource events_;
  PropertyBag properties_;
  ConnectionPoint point_;
};

// The frame of objects that live by the hundred thousand and are seldom asked for events or
// properties (the problems): the same parts, made on first use.
class OnDemandFrame : public FrameBase {
 public:
  struct Parts {
    explicit Parts(ConnectionPointOwner& owner) : events(lock), point(owner) {}
    std::recursive_mutex lock;  // before events: the event source uses it
    EventSource events;
    PropertyBag properties;
    ConnectionPoint point;
  };

  // The parts, made now when they are not yet; null when memory runs out.
  Parts* MakeParts() {
    Parts* made = parts_.load(std::memory_order_acquire);
    if (made) return made;
    Parts* fresh = new (std::nothrow) Parts(*this);
    if (!fresh) return nullptr;
    if (!parts_.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) {
      delete fresh;  // another thread made them first
      return made;
    }
    return fresh;
  }
  // The parts when they are made; null otherwise.
  Parts* MadeParts() const { return parts_.load(std::memory_order_acquire); }

 protected:
  OnDemandFrame() = default;
  ~OnDemandFrame() override {
    Parts* parts = parts_.exchange(nullptr, std::memory_order_acq_rel);
    if (!parts) return;
    parts->properties.Clear();
    parts->events.DisconnectAll();
    delete parts;
  }

  // Only the connection point asks, and it is one of the parts.
  EventSource& OwnerEvents() override { return MadeParts()->events; }
  // The connection point the container hands out; null when memory runs out.
  ConnectionPoint* ContainerPoint() {
    Parts* parts = MakeParts();
    return parts ? &parts->point : nullptr;
  }

 private:
  std::atomic<Parts*> parts_{nullptr};
};

// The frame a class gets: ObjectFrame unless specialised (before the class is defined).
template <class Derived>
struct FrameOf {
  using Type = ObjectFrame;
};

template <class Derived, class... Interfaces>
class ComObject : public Interfaces..., public IConnectionPointContainer, public FrameOf<Derived>::Type {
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
    if (!found) return this->QueryAggregated(iid, out);
    found->AddRef();
    *out = found;
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return this->refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = this->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // A sink released by the destructor may still AddRef and Release this object; the
      // count must not reach 0 a second time.
      this->refs_.store(0x40000000, std::memory_order_relaxed);
      delete this;
    }
    return left;
  }

  // ---- IConnectionPointContainer ----
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    ConnectionPoint* point = this->ContainerPoint();
    if (!point) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    return EnumOwnConnectionPoint(*point, Identity(), out);
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    ConnectionPoint* point = this->ContainerPoint();
    if (!point) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    return FindOwnConnectionPoint(*point, iid, out);
  }

  // The object's IUnknown (the first table entry), without a reference.
  IUnknown* Identity() { return Derived::InterfaceTable().front().cast(static_cast<Derived*>(this)); }

  // Destroys an object nobody holds a reference to (count 0).
  void Destroy() {
    this->refs_.store(0x40000000, std::memory_order_relaxed);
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
