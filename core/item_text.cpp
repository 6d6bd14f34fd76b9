#include <memory>
#include <new>
#include <utility>

#include <hivora/com_holders.h>

#include "core/object_base.h"
#include "core/resource_module.h"

namespace hivora {

HRESULT LoadItemText(UINT id, BSTR* text) {
  if (!text) return E_POINTER;
  // A string found in the out parameter is the caller's old one: it is freed.
  BstrHolder::Adopt(std::exchange(*text, nullptr)).Reset();
  constexpr int kTextBuffer = 8192;
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kTextBuffer]);
  if (!buffer) return E_OUTOFMEMORY;
  SetLastError(0);
  int length = LoadResourceText(id, buffer.get(), kTextBuffer);
  if (length <= 0) {
    DWORD error = GetLastError();
    return static_cast<LONG>(error) > 0 ? HRESULT_FROM_WIN32(error) : static_cast<HRESULT>(error);
  }
  *text = SysAllocStringLen(buffer.get(), static_cast<UINT>(length));
  return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace hivora
