// The ANSI code page of the machine's registry text: Windows-1252. REGEDIT4 files and the
// A-variant Reg* functions convert through it, one byte to one UTF-16 unit.
#pragma once

#include <cstdint>

namespace hv {

char16_t AnsiToUnit(uint8_t byte);
// Units outside the code page become '?', as WideCharToMultiByte's default character.
uint8_t UnitToAnsi(char16_t unit);

}  // namespace hv
