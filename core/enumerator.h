// The standard enumerators the component hands out: IEnumUnknown (roots, problems,
// solutions), IEnumConnectionPoints and IEnumConnections. One implementation for every
// element kind; a traits class says how an element is copied (a reference taken) and released.
//
// An enumerator is filled in one of three ways:
//   FillTakingOwnership  the array and the references in it become the enumerator's;
//   FillByCopy           the enumerator makes its own array, one reference per element,
//                        and holds the container object as its owner;
//   FillShared           the enumerator reads another enumerator's array and holds, as owner,
//                        that enumerator (when it owns the array) or that one's owner (Clone).
//
// Enumerators take no lock: their reference count and cursor are plain fields, so one
// enumerator is used by one thread at a time.
#pragma once

#include <new>
#include <utility>

#include <hvplatform/win32.h>

#include "core/module_lock.h"

namespace hivora {

template <class I>
struct InterfacePointerTraits {
  using Element = I*;
  static HRESULT Copy(Element& to, const Element& from) {
    to = from;
    if (to) to->AddRef();
    return S_OK;
  }
  static void Release(Element& element) {
    if (element) element->Release();
    element = nullptr;
  }
};

struct UnknownEnumTraits : InterfacePointerTraits<IUnknown> {
  using Interface = IEnumUnknown;
  static const IID& Iid() { return IID_IEnumUnknown; }
};

struct ConnectionPointEnumTraits : InterfacePointerTraits<IConnectionPoint> {
  using Interface = IEnumConnectionPoints;
  static const IID& Iid() { return IID_IEnumConnectionPoints; }
};

struct ConnectionEnumTraits {
  using Element = CONNECTDATA;
  using Interface = IEnumConnections;
  static const IID& Iid() { return IID_IEnumConnections; }
  static HRESULT Copy(Element& to, const Element& from) {
    to = from;
    if (to.pUnk) to.pUnk->AddRef();
    return S_OK;
  }
  static void Release(Element& element) {
    if (element.pUnk) element.pUnk->Release();
    element.pUnk = nullptr;
  }
};

template <class Traits>
class Enumerator final : public Traits::Interface {
 public:
  using Element = typename Traits::Element;
  using Interface = typename Traits::Interface;

  // Bit 1 of the flag word: the enumerator owns the array and the references in it.
  static constexpr DWORD kFlagCopied = 1;
  static constexpr DWORD kFlagOwnsArray = 2;

  // A new enumerator with a reference count of 0: fill it, then ask it for its interface,
  // and Destroy it when that fails. Null when it cannot be made.
  static Enumerator* Make() noexcept { return new (std::nothrow) Enumerator(); }
  // Destroys an enumerator nobody holds a reference to (count 0).
  void Destroy() { delete this; }

  // An array for FillTakingOwnership; elements start empty. Null when it cannot be made.
  static Element* NewArray(size_t count) noexcept { return new (std::nothrow) Element[count ? count : 1](); }
  static void FreeArray(Element* array) noexcept { delete[] array; }

  void FillTakingOwnership(Element* begin, Element* end) {
    begin_ = begin;
    end_ = end;
    cursor_ = begin;
    flags_ = kFlagOwnsArray;
  }

  // Copies [begin, end), taking a reference on every element, and holds `owner`. When an
  // element cannot be copied, the references already taken are released, the array is
  // freed and the failure is returned.
  HRESULT FillByCopy(const Element* begin, const Element* end, IUnknown* owner) {
    size_t count = static_cast<size_t>(end - begin);
    Element* array = NewArray(count);
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < count; ++i) {
      HRESULT hr = Traits::Copy(array[i], begin[i]);
      if (FAILED(hr)) {
        for (size_t j = 0; j < i; ++j) Traits::Release(array[j]);
        FreeArray(array);
        return hr;
      }
    }
    begin_ = array;
    end_ = array + count;
    cursor_ = array;
    flags_ = kFlagOwnsArray | kFlagCopied;
    SetOwner(owner);
    return S_OK;
  }

  // Reads `source`'s array, starting at its cursor, and keeps the array alive through an owner.
  void FillShared(Enumerator* source) {
    begin_ = source->begin_;
    end_ = source->end_;
    cursor_ = source->cursor_;
    flags_ = 0;
    SetOwner((source->flags_ & kFlagOwnsArray) ? static_cast<IUnknown*>(source) : source->owner_);
  }

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Traits::Iid())) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- IEnum... ----
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Element* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count == 0) return E_INVALIDARG;
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    if (!begin_) return E_FAIL;
    ULONG left = static_cast<ULONG>(end_ - cursor_);
    ULONG handed = count < left ? count : left;
    if (fetched) *fetched = handed;
    for (ULONG i = 0; i < handed; ++i) {
      HRESULT hr = Traits::Copy(out[i], cursor_[i]);
      if (FAILED(hr)) {
        for (ULONG j = 0; j < i; ++j) Traits::Release(out[j]);
        if (fetched) *fetched = 0;
        return hr;
      }
    }
    cursor_ += handed;
    return handed < count ? S_FALSE : S_OK;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (count == 0) return E_INVALIDARG;
    ULONG left = static_cast<ULONG>(end_ - cursor_);
    ULONG moved = count < left ? count : left;
    cursor_ += moved;
    return moved == count ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    cursor_ = begin_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Enumerator* clone = Make();
    if (!clone) return E_OUTOFMEMORY;
    clone->FillShared(this);
    HRESULT hr = clone->QueryInterface(Traits::Iid(), reinterpret_cast<void**>(out));
    if (FAILED(hr)) clone->Destroy();
    return hr;
  }

 private:
  Enumerator() { ModuleLockAdd(); }
  ~Enumerator() {
    if ((flags_ & kFlagOwnsArray) && begin_) {
      for (Element* element = begin_; element != end_; ++element) Traits::Release(*element);
      FreeArray(begin_);
    }
    if (owner_) owner_->Release();
    ModuleLockRelease();
  }
  void SetOwner(IUnknown* owner) {
    if (owner_) owner_->Release();
    owner_ = owner;
    if (owner_) owner_->AddRef();
  }

  Element* begin_ = nullptr;
  Element* end_ = nullptr;
  Element* cursor_ = nullptr;
  IUnknown* owner_ = nullptr;
  DWORD flags_ = 0;
  ULONG refs_ = 0;
};

// A new enumerator and the array of references gathered for it, owned until HandOut gives
// them to the caller: on every other way out the references added are released and the
// array and the enumerator freed.
//   PendingEnumerator<UnknownEnumTraits> pending;
//   if (!pending.Reserve(count)) return E_OUTOFMEMORY;
//   ... object->QueryInterface(IID_IUnknown, (void**)&pending.Next()); pending.Added(); ...
//   return pending.HandOut(out);
template <class Traits>
class PendingEnumerator {
 public:
  using Made = Enumerator<Traits>;
  using Element = typename Traits::Element;
  using Interface = typename Traits::Interface;

  PendingEnumerator() : enumerator_(Made::Make()) {}
  PendingEnumerator(const PendingEnumerator&) = delete;
  PendingEnumerator& operator=(const PendingEnumerator&) = delete;
  ~PendingEnumerator() {
    for (size_t i = 0; i < added_; ++i) Traits::Release(array_[i]);
    Made::FreeArray(array_);
    if (enumerator_) enumerator_->Destroy();
  }

  // False when the enumerator could not be made.
  explicit operator bool() const { return enumerator_ != nullptr; }
  // Makes the array for `capacity` elements; false when it (or the enumerator) is missing.
  bool Reserve(size_t capacity) {
    if (!enumerator_) return false;
    array_ = Made::NewArray(capacity);
    return array_ != nullptr;
  }
  // The next empty element, and the count of elements that hold a reference.
  Element& Next() { return array_[added_]; }
  void Added() { ++added_; }
  size_t Count() const { return added_; }

  // Fills the enumerator with the elements added and asks it for its interface into *out;
  // on failure the enumerator and what it holds are freed.
  HRESULT HandOut(Interface** out) {
    Made* enumerator = std::exchange(enumerator_, nullptr);
    enumerator->FillTakingOwnership(array_, array_ + added_);
    array_ = nullptr;
    added_ = 0;
    HRESULT hr = enumerator->QueryInterface(Traits::Iid(), reinterpret_cast<void**>(out));
    if (FAILED(hr)) enumerator->Destroy();
    return hr;
  }

 private:
  Made* enumerator_ = nullptr;
  Element* array_ = nullptr;
  size_t added_ = 0;
};

using UnknownEnumerator = Enumerator<UnknownEnumTraits>;
using ConnectionPointEnumerator = Enumerator<ConnectionPointEnumTraits>;
using ConnectionEnumerator = Enumerator<ConnectionEnumTraits>;

}  // namespace hivora
