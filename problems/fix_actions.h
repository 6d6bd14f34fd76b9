// Apply of a solution: the protection refusal, then the navigation, the repair or the deletion
// that the problem's category calls for, each change recorded in the undo journal first and
// reported to the host after it.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

class CoVexRSSolution;
class RegistryProblem;

// Operations of the fix report.
inline constexpr DWORD kOperationRepair = 1138;
inline constexpr DWORD kOperationDeletion = 1139;
inline constexpr DWORD kOperationProtected = 1140;

// S_OK fixed; S_FALSE nothing changed (a protected key, or the editor was opened);
// E_UNEXPECTED the fix failed or the kind is none of navigation, repair and deletion.
HRESULT ApplySolution(CoVexRSSolution& solution, RegistryProblem& problem, DWORD flags);

// Sends the fix report of `operation` on the solution's sinks, unless the host's scan
// options carry kScanOptionNoFixReport or a text cannot be formatted.
void SendFixReport(CoVexRSSolution& solution, const RegistryProblem& problem, DWORD operation);

// The command line or value a repair writes: the candidate followed by the problem's
// arguments; in a value that is a command line, a candidate with a blank is quoted so that
// the line cannot name another program. False when the result does not fit 639 characters.
bool BuildRepairText(const RegistryProblem& problem, const wchar_t* candidate, bool commandLine,
                     wchar_t* out, size_t count);

// Opens the registry editor at the problem's key (through HVEDIT.EXE beside the host program)
// and writes the navigation value. Always true.
bool NavigateToKey(const CoVexRSSolution& solution);

}  // namespace hivora
