// Choosing and describing the machine the Linux platform layer serves. The host (or a test)
// chooses the machine before it loads the component. Not available on Windows, where the
// machine is the real one.
#pragma once
#ifndef _WIN32

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win32.h"

extern "C" {
// Loads a machine directory (machine.ini, registry/*.reg, drives/<letter>/) and makes it the
// current machine. Returns 1 on success; 0 with a message naming the file, line and fault in
// `error` (cut to errorSize), in which case the current machine is left unchanged.
int HvLoadMachine(const char* directory, char* error, unsigned errorSize);
}

namespace hv {

bool LoadMachine(const std::string& directory, std::string& error);

// An offline Windows installation as the machine: `systemDrive` is the root of a Windows system
// drive (a mounted disk or image) whose Windows\System32\config\SOFTWARE and SYSTEM become
// HKEY_LOCAL_MACHINE\SOFTWARE and \SYSTEM, the chosen profile's NTUSER.DAT HKEY_CURRENT_USER and
// its UsrClass.dat the user's part of HKEY_CLASSES_ROOT. `user` names the profile folder; it may
// be empty when the installation has one profile. `drives` adds further drives (letter, host
// directory); `hives` mounts single hive files ("HKLM\SOFTWARE=/path/SOFTWARE"), also without a
// system drive. The environment, the folders and the Windows version come from the hives.
// Nothing is ever written to the installation by loading or scanning it. False with a message
// naming the file at fault; `warnings` receives what the user should know (a dirty hive).
struct ImageOptions {
  std::string systemDrive;
  std::string user;
  std::vector<std::pair<char, std::string>> drives;
  std::vector<std::string> hives;
};
bool LoadImage(const ImageOptions& options, std::string& error, std::vector<std::string>& warnings);

// A key whose state a fix (or a restore) changed, by its full name: `tree` when its whole tree
// was replaced or deleted, else the values named in `values` (set or gone).
struct ImageChange {
  std::wstring name;
  bool tree = false;
  std::vector<std::wstring> values;
};
// Writes the current state of `keys` into the hive files of the offline installation that is
// the current machine, and nothing else of the registry (what the scans created for themselves
// stays in memory): each hive that holds a changed key is read afresh from its file, given the
// changes and replaced whole (ReplaceHiveFile: a new file beside it, read back, the original
// kept as FILE.hivora-backup, one rename). Names under HKEY_CLASSES_ROOT reach the user's and
// the machine's classes as they really are; CurrentControlSet reaches the control set it shows.
// Every hive is checked before the first is written: a dirty hive, or a key that no hive holds,
// refuses the whole write-back with nothing changed.
bool WriteBackImage(const std::vector<ImageChange>& keys, std::string& error);
// Whether a fix could be written back to the installation: no hive is dirty and the folder of
// every hive can take the new file beside it. False with the reason.
bool CanWriteImage(std::string& error);
// The same record names what a fix changed in a machine directory.
using ChangedKey = ImageChange;
// Writes the current state of `keys` back into the machine directory's registry/ set, and
// nothing else of the registry. A new set (the old files, unchanged, and one more file
// "~hivora-changes-<sequence>-<time>.reg", named to come after every earlier one, holding the
// changed keys) is written and flushed beside it, then exchanged with the old set in one rename:
// a kill at any moment leaves the old set or the new one, whole. The old set stays as
// registry.bak-<time>. False with a message when anything before the exchange fails; the
// registry/ set is then unchanged.
bool WriteBackRegistry(const std::string& machineDir, const std::vector<ChangedKey>& keys, std::string& error);
// Whether a new folder can be made in the machine directory (what a write-back needs).
bool CanWriteMachineDirectory(const std::string& machineDir, std::string& error);
// For tests: called between the steps of a write-back (1 to 4, and 10 on per file copied).
void SetWriteBackStepHook(void (*hook)(int step));

// For tests: registry calls that fail. While a hook is set, RegOpenKeyExW (with the subkey
// path as given), RegSetValueExW (and so RegSetValueW) and RegDeleteValueW (with the value's
// name, "" for the default value) ask it first; an answer other than ERROR_SUCCESS is what the
// call returns, with nothing opened or changed. nullptr removes the hook.
enum class RegistryCall { OpenKey, SetValue, DeleteValue };
using RegistryFaultHook = LSTATUS (*)(RegistryCall call, const wchar_t* name);
void SetRegistryFaultHook(RegistryFaultHook hook);

// Replaces the current machine by an empty one: NT 10.0 build 19045, no keys, no drives.
void ResetMachine();

// Sleep and GetTickCount run on the machine clock: real time, or a test clock that a Sleep
// advances at once.
enum class ClockMode { Real, Test };
void SetClockMode(ClockMode mode);

// What programs of the machine did, for tests and hosts to check: the processes started with
// CreateProcessW (the program found and the command line) and the messages sent to the
// machine's windows with SendMessageW, oldest first. Taking them empties the lists.
struct StartedProcess {
  std::wstring program;      // full path on the machine
  std::wstring commandLine;
};
struct SentWindowMessage {
  std::wstring className;
  unsigned message;
  uintptr_t wParam;
  intptr_t lParam;
};
std::vector<StartedProcess> TakeStartedProcesses();
std::vector<SentWindowMessage> TakeSentWindowMessages();

// Handles open right now: registry keys (the predefined roots are not handles) and kernel
// handles (events, file listings). Tests of scans and fixes take the figures before and after
// and expect them unchanged: every handle the component opens is closed again.
struct OpenHandleCounts {
  size_t keys = 0;
  size_t kernel = 0;
  bool operator==(const OpenHandleCounts&) const = default;
};
OpenHandleCounts CountOpenHandles();

// The number of threads blocked in WaitForSingleObject on an event (-1 for a handle that is
// not an event): lets a test act exactly when another thread is held at a wait.
int EventWaiterCount(HANDLE event);

// Writes the registry (or one key tree, e.g. L"HKEY_LOCAL_MACHINE\\SOFTWARE\\X") as a
// "Windows Registry Editor Version 5.00" file in UTF-16LE with BOM. Returns false with a
// message when the key is missing or the file cannot be written.
bool ExportRegistry(const std::string& file, std::string& error, const wchar_t* keyPath = nullptr);

// Imports one .reg file into the current machine's registry; false with "file:line: what".
bool ImportRegFile(const std::string& file, std::string& error);

}  // namespace hv

#endif
