#include "problems/file_version.h"

namespace hivora {

// Interim: the platform layer does not load modules yet, so the version library counts as
// missing and every file reads "N/A".
bool GetFileVersionText(const wchar_t* path, const wchar_t* itemName, wchar_t* out, DWORD outCount) {
  (void)path;
  (void)itemName;
  if (!out) return false;
  const wchar_t kUnavailable[] = L"N/A";
  DWORD i = 0;
  for (; outCount > 0 && i + 1 < outCount && kUnavailable[i]; ++i) out[i] = kUnavailable[i];
  if (outCount > 0) out[i] = L'\0';
  return false;
}

}  // namespace hivora
