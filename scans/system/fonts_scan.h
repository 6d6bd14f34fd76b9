// The scanner of the fonts category: every value of the system's Fonts key names a font (the
// value name) and its file (the data: a bare name inside the fonts folder, or a full path);
// fonts whose file is missing become problems of the main list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

// The key is chosen by the Windows family: the 9x one on platform 1, else the NT one.
inline constexpr const wchar_t* kFontsKeyPath9x = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts";
inline constexpr const wchar_t* kFontsKeyPathNt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

void RunFontsScan(ScanContext& context);

}  // namespace hivora
