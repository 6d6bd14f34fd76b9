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

// Where a Linux fix writes back: the machine directory's registry/ set, or the hive files of
// an offline installation; neither on Windows.
struct FixTarget {
  std::string machineDirectory;
  bool offlineInstallation = false;
};

// Refuses early what cannot work: no way to choose (no terminal, no --yes, no --pick) and
// picks naming no listed problem or solution are input errors found before any change.
int RunFix(const HostOptions& options, const FixTarget& target, ScanSession& session, std::string& output,
           std::string& error);

int RunRestore(const HostOptions& options, const FixTarget& target, std::string& output, std::string& error);

}  // namespace hivora::host
