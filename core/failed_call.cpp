/*
 * Turns Win32 error codes into HRESULTs and readable log lines, keeping no state of its own.
 * FailedCall combines the helpers: ErrorName supplies the word for the log, HresultFromError the
 * value returned.
 */
#include "core/failed_call.h"

#include "core/diagnostics_log.h"

namespace hivora {

// Error 5, for example, becomes 0x80070005.
HRESULT HresultFromError(DWORD error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

const wchar_t* ErrorName(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return L"ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND: return L"ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED: return L"ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE: return L"ERROR_INVALID_HANDLE";
    case ERROR_NOT_ENOUGH_MEMORY: return L"ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_OUTOFMEMORY: return L"ERROR_OUTOFMEMORY";
    case ERROR_INVALID_PARAMETER: return L"ERROR_INVALID_PARAMETER";
    case ERROR_MORE_DATA: return L"ERROR_MORE_DATA";
    case ERROR_NO_MORE_ITEMS: return L"ERROR_NO_MORE_ITEMS";
    case ERROR_KEY_DELETED: return L"ERROR_KEY_DELETED";
    case ERROR_BADKEY: return L"ERROR_BADKEY";
    case ERROR_CANTWRITE: return L"ERROR_CANTWRITE";
    // The log line still identifies an unlisted code, because FailedCall prints the number after
    // the name.
    default: return L"error";
  }
}

bool IsAbsence(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

HRESULT FailedCall(const wchar_t* where, int line, const wchar_t* call, DWORD error, const wchar_t* subject) {
  // Tested before logging, so a caller may pass a return code it has not checked.
  if (error == ERROR_SUCCESS) return S_OK;
  // A null subject must not reach %s, hence the second format without it.
  if (subject) {
    LogError(L"%s(%d) : %s failed for %s: %s (%u)", where, line, call, subject, ErrorName(error), error);
  } else {
    LogError(L"%s(%d) : %s failed: %s (%u)", where, line, call, ErrorName(error), error);
  }
  return HresultFromError(error);
}

}  // namespace hivora
