/*
 * Prepares the standard streams for UTF-8, measures the terminal and writes raw bytes. A
 * ConsoleOutputScope should surround the output, because its destructor puts the console's code
 * page back.
 */
#include "console.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace hivora::host {

ConsoleOutputScope::ConsoleOutputScope() {
#ifdef _WIN32
  // In text mode the Windows runtime would turn each \n into \r\n.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  savedCodePage_ = GetConsoleOutputCP();  // 0 without a console
  if (savedCodePage_ != 0) SetConsoleOutputCP(CP_UTF8);
#endif
}

ConsoleOutputScope::~ConsoleOutputScope() {
#ifdef _WIN32
  // Flushed before the code page changes back, or UTF-8 bytes still buffered would be shown in the
  // old one.
  std::fflush(stdout);
  std::fflush(stderr);
  if (savedCodePage_ != 0) SetConsoleOutputCP(savedCodePage_);
#endif
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

int TerminalColumns(std::FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (GetConsoleScreenBufferInfo(handle, &info)) {
    // Both window edges are inclusive: 0 to 119 makes 120 columns.
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    // atoi gives 0 for text that is no number, which falls through to 80.
    int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

void WriteBytes(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace hivora::host
