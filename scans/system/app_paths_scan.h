// The scanner of the application paths category: every subkey of the system's App Paths key
// is named after a program and its default value holds the program's full path; subkeys whose
// program is missing become problems of the main list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kAppPathsKeyPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

void RunAppPathsScan(ScanContext& context);

}  // namespace hivora
