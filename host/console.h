// The little the host needs of the terminal, on Linux and on Windows.
#pragma once

#include <cstdio>
#include <string_view>

namespace hivora::host {

// Makes stdout and stderr carry UTF-8 bytes unchanged (Windows: binary mode, UTF-8 console).
void PrepareConsoleOutput();
bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind stderr; 80 when it cannot be told.
int TerminalColumns();
void WriteBytes(std::FILE* stream, std::string_view bytes);

}  // namespace hivora::host
