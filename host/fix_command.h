// `hivora fix` and `hivora restore`: choosing solutions for the problems a scan found,
// applying them with every change journaled first, and bringing the registry back from the
// journal.
#pragma once

#include <string>

#include "command_line.h"
#include "scan_session.h"

namespace hivora::host {

// Exit codes of fix and restore.
inline constexpr int kFixDone = 0;
inline constexpr int kFixSomeFailed = 1;
inline constexpr int kFixInputError = 2;
inline constexpr int kFixComponentFailed = 3;

// The machine directory whose registry/ set a Linux fix writes back; empty on Windows.
struct FixTarget {
  std::string machineDirectory;
};

// Refuses early what cannot work: no way to choose (no terminal, no --yes, no --pick) and
// picks naming no listed problem or solution are input errors found before any change.
int RunFix(const HostOptions& options, const FixTarget& target, ScanSession& session, std::string& output,
           std::string& error);

int RunRestore(const HostOptions& options, const FixTarget& target, std::string& output, std::string& error);

}  // namespace hivora::host
