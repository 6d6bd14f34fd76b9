// Text at the host boundary: wchar_t text holds UTF-16 units (a code point above 0xFFFF given
// as one wchar_t is accepted too); host names are UTF-8. Names compare as Windows compares file
// names, by Unicode simple upper-casing.
#pragma once

#include <string>
#include <string_view>

#include "machine_state.h"

namespace hv {

std::string WideToHost(std::wstring_view text);
std::wstring HostToWide(std::string_view text);

// Unicode simple upper-casing of one UTF-16 unit, as Windows compares file names (and the
// registry compares key names).
wchar_t UpcaseUnit(wchar_t unit);
std::wstring UpcaseName(std::wstring_view name);
// The same into `out` (replacing what it held), for callers that reuse one buffer.
void UpcaseNameInto(std::wstring_view name, std::wstring& out);
bool NamesEqualNoCase(std::wstring_view a, std::wstring_view b);

// The Win32 convention for a text returned in a caller's buffer: the length without the
// terminator when it fits, else the size needed with the terminator (nothing written).
DWORD CopyTextOut(std::wstring_view text, wchar_t* buffer, DWORD size);

}  // namespace hv
