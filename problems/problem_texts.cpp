#include "problems/problem_texts.h"

#include <memory>
#include <new>
#include <string>

#include "core/resource_module.h"

namespace hivora {

namespace {

// Item texts are loaded into a large buffer; it lives on the heap, since host threads may
// have small stacks.
struct TextBuffer {
  std::unique_ptr<wchar_t[]> text{new (std::nothrow) wchar_t[kItemTextCount]};
};

}  // namespace

int LoadProblemText(UINT id, wchar_t* buffer, int count) { return LoadResourceText(id, buffer, count); }

HRESULT TextLoadFailure() {
  DWORD error = GetLastError();
  if (static_cast<LONG>(error) > 0) return HRESULT_FROM_WIN32(error);
  return E_FAIL;
}

HRESULT ReturnText(const wchar_t* text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text ? text : L"");
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnResourceText(UINT id, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  TextBuffer buffer;
  if (!buffer.text) return E_OUTOFMEMORY;
  if (LoadProblemText(id, buffer.text.get(), kItemTextCount) <= 0) return TextLoadFailure();
  return ReturnText(buffer.text.get(), out);
}

HRESULT ReturnResourceTextWith(UINT id, const wchar_t* argument, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  TextBuffer buffer;
  if (!buffer.text) return E_OUTOFMEMORY;
  if (LoadProblemText(id, buffer.text.get(), kItemTextCount) <= 0) return TextLoadFailure();
  // The text comes from the installed resource file: one that would read more arguments than
  // the one given is refused rather than formatted.
  if (!hv::TakesOneStringAtMost(buffer.text.get())) {
    SetLastError(ERROR_INVALID_DATA);
    return TextLoadFailure();
  }
  std::wstring text;
  try {
    text = hv::FormatToString(buffer.text.get(), argument ? argument : L"");
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ReturnText(text.c_str(), out);
}

HRESULT ReturnResourceMessage(UINT id, const wchar_t* insert1, const wchar_t* insert2, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  TextBuffer buffer;
  if (!buffer.text) return E_OUTOFMEMORY;
  if (LoadProblemText(id, buffer.text.get(), kItemTextCount) <= 0) return TextLoadFailure();
  // Room for every insert a text could name: one that is not given reads as an empty text.
  DWORD_PTR inserts[99];
  for (DWORD_PTR& insert : inserts) insert = reinterpret_cast<DWORD_PTR>(L"");
  if (insert1) inserts[0] = reinterpret_cast<DWORD_PTR>(insert1);
  if (insert2) inserts[1] = reinterpret_cast<DWORD_PTR>(insert2);
  wchar_t* formatted = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                buffer.text.get(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                                reinterpret_cast<va_list*>(inserts));
  if (length == 0) {
    HRESULT failure = TextLoadFailure();
    if (formatted) LocalFree(formatted);
    return failure;
  }
  HRESULT hr = ReturnText(formatted, out);
  LocalFree(formatted);
  return hr;
}

}  // namespace hivora
