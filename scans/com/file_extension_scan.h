// The third scan of category 0: every file-extension key of HKEY_CLASSES_ROOT must lead
// somewhere, to a valid class, to a valid ProgID or at least to shell extensions. A broken
// extension that follows from a class-server or ProgID problem joins that problem's dependents.
#pragma once

#include "core/scan_context.h"

namespace hivora {

void RunFileExtensionScan(ScanContext& context);

}  // namespace hivora
