// The process-wide state all roots share: the problem lists, the string lists, the live-root
// count, the search countdown and the ScanAllDrives switch. It lives from library load to
// unload; the lists carry no lock (roots are meant to be scanned one after another).
#pragma once

#include <mutex>

#include <hvplatform/win32.h>

#include "core/string_list.h"
#include "problems/problem_list.h"

namespace hivora {

// Problems of categories 1 to 10, and, at the search request, of the three side lists.
ProblemList& MainProblemList();
// The side lists of the category-0 scans.
ProblemList& ClassServerProblemList();
ProblemList& ProgIdProblemList();
ProblemList& ShellExtensionProblemList();

StringList& UserExclusionList();
StringList& FixedDriveList();
StringList& ValidClassList();
StringList& ValidProgIdList();
// Classes whose server checks gave only "not checked" (a network, removable or excluded path)
// and no missing file: their servers are unknown, so references to them are not reported.
// Emptied together with the valid-class list.
StringList& UncheckedClassList();

// -1 not yet asked, 0 off, 1 on: whether the drive filter lets every path through.
int ScanAllDrives();
void SetScanAllDrives(int value);

LONG LiveRootCount();
LONG SearchCountdown();

// Root lifecycle: a root's constructor calls RootCreated (raises the live-root count and
// the search countdown); its destructor calls RootDestroyed with its PauseEvent handle,
// which, for the last live root, resets the process-wide state.
void RootCreated();
void RootDestroyed(HANDLE pauseEvent);

// Held by a root's constructor and destructor around all they do to the process-wide state
// (category items, counts, the reset), since hosts make and release roots on any thread.
std::recursive_mutex& RootLifecycleLock();

// Stop and cancel: the countdown to 0.
void ClearSearchCountdown();
// Lowers the countdown by one when it is above 0; returns the countdown after that.
LONG LowerSearchCountdown();

// Appends the ProgID list, then the shell-extension list, to the class-server list, and
// that to the main list.
void JoinSideLists();

// What the last root's destructor does: ScanAllDrives to -1, countdown to 0, the user
// exclusion, valid-class, unchecked-class and valid-ProgID lists emptied, the four problem lists cleared
// (releasing their problems), `pauseEvent` set. The fixed-drive list stays.
void ResetProcessState(HANDLE pauseEvent);

}  // namespace hivora
