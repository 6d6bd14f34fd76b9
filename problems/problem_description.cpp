// Problem descriptions: resource texts formatted with FormatMessage inserts.
#include <cstdarg>

#include "problems/registry_problem.h"

namespace hivora {

wchar_t* FormatDescription(HMODULE module, UINT textId, const wchar_t* insert1, const wchar_t* insert2,
                           const wchar_t* insert3, const wchar_t* insert4, const wchar_t* insert5,
                           const wchar_t* insert6, const wchar_t* insert7, const wchar_t* insert8,
                           const wchar_t* insert9, const wchar_t* insert10) {
  wchar_t format[256];
  if (LoadStringW(module, textId, format, static_cast<int>(sizeof(format) / sizeof(format[0]))) <= 0) {
    return nullptr;
  }
  const wchar_t* given[10] = {insert1, insert2, insert3, insert4, insert5,
                              insert6, insert7, insert8, insert9, insert10};
  // A text naming an insert the caller left out reads an empty text rather than a null
  // pointer. The array has room for every insert number a text can name (%1 to %99), since
  // FormatMessage cannot know how many the caller passed.
  DWORD_PTR inserts[99];
  for (DWORD_PTR& insert : inserts) insert = reinterpret_cast<DWORD_PTR>(L"");
  for (int i = 0; i < 10; ++i) {
    if (given[i]) inserts[i] = reinterpret_cast<DWORD_PTR>(given[i]);
  }
  wchar_t* result = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                format, 0, 0, reinterpret_cast<LPWSTR>(&result), 0,
                                reinterpret_cast<va_list*>(inserts));
  if (length == 0) {
    if (result) LocalFree(result);
    return nullptr;
  }
  return result;
}

}  // namespace hivora
