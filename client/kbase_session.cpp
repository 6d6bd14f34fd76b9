// The impersonation context and options. Whether the component must act for the user logged
// on at the console, and how sound-event media paths are read, are settings of the machine:
// DWORD values under HKEY_LOCAL_MACHINE\Software\Corvane\Kbase, "ActForConsoleUser" and
// "MediaPathUnexpanded" (non-zero: yes). Absent values mean no. On Linux they are read from
// the machine's registry like every other setting.
#include <cstring>

#include "kbase_exports.h"

namespace {

bool ReadSwitch(const wchar_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvane\\Kbase", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) && value != 0;
}

}  // namespace

extern "C" void KbaseSessionCreate(KbaseSessionContext* context) {
  if (!context) return;
  std::memset(context, 0, sizeof(*context));
  context->size = sizeof(*context);
  if (ReadSwitch(L"ActForConsoleUser")) context->flags |= KBASE_SESSION_ACT_FOR_CONSOLE_USER;
}

extern "C" BOOL KbaseSessionActForConsoleUser(KbaseSessionContext* context) {
  if (!context || context->size != sizeof(*context)) return FALSE;
  return (context->flags & KBASE_SESSION_ACT_FOR_CONSOLE_USER) ? TRUE : FALSE;
}

extern "C" BOOL KbaseAskOption(DWORD number) {
  if (number == 1) return ReadSwitch(L"MediaPathUnexpanded") ? TRUE : FALSE;
  return FALSE;
}

extern "C" void KbaseSessionEnd(KbaseSessionContext* context) {
  if (!context) return;
  std::memset(context, 0, sizeof(*context));
}

KBASE_ORDINAL(7, KbaseSessionCreate)
KBASE_ORDINAL(8, KbaseSessionActForConsoleUser)
KBASE_ORDINAL(9, KbaseAskOption)
KBASE_ORDINAL(10, KbaseSessionEnd)
