// `hivora exclude`: lists, adds and removes the entries of the three exclusion lists under
// the component's settings key, in the form the component stores and reads them.
#pragma once

#include <string>

#include "command_line.h"

namespace hivora::host {

struct ExcludeResult {
  int exitCode = 0;
  std::string out;    // for stdout
  std::string error;  // for stderr when exitCode is not 0
  std::string note;   // for stderr, also on success
};

// Runs the command on the registry of the current machine (on Linux, the machine loaded from
// `machineDirectory`, whose registry/ folder then receives the changed lists).
ExcludeResult RunExclude(const HostOptions& options, const std::string& machineDirectory);

}  // namespace hivora::host
