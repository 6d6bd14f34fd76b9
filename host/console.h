// The little the host needs of the terminal, on Linux and on Windows.
#pragma once

#include <cstdio>
#include <string_view>

namespace hivora::host {

// Makes stdout and stderr carry UTF-8 bytes unchanged for the life of the object (Windows:
// binary mode and a UTF-8 console, whose earlier code page is given back at the end).
class ConsoleOutputScope {
 public:
  ConsoleOutputScope();
  ~ConsoleOutputScope();
  ConsoleOutputScope(const ConsoleOutputScope&) = delete;
  ConsoleOutputScope& operator=(const ConsoleOutputScope&) = delete;

 private:
  unsigned savedCodePage_ = 0;
};
bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind the stream; 80 when it cannot be told.
int TerminalColumns(std::FILE* stream);
void WriteBytes(std::FILE* stream, std::string_view bytes);

}  // namespace hivora::host
