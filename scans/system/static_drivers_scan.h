// The scanner of the static drivers category, for the Windows 9x family only: one subkey per
// driver the system loads at start, whose value "StaticVxd" names the driver file; drivers
// whose file is missing become problems of the main list. On any other family it does nothing.
#pragma once

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kStaticDriversKeyPath = L"System\\CurrentControlSet\\Services\\VxD";

void RunStaticDriversScan(ScanContext& context);

// Whether a driver text is taken as OEM text, converted from the OEM code page and checked.
// Yes only when the text reads the same in the ANSI and the OEM code page and survives the
// round trip through the OEM code page (case of A to Z aside): plain ASCII paths do; a text
// whose letters mean something else in the other code page, or that the OEM code page cannot
// hold, is refused, so that an entry we cannot read for certain is never reported missing.
bool IsOemDriverText(const wchar_t* text);

// The text narrowed with the thread's ANSI code page and read back as OEM text, into
// kPathChars characters; false (nothing written) when it does not fit.
bool ConvertFromOem(const wchar_t* text, wchar_t* converted);

}  // namespace hivora
