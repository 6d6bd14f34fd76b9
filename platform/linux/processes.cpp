// Sessions, processes, tokens, user names and profiles of the machine ([processes] of
// machine.ini). The platform's own process is not among them: it runs as [system] user_name.
// Impersonation is per thread, as on Windows.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "path_resolution.h"
#include "handles.h"
#include "hvplatform/machine.h"
#include "machine_state.h"
#include "modules.h"

namespace hv {
namespace {

// Holds its own copy of the process list, so an enumeration is unaffected by later changes to the
// machine. `next` is the position shared by all callers using the same handle.
struct ProcessSnapshot : KernelObject {
  std::vector<MachineProcess> processes;
  size_t next = 0;
};

// A process of the machine. Those of [processes] run until the machine goes; those that
// CreateProcessW starts have ended by the time it returns (their programs cannot run here).
struct ProcessObject : KernelObject {
  MachineProcess process;
  bool exited = false;
  DWORD exitCode = 0;

  // Nothing here ends a running process, so a finite wait sleeps its full time and reports a
  // timeout, and an infinite one never returns.
  DWORD Wait(DWORD milliseconds) override {
    if (exited) return WAIT_OBJECT_0;
    if (milliseconds == INFINITE) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return WAIT_TIMEOUT;
  }
};

// The main thread of a process started by CreateProcessW. That process has already ended, so a
// wait succeeds at once.
struct ThreadObject : KernelObject {
  DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }
};

// Guards `g_started`, to which CreateProcessW appends and which TakeStartedProcesses empties.
std::mutex g_startedMutex;
std::vector<StartedProcess> g_started;
// Advances by 4 for each process, leaving room for the thread id, which is the process id plus 1:
// 0x2000 with 0x2001, then 0x2004 with 0x2005.
std::atomic<DWORD> g_nextProcessId{0x2000};

// Looks only at the last name, so the dot in `C:\v1.2\tool` is no extension. A trailing dot, as in
// `tool.`, does count as one.
bool HasExtension(std::wstring_view name) {
  size_t sep = name.find_last_of(L"\\/");
  return name.substr(sep == std::wstring_view::npos ? 0 : sep + 1).find(L'.') != std::wstring_view::npos;
}

// Where CreateProcessW looks for a program named without a directory: the application's
// directory, the current directory, the system directories, the Windows directory, PATH.
bool FindProgram(const Machine& machine, std::wstring name, std::wstring& found) {
  while (!name.empty() && name.back() == L' ') name.pop_back();
  if (name.empty()) return false;
  if (!HasExtension(name)) name += L".exe";
  std::vector<std::wstring> places;
  // A name with a separator or a colon already says where to look, so it is tried as given and the
  // directories are not searched.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    places.push_back(name);
  } else {
    // The order decides which program wins when several directories hold the same name.
    std::vector<std::wstring> directories{kInstallFolder, machine.currentDirectory, machine.systemDirectory,
                                          machine.windowsDirectory + L"\\System", machine.windowsDirectory};
    for (std::wstring& d : PathDirectories(machine)) directories.push_back(std::move(d));
    for (const std::wstring& d : directories) places.push_back(d + L"\\" + name);
  }
  for (const std::wstring& place : places) {
    WindowsPath path;
    ResolvedPath resolved;
    // A directory that bears the program's name does not end the search; only a regular file does.
    if (ResolveText(machine, place.c_str(), path, resolved) == 0 && S_ISREG(resolved.st.st_mode)) {
      found = path.Text();
      return true;
    }
  }
  return false;
}

// User and flags are copied in when the token is opened, so the token does not depend on the
// process handle it came from.
struct TokenObject : KernelObject {
  std::wstring user;
  bool impersonationDenied = false;
  bool profileFails = false;
};

// Empty while the thread acts as the platform's own user. The shared pointer keeps the token alive
// even if its handle is closed during the impersonation.
thread_local std::shared_ptr<TokenObject> t_impersonated;

// The caller must set `dwSize` beforehand. It is checked before anything is written, so a wrong
// size leaves the entry untouched.
bool FillEntry(const MachineProcess& p, PROCESSENTRY32W& entry) {
  if (entry.dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  entry = PROCESSENTRY32W{};
  entry.dwSize = sizeof(PROCESSENTRY32W);
  entry.th32ProcessID = p.id;
  entry.cntThreads = 1;
  entry.pcPriClassBase = 8;
  // One element is kept for the terminator, which the clearing above has already put there; a
  // longer image name is cut.
  size_t n = std::min<size_t>(p.image.size(), MAX_PATH - 1);
  std::copy(p.image.begin(), p.image.begin() + static_cast<std::ptrdiff_t>(n), entry.szExeFile);
  return true;
}

// The position moves only after an entry was filled, so a call rejected for its `dwSize` can be
// repeated without losing a process. ERROR_NO_MORE_FILES marks the normal end of the list.
BOOL NextEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  auto s = LookupHandleAs<ProcessSnapshot>(snapshot);
  if (!s || !entry) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (first) s->next = 0;
  if (s->next >= s->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!FillEntry(s->processes[s->next], *entry)) return FALSE;
  ++s->next;
  return TRUE;
}

}  // namespace

// Hands over the list and leaves an empty one under the same lock, so a started process is
// reported once.
std::vector<StartedProcess> TakeStartedProcesses() {
  std::lock_guard<std::mutex> lock(g_startedMutex);
  return std::exchange(g_started, {});
}

}  // namespace hv

using namespace hv;

extern "C" {

DWORD WTSGetActiveConsoleSessionId() { return CurrentMachine()->consoleSession; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// The Windows pseudo handle, not an entry made by AddHandle; OpenProcessToken recognises it by
// value.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->processes = CurrentMachine()->processes;
  return AddHandle(std::move(snapshot));
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextEntry(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextEntry(snapshot, entry, false); }

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  const MachineProcess* p = CurrentMachine()->Process(processId);
  if (!p || !sessionId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *sessionId = p->session;
  return TRUE;
}

// The requested access plays no part: whether opening is refused depends on the process's
// `openDenied` setting alone.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  const MachineProcess* p = CurrentMachine()->Process(processId);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (p->openDenied) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto process = std::make_shared<ProcessObject>();
  process->process = *p;
  return AddHandle(std::move(process));
}

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = std::make_shared<TokenObject>();
  // The own process has no entry in the machine's list, so its token takes the configured user and
  // keeps both failure flags off.
  if (process == GetCurrentProcess()) {
    object->user = CurrentMachine()->userName;
  } else {
    auto p = LookupHandleAs<ProcessObject>(process);
    if (!p) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (p->process.tokenDenied) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    object->user = p->process.user;
    object->impersonationDenied = p->process.impersonationDenied;
    object->profileFails = p->process.profileFails;
  }
  *token = AddHandle(std::move(object));
  return TRUE;
}

// A successful call replaces any earlier impersonation of this thread; a failed one leaves it in
// place.
BOOL ImpersonateLoggedOnUser(HANDLE token) {
  auto object = LookupHandleAs<TokenObject>(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->impersonationDenied) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  t_impersonated = std::move(object);
  return TRUE;
}

// Succeeds also when the thread impersonates nobody.
BOOL RevertToSelf() {
  t_impersonated.reset();
  return TRUE;
}

// The size counts the terminator, on success and as the size needed.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring name = t_impersonated ? t_impersonated->user : CurrentMachine()->userName;
  // A size equal to the name's length is still too small: a name of 4 characters needs 5, and a
  // caller offering 4 gets 5 back in `*size`.
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = L'\0';
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

// The profile's root key: HKEY_CURRENT_USER for the platform's own user, else
// HKEY_USERS\<user name>, made when the machine has none yet.
BOOL LoadUserProfileW(HANDLE token, LPPROFILEINFOW profile) {
  auto object = LookupHandleAs<TokenObject>(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!profile || profile->dwSize != sizeof(PROFILEINFOW) || !profile->lpUserName || !*profile->lpUserName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (object->profileFails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HKEY key = nullptr;
  LSTATUS status;
  // Compared without regard to case, as the two names come from different settings.
  if (NamesEqualNoCase(object->user, CurrentMachine()->userName)) {
    status = RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_ALL_ACCESS, &key);
  } else {
    status = RegCreateKeyExW(HKEY_USERS, object->user.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr);
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  // The handle is really a registry key, so it must go back through UnloadUserProfile, which
  // closes it with RegCloseKey.
  profile->hProfile = reinterpret_cast<HANDLE>(key);
  return TRUE;
}

BOOL UnloadUserProfile(HANDLE token, HANDLE profile) {
  if (!LookupHandleAs<TokenObject>(token)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LSTATUS status = RegCloseKey(reinterpret_cast<HKEY>(profile));
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  return TRUE;
}

// The program is the application name, or the start of the command line: the text in quotes,
// else the shortest run of words that names a file (".exe" added to a name without extension),
// as Windows reads an unquoted command line.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  if ((!applicationName && (!commandLine || !*commandLine)) || !startupInfo || !processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto machine = CurrentMachine();
  std::wstring program;
  bool found = false;
  // An application name is resolved just as given, with no directory search and no added ".exe";
  // the command line is then only recorded.
  if (applicationName) {
    WindowsPath path;
    ResolvedPath resolved;
    found = ResolveText(*machine, applicationName, path, resolved) == 0 && S_ISREG(resolved.st.st_mode);
    if (found) program = path.Text();
  } else {
    std::wstring_view line(commandLine);
    if (line[0] == L'"') {
      // For `"a b.exe" /q` the closing quote is at 8, so the 7 characters from 1 on are the name.
      // Without a closing quote the rest of the line is taken.
      size_t close = line.find(L'"', 1);
      found = FindProgram(*machine, std::wstring(line.substr(1, close == std::wstring_view::npos ? line.npos : close - 1)), program);
    } else {
      // For `C:\My App\run.exe /s` this tries `C:\My`, which becomes `C:\My.exe`, and then `C:\My
      // App\run.exe`. A file that matches a shorter run therefore wins.
      for (size_t at = 0; !found; ++at) {
        at = line.find(L' ', at);
        found = FindProgram(*machine, std::wstring(line.substr(0, at)), program);
        // After the whole line has been tried the loop must stop here, as incrementing npos would
        // wrap to 0 and start over.
        if (at == std::wstring_view::npos) break;
      }
    }
  }
  if (!found) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(g_startedMutex);
    g_started.push_back({program, commandLine ? std::wstring(commandLine) : program});
  }
  auto process = std::make_shared<ProcessObject>();
  process->process.id = g_nextProcessId.fetch_add(4);
  size_t sep = program.find_last_of(L'\\');
  process->process.image = program.substr(sep == std::wstring::npos ? 0 : sep + 1);
  process->process.user = t_impersonated ? t_impersonated->user : machine->userName;
  // With `exitCode` left at 0, a wait returns at once and GetExitCodeProcess reports 0.
  process->exited = true;
  processInformation->dwProcessId = process->process.id;
  processInformation->dwThreadId = process->process.id + 1;
  // The object is moved away here, so its id has to be read before this.
  processInformation->hProcess = AddHandle(std::move(process));
  processInformation->hThread = AddHandle(std::make_shared<ThreadObject>());
  return TRUE;
}

// Any valid process handle counts as idle at once, so the timeout is not used.
DWORD WaitForInputIdle(HANDLE process, DWORD) {
  if (!LookupHandleAs<ProcessObject>(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return 0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto p = LookupHandleAs<ProcessObject>(process);
  if (!p || !exitCode) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = p->exited ? p->exitCode : STILL_ACTIVE;
  return TRUE;
}

}  // extern "C"
