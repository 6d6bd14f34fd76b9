// Owners for what crosses the component boundary: interface references and BSTRs. Every
// reference taken is released and every BSTR received is freed on every way out. Shared by
// the host and the component; neither needs more than the public header and the platform.
#pragma once

#include <string>
#include <utility>

#include <hivora/hivora.h>

namespace hivora {

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Adopts a reference the caller already holds.
  explicit ComRef(T* adopted) : p_(adopted) {}
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { Reset(); }

  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: whatever was held is released first.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Hands the reference to the caller, who releases it.
  T* Release() { return std::exchange(p_, nullptr); }

  // QueryInterface into a new holder; empty when the object refuses.
  template <typename U>
  ComRef<U> As(REFIID iid) const {
    ComRef<U> result;
    if (p_ != nullptr && FAILED(p_->QueryInterface(iid, result.PutVoid()))) result.Reset();
    return result;
  }

 private:
  T* p_ = nullptr;
};

class BstrHolder {
 public:
  BstrHolder() = default;
  explicit BstrHolder(const wchar_t* text) : b_(SysAllocString(text)) {}
  BstrHolder(const BstrHolder&) = delete;
  BstrHolder& operator=(const BstrHolder&) = delete;
  ~BstrHolder() { Reset(); }

  void Reset() {
    if (b_ != nullptr) SysFreeString(std::exchange(b_, nullptr));
  }
  // Takes over a BSTR the caller allocated.
  static BstrHolder Adopt(BSTR owned) {
    BstrHolder holder;
    holder.b_ = owned;
    return holder;
  }
  BstrHolder(BstrHolder&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  BSTR Get() const { return b_; }
  explicit operator bool() const { return b_ != nullptr; }
  // Hands the string to the caller, who frees it.
  BSTR Release() { return std::exchange(b_, nullptr); }
  // Out parameters start empty: the component frees a string it finds there.
  BSTR* Put() {
    Reset();
    return &b_;
  }
  std::wstring Text() const { return b_ == nullptr ? std::wstring() : std::wstring(b_, SysStringLen(b_)); }

 private:
  BSTR b_ = nullptr;
};

}  // namespace hivora
