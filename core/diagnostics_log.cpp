#include "core/diagnostics_log.h"

#include <cstdarg>
#include <vector>

#include "core/client_library.h"

namespace hivora {
namespace {

// Formats here, so that the component's own formatter decides what the inserts mean, and
// hands the finished line to the library as one %s argument.
void WriteLine(int level, const wchar_t* format, va_list args) {
  if (!format) return;
  wchar_t small[512];
  va_list copy;
  va_copy(copy, args);
  int length = hv::VFormatW(small, sizeof(small) / sizeof(small[0]), format, copy);
  va_end(copy);
  if (length < static_cast<int>(sizeof(small) / sizeof(small[0]))) {
    ClientLogLine(level, small);
    return;
  }
  std::vector<wchar_t> large(static_cast<size_t>(length) + 1);
  va_copy(copy, args);
  hv::VFormatW(large.data(), large.size(), format, copy);
  va_end(copy);
  ClientLogLine(level, large.data());
}

}  // namespace

void LogNotice(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(KBASE_LOG_NOTICE, format, args);
  va_end(args);
}

void LogError(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(KBASE_LOG_ERROR, format, args);
  va_end(args);
}

bool SetLogLineCallback(LogLineCallback callback, void* context) {
  return ClientSetLineHook(callback, context);
}

}  // namespace hivora
