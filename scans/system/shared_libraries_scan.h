// The scanner of the shared-libraries category: the system's reference-counted list of shared
// libraries, one value per library whose name is the library's full path (its data, the usage
// count, is not read); libraries that are missing become problems of the main list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kSharedLibrariesKeyPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

void RunSharedLibrariesScan(ScanContext& context);

}  // namespace hivora
