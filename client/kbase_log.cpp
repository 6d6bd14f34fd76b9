// The diagnostics log: one line per call, with local time, level and source, appended to the
// file named by the environment variable KBASE_LOG_FILE (a path of the host's file system,
// UTF-8 text). Without that variable lines go only to the line hook, if one is installed.
// Logging never fails towards the caller: a file that cannot be opened loses the line.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "kbase_exports.h"

namespace {

struct LogState {
  std::wstring source;
};

// Nothing in it needs destroying (a trivial mutex, plain pointers): a component may still log
// while the process exits.
struct Globals {
  std::mutex mutex;
  KbaseLineHook hook = nullptr;
  void* hookContext = nullptr;
};
Globals g_globals;
Globals& G() { return g_globals; }

std::wstring FormatLine(const wchar_t* format, va_list args) {
  if (!format) return std::wstring();
  std::vector<wchar_t> buffer(512);
  va_list copy;
  va_copy(copy, args);
  int length = hv::VFormatW(buffer.data(), buffer.size(), format, copy);
  va_end(copy);
  if (length >= static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<size_t>(length) + 1);
    va_copy(copy, args);
    hv::VFormatW(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
  }
  return std::wstring(buffer.data());
}

std::string TimeStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[96];  // room for any int the fields could hold
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::FILE* OpenLogFile() {
#ifdef _WIN32
  const wchar_t* path = _wgetenv(L"KBASE_LOG_FILE");
  return (path && *path) ? _wfopen(path, L"ab") : nullptr;
#else
  const char* path = std::getenv("KBASE_LOG_FILE");
  return (path && *path) ? std::fopen(path, "ab") : nullptr;
#endif
}

void WriteLine(KbaseLog* log, int level, const wchar_t* format, va_list args) {
  const LogState* state = log ? static_cast<const LogState*>(log->state) : nullptr;
  std::wstring source = state ? state->source : std::wstring();
  std::wstring text = FormatLine(format, args);

  KbaseLineHook hook;
  void* hookContext;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    hook = G().hook;
    hookContext = G().hookContext;
    if (std::FILE* file = OpenLogFile()) {
      std::string line = TimeStamp() + (level == KBASE_LOG_ERROR ? " ERROR  " : " NOTICE ") +
                         hv::ToUtf8(source) + ": " + hv::ToUtf8(text) + "\n";
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  if (hook) hook(hookContext, level, source.c_str(), text.c_str());
}

}  // namespace

extern "C" void KbaseLogCreate(KbaseLog* log, const wchar_t* sourceName) {
  if (!log) return;
  log->state = new LogState{sourceName ? sourceName : L""};
}

extern "C" void KbaseLogDestroy(KbaseLog* log) {
  if (!log) return;
  delete static_cast<LogState*>(log->state);
  log->state = nullptr;
}

extern "C" void KbaseLogNotice(KbaseLog* log, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(log, KBASE_LOG_NOTICE, format, args);
  va_end(args);
}

extern "C" void KbaseLogError(KbaseLog* log, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(log, KBASE_LOG_ERROR, format, args);
  va_end(args);
}

extern "C" void KbaseSetLineHook(KbaseLineHook hook, void* context) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().hook = hook;
  G().hookContext = hook ? context : nullptr;
}

KBASE_ORDINAL(1, KbaseLogCreate)
KBASE_ORDINAL(2, KbaseLogDestroy)
KBASE_ORDINAL(3, KbaseLogNotice)
KBASE_ORDINAL(4, KbaseLogError)
KBASE_ORDINAL(100, KbaseSetLineHook)
