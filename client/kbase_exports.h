// The functions Kbase70U exports, by ordinal (kbase70u.h lists the ordinals and types).
#pragma once

#include "kbase70u.h"

extern "C" {
void KbaseLogCreate(KbaseLog* log, const wchar_t* sourceName);
void KbaseLogDestroy(KbaseLog* log);
void KbaseLogNotice(KbaseLog* log, const wchar_t* format, ...);
void KbaseLogError(KbaseLog* log, const wchar_t* format, ...);
BOOL KbaseModuleDirectory(HMODULE module, wchar_t* directory, DWORD chars);
void KbaseResourceModulePath(const wchar_t* directory, const wchar_t* fileName, wchar_t* path,
                             DWORD chars, DWORD* result);
void KbaseSessionCreate(KbaseSessionContext* context);
BOOL KbaseSessionActForConsoleUser(KbaseSessionContext* context);
BOOL KbaseAskOption(DWORD number);
void KbaseSessionEnd(KbaseSessionContext* context);
void KbaseSetLineHook(KbaseLineHook hook, void* context);
}

// Linux: the platform's GetProcAddress finds ordinal n as the symbol hv_ordinal_<n>, an alias
// that must sit in the file defining the function. On Windows Kbase70U.def gives the ordinals.
#ifdef _WIN32
#define KBASE_ORDINAL(n, function)
#else
#define KBASE_ORDINAL(n, function) \
  extern "C" __attribute__((visibility("default"), alias(#function))) decltype(function) hv_ordinal_##n;
#endif
