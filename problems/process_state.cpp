#include "problems/process_state.h"

#include <atomic>
#include <mutex>

namespace hivora {
namespace {

// Roots are made and released on the host's threads; the count decides the reset, so it
// changes under one lock together with what the reset does. Defined before the lists, whose
// destructors at unload ask whether a root is alive.
std::recursive_mutex g_lifecycleLock;
LONG g_liveRoots = 0;

bool AnyRootAlive() {
  std::lock_guard<std::recursive_mutex> guard(g_lifecycleLock);
  return g_liveRoots > 0;
}

// Defined in the order they are built at load and destroyed in reverse at unload: the user
// exclusion list, the fixed-drive list, the valid-class list with the class-server problem
// list, the valid-ProgID list with the ProgID problem list, the shell-extension problem
// list, and last the main problem list.
StringList g_userExclusions;
StringList g_fixedDrives;
StringList g_validClasses;
StringList g_uncheckedClasses;
ProblemList g_classServerProblems;
StringList g_validProgIds;
ProblemList g_progIdProblems;
ProblemList g_shellExtensionProblems;
ProblemList g_mainProblems;

// The problem lists release their problems at unload only when no root is alive.
[[maybe_unused]] const bool g_aliveQueryInstalled = (SetScanRootsAliveQuery(&AnyRootAlive), true);

// Lowered by search requests and cleared by stop and cancel on the host's controlling
// threads while other roots' requests read it: atomic, relaxed since it guards no data.
constinit std::atomic<LONG> g_searchCountdown{0};

// Set by a root's Scan, read by the path checks of the scan on the same or another root.
constinit std::atomic<int> g_scanAllDrives{-1};

}  // namespace

ProblemList& MainProblemList() { return g_mainProblems; }
ProblemList& ClassServerProblemList() { return g_classServerProblems; }
ProblemList& ProgIdProblemList() { return g_progIdProblems; }
ProblemList& ShellExtensionProblemList() { return g_shellExtensionProblems; }

StringList& UserExclusionList() { return g_userExclusions; }
StringList& FixedDriveList() { return g_fixedDrives; }
StringList& ValidClassList() { return g_validClasses; }
StringList& ValidProgIdList() { return g_validProgIds; }
StringList& UncheckedClassList() { return g_uncheckedClasses; }

int ScanAllDrives() { return g_scanAllDrives.load(std::memory_order_relaxed); }
void SetScanAllDrives(int value) { g_scanAllDrives.store(value, std::memory_order_relaxed); }

LONG LiveRootCount() {
  std::lock_guard<std::recursive_mutex> guard(g_lifecycleLock);
  return g_liveRoots;
}

std::recursive_mutex& RootLifecycleLock() { return g_lifecycleLock; }

LONG SearchCountdown() { return g_searchCountdown.load(std::memory_order_relaxed); }

void RootCreated() {
  std::lock_guard<std::recursive_mutex> guard(g_lifecycleLock);
  g_searchCountdown.fetch_add(1, std::memory_order_relaxed);
  ++g_liveRoots;
}

void RootDestroyed(HANDLE pauseEvent) {
  std::lock_guard<std::recursive_mutex> guard(g_lifecycleLock);
  if (--g_liveRoots == 0) ResetProcessState(pauseEvent);
}

void ClearSearchCountdown() { g_searchCountdown.store(0, std::memory_order_relaxed); }

LONG LowerSearchCountdown() {
  LONG current = g_searchCountdown.load(std::memory_order_relaxed);
  while (current > 0 &&
         !g_searchCountdown.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
  }
  return current > 0 ? current - 1 : 0;
}

void JoinSideLists() {
  g_classServerProblems.Append(g_progIdProblems);
  g_classServerProblems.Append(g_shellExtensionProblems);
  g_mainProblems.Append(g_classServerProblems);
}

void ResetProcessState(HANDLE pauseEvent) {
  SetScanAllDrives(-1);
  ClearSearchCountdown();
  if (g_userExclusions.Count() != 0) g_userExclusions.Clear();
  g_validClasses.Clear();
  g_uncheckedClasses.Clear();
  g_validProgIds.Clear();
  g_classServerProblems.Clear();
  g_progIdProblems.Clear();
  g_shellExtensionProblems.Clear();
  g_mainProblems.Clear();
  if (pauseEvent) SetEvent(pauseEvent);
}

}  // namespace hivora
