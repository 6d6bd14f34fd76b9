// A minimal object on the common frame, for testing the frame apart from engine and roots.
#pragma once

#include "core/object_base.h"

namespace hv::test {

class FrameObject final : public hivora::ComObject<FrameObject, hivora::IVexRSItem> {
 public:
  static FrameObject* Create() {
    auto* object = new FrameObject();
    object->AddRef();
    return object;
  }
  static std::span<const hivora::InterfaceEntry> InterfaceTable() {
    static const hivora::InterfaceEntry table[] = {
        HV_INTERFACE_ENTRY(FrameObject, hivora::IVexRSItem, hivora::IID_IVexRSItem),
    };
    return table;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD* value) override {
    *value = 1;
    return S_OK;
  }
  ULONG Refs() const { return refs_.load(); }
};

}  // namespace hv::test
