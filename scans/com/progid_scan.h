// The second scan of category 0: every top-level key of HKEY_CLASSES_ROOT that is neither a
// file extension nor CLSID is taken as a ProgID; its class, its DefaultIcon file and the command
// of each shell verb are checked. ProgIDs whose class checks out enter the valid-ProgID list
// that the file-extension scan reads next.
#pragma once

#include "core/scan_context.h"

namespace hivora {

void RunProgIdScan(ScanContext& context);

}  // namespace hivora
