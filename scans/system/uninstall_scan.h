// The scanner of the uninstall category: one subkey per installed program, whose value
// "UninstallString" holds the command that removes it; programs whose uninstaller is missing
// become problems of the main list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kUninstallKeyPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void RunUninstallScan(ScanContext& context);

}  // namespace hivora
