#!/usr/bin/env bash
# Every .dll and .exe of the Windows build must import system DLLs only: no libstdc++,
# libgcc or libwinpthread (they are linked in statically), and nothing else from outside.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BIN="${1:-$HV_ROOT/build/windows/bin}"

SYSTEM_DLLS="kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll shell32.dll
  shlwapi.dll version.dll wtsapi32.dll userenv.dll msvcrt.dll ntdll.dll comdlg32.dll winspool.drv
  rpcrt4.dll ws2_32.dll bcrypt.dll crypt32.dll secur32.dll psapi.dll dbghelp.dll imm32.dll
  comctl32.dll uxtheme.dll sfc.dll sfc_os.dll"
SYSTEM_DLLS=" $(echo $SYSTEM_DLLS) "

shopt -s nullglob nocaseglob
files=("$BIN"/*.dll "$BIN"/*.exe)
if [ ${#files[@]} -eq 0 ]; then
  echo "imports: no .dll or .exe in $BIN" >&2
  exit 1
fi
bad=0
for file in "${files[@]}"; do
  imports="$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
  for dll in $imports; do
    case "$dll" in api-ms-win-*) continue ;; esac
    if [[ "$SYSTEM_DLLS" != *" $dll "* ]]; then
      echo "imports: $(basename "$file") imports $dll, which is not a system DLL" >&2
      bad=1
    fi
  done
done
if [ $bad -ne 0 ]; then exit 1; fi
echo "imports: ${#files[@]} files import system DLLs only"
