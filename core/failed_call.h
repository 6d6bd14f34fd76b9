// One way errors travel. An action that can fail (registration, settings removal, a fix, the
// search, reading a hive) answers an HRESULT; where a system call fails, FailedCall turns the
// call's error code into that HRESULT and writes one error line naming the place, the call,
// what it acted on and the reason through the component's log:
//   "Registrar::Register(312) : RegCreateKeyExW failed for CLSID\{...}: ERROR_ACCESS_DENIED (5)"
//
//   LONG rc = RegCreateKeyExW(parent, name, ...);
//   if (rc != ERROR_SUCCESS) return FailedCall(L"Registrar::Register", __LINE__, L"RegCreateKeyExW", rc, name);
//
// What is merely absent is no failure: a scan that finds no key, or a removal that finds nothing
// to remove, stays quiet (IsAbsence tells those codes apart).
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// HRESULT_FROM_WIN32 of a Win32 error code; S_OK for ERROR_SUCCESS.
HRESULT HresultFromError(DWORD error);

// The symbolic name of the common error codes ("ERROR_ACCESS_DENIED"), else "error".
const wchar_t* ErrorName(DWORD error);

// True for the codes that say a key, value or file is not there.
bool IsAbsence(DWORD error);

// Logs the failed call (subject may be null) and returns HresultFromError(error); for
// ERROR_SUCCESS it logs nothing and returns S_OK.
HRESULT FailedCall(const wchar_t* where, int line, const wchar_t* call, DWORD error,
                   const wchar_t* subject = nullptr);

}  // namespace hivora
