// The component's diagnostics log, written through the client library (log object "Hivora").
// Lines name the class and method, the source line in parentheses, then " : " and the message:
//   LogError(L"CShellImpersonator::RevertToSystem(197) : Revert to self failed");
// Formats are printf-style with hv::FormatW semantics (%s a wide string, %d, %u, %x, %c).
// Without the client library the calls do nothing; they never fail towards the caller.
#pragma once

#include "hvplatform/win32.h"

namespace hivora {

void LogNotice(const wchar_t* format, ...);
void LogError(const wchar_t* format, ...);

// Levels handed to a line callback.
enum LogLevel : int { kLogNotice = 1, kLogError = 2 };

// Receives every line the client library writes, formatted, without time and level decoration:
// for tests that check the lines. Null removes the callback. False without the client library.
using LogLineCallback = void (*)(void* context, int level, const wchar_t* source, const wchar_t* text);
bool SetLogLineCallback(LogLineCallback callback, void* context);

}  // namespace hivora
