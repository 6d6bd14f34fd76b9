// Copying the bytes of one open host file into another, shared by CopyFileW and the moves
// across devices.
#pragma once

#include <sys/stat.h>

namespace hv {

// Copies everything left to read of `in` into `out`, retrying interrupted calls, and on success
// gives `out` the access and modification times of `source`. False when a read or a write
// fails; neither descriptor is closed.
bool CopyHostFileData(int in, int out, const struct stat& source);

}  // namespace hv
