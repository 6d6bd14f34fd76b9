// The interface of the client library Kbase70U as its callers bind it: by ordinal, late.
// On Windows the ordinals are the export ordinals of Kbase70U.dll (Kbase70U.def); on Linux the
// platform's GetProcAddress resolves ordinal n to the symbol hv_ordinal_<n> of libKbase70U.so.
// Only plain C types cross this boundary, so the library and its callers need not be built
// with the same compiler settings.
#pragma once

#include "hvplatform/win32.h"

extern "C" {

// Storage of a log object, owned by the caller (the component keeps one for its whole life).
struct KbaseLog {
  void* state;  // the library's own record; null before create and after destroy
};

// Storage of an impersonation context, on the caller's stack for one operation.
struct KbaseSessionContext {
  DWORD size;   // sizeof(KbaseSessionContext) once made; 0 after end
  DWORD flags;  // KBASE_SESSION_* bits
  DWORD reserved[6];
};

#define KBASE_SESSION_ACT_FOR_CONSOLE_USER 0x1

// Levels of log lines.
#define KBASE_LOG_NOTICE 1
#define KBASE_LOG_ERROR 2

// Results of the resource-module path lookup.
#define KBASE_PATH_FOUND 1
#define KBASE_PATH_NOT_FOUND 0
#define KBASE_PATH_TOO_LONG 2

// The ordinals.
#define KBASE_ORDINAL_LOG_CREATE 1
#define KBASE_ORDINAL_LOG_DESTROY 2
#define KBASE_ORDINAL_LOG_NOTICE 3
#define KBASE_ORDINAL_LOG_ERROR 4
#define KBASE_ORDINAL_MODULE_DIRECTORY 5
#define KBASE_ORDINAL_RESOURCE_MODULE_PATH 6
#define KBASE_ORDINAL_SESSION_CREATE 7
#define KBASE_ORDINAL_SESSION_ACT_FOR_CONSOLE_USER 8
#define KBASE_ORDINAL_ASK_OPTION 9
#define KBASE_ORDINAL_SESSION_END 10
#define KBASE_ORDINAL_SET_LINE_HOOK 100

// Receives every log line as it is written (after formatting, without time and level).
typedef void (*KbaseLineHook)(void* context, int level, const wchar_t* source, const wchar_t* text);

// Log object: made with the name of its source, which every line carries.
typedef void (*KbaseLogCreateFn)(KbaseLog* log, const wchar_t* sourceName);
typedef void (*KbaseLogDestroyFn)(KbaseLog* log);
// Printf-style lines (%s is a wide string, %d %u %x %c as hv::FormatW). Never fail.
typedef void (*KbaseLogLineFn)(KbaseLog* log, const wchar_t* format, ...);
// The directory of a module's file, without the trailing backslash; FALSE when the module's
// file name cannot be had or the directory does not fit in `chars`.
typedef BOOL (*KbaseModuleDirectoryFn)(HMODULE module, wchar_t* directory, DWORD chars);
// The resource file to use: <directory>\<language>\<fileName> for the user's interface
// language when that file exists, else <directory>\<fileName> when it exists. `*result` is
// KBASE_PATH_FOUND with the path, or another KBASE_PATH_* value with an empty path.
typedef void (*KbaseResourceModulePathFn)(const wchar_t* directory, const wchar_t* fileName,
                                          wchar_t* path, DWORD chars, DWORD* result);
// Impersonation context: made, asked whether the caller must act for the user logged on at the
// console, ended. Asking with a number answers an option (1: sound-event media paths are read
// unexpanded).
typedef void (*KbaseSessionCreateFn)(KbaseSessionContext* context);
typedef BOOL (*KbaseSessionActForConsoleUserFn)(KbaseSessionContext* context);
typedef BOOL (*KbaseAskOptionFn)(DWORD number);
typedef void (*KbaseSessionEndFn)(KbaseSessionContext* context);
// Test hook: installs (or, with null, removes) the line hook. Lines still go to the log file.
typedef void (*KbaseSetLineHookFn)(KbaseLineHook hook, void* context);

}  // extern "C"
