// The scanner of the start-up entries category: the values of the five keys under
// HKEY_LOCAL_MACHINE from which Windows starts programs by itself, each a command line; values
// whose program is missing become problems of the main list. Subkeys of the five keys and
// HKEY_CURRENT_USER are not looked at.
#pragma once

#include "core/scan_context.h"

namespace hivora {

// The keys in the order they are walked.
inline constexpr const wchar_t* kStartupKeyPaths[] = {
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx",
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices",
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce",
};

void RunStartupEntriesScan(ScanContext& context);

}  // namespace hivora
