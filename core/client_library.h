// The client library Kbase70U, bound late. The component does not import it: it finds the
// library with the search below, loads it with LoadLibraryExW and takes its functions by
// ordinal (GetProcAddress with MAKEINTRESOURCEA). It binds at the first call that needs the
// library, not inside the loader's notification of DllMain, and unbinds when the component
// unloads. Without the library every call here does nothing and answers "no".
#pragma once

#include "client/kbase70u.h"
#include "hvplatform/win32.h"

namespace hivora {

// The search for a library the loader is asked for (dllName as requested, e.g. "Kbase70U.dll").
// Only the client library is searched for here: for any other name the answer is null, and
// the caller leaves it to the default search. The folder is the value "Kbase Runtime" under
// HKEY_LOCAL_MACHINE\Software\Corvane\InstalledApps, else the common program files folder
// (CSIDL 43), else the value "CommonFilesDir" under
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion, the last two with
// "\Corvane Shared" appended. The file is <folder>\<base name>.dll and must fit in MAX_PATH
// characters with its terminator; else, or when loading fails, the answer is null.
HMODULE FindClientLibrary(const char* dllName);
// The path FindClientLibrary would load; false when there is none or it does not fit.
bool ClientLibraryPath(const char* dllName, wchar_t* path, DWORD chars);

// Binds the library if not yet tried (true when bound). A failed try is remembered until
// UnbindClientLibrary. Binding also makes the component's log object, source name "Hivora".
bool BindClientLibrary();
// Ends the log object and frees the library; the next call that needs it binds again.
void UnbindClientLibrary();
// The bound library's module handle, binding first; null without it.
HMODULE ClientLibraryModule();

// The operations the component relies on, each false / nothing without the library.
bool ClientModuleDirectory(HMODULE module, wchar_t* directory, DWORD chars);
// KBASE_PATH_FOUND (1) with the path, any other value when there is none.
DWORD ClientResourceModulePath(const wchar_t* directory, const wchar_t* fileName, wchar_t* path,
                               DWORD chars);
// One log line of the component's log object (level KBASE_LOG_NOTICE or KBASE_LOG_ERROR).
void ClientLogLine(int level, const wchar_t* text);
// Test hook of the library: every line written is passed to `hook`; null removes it.
bool ClientSetLineHook(KbaseLineHook hook, void* context);

// The impersonation functions, for the logged-on user impersonation. A context made without
// the library says that no one needs to be acted for.
void ClientSessionCreate(KbaseSessionContext* context);
bool ClientSessionActForConsoleUser(KbaseSessionContext* context);
bool ClientAskOption(DWORD number);
void ClientSessionEnd(KbaseSessionContext* context);

}  // namespace hivora
