// The first scan of category 0: the server registrations of every class under
// HKEY_CLASSES_ROOT\CLSID, and on request (bit 0x80 of the scan flags) the classes that hold no
// registration at all. It fills the valid-class list the class-reference checks read, and puts
// its problems on the class-server problem list.
#pragma once

#include "core/scan_context.h"

namespace hivora {

void RunClassServersScan(ScanContext& context);

}  // namespace hivora
