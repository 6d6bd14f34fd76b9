// The scanner of the shared-usage category: the maker's own register of shared files, one
// subkey per file whose default value holds the file's directory; files that are missing
// become problems of the main list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kSharedUsageKeyPath = L"SOFTWARE\\Corvane\\SharedUsage";

void RunSharedUsageScan(ScanContext& context);

}  // namespace hivora
