// The scanner of the help files category: every value of the system's help-file list names a
// help file (the value name) and the directory holding it (the data); entries whose file is
// missing become problems of the main list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

inline constexpr const wchar_t* kHelpFilesKeyPath = L"SOFTWARE\\Microsoft\\Windows\\Help";

void RunHelpFilesScan(ScanContext& context);

}  // namespace hivora
