#!/usr/bin/env bash
# Installs the Windows build into a Wine prefix as an installer would: hivora.dll, hivora.exe,
# HVEDIT.exe (the editor launcher), Kbase70U.dll, KvIntRes.loc and its language folders (<LANGID>/KvIntRes.loc) into one install
# folder under drive C, and the value "Kbase Runtime" under
# HKLM\Software\Corvane\InstalledApps naming that folder, which is where the component looks
# for its client library and resource module.
#
#   scripts/install-windows.sh [DOS-FOLDER]     default: C:\Program Files\Hivora
#
# Uses the prefix of the environment (WINEPREFIX; scripts/wine-prefix.sh sets it) and the
# files of build/windows/bin (HV_WINDOWS_BUILD overrides the build directory).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"

folder="${1:-C:\\Program Files\\Hivora}"
bin="$HV_WINDOWS_BUILD/bin"
case "$folder" in
  [Cc]:\\*) ;;
  *) echo "install-windows: the install folder must be on drive C: $folder" >&2; exit 2 ;;
esac
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  echo "install-windows: no prefix at $WINEPREFIX (scripts/wine-prefix.sh create)" >&2
  exit 1
fi
for file in hivora.dll hivora.exe HVEDIT.exe Kbase70U.dll KvIntRes.loc; do
  if [ ! -f "$bin/$file" ]; then
    echo "install-windows: $bin/$file is missing (build the windows preset first)" >&2
    exit 1
  fi
done

# C:\Program Files\Hivora -> $WINEPREFIX/drive_c/Program Files/Hivora
target="$WINEPREFIX/drive_c/$(printf '%s' "${folder:3}" | tr '\\' '/')"
mkdir -p "$target"
cp -f "$bin/hivora.dll" "$bin/hivora.exe" "$bin/HVEDIT.exe" "$bin/Kbase70U.dll" "$bin/KvIntRes.loc" "$target/"
# The language folders: decimal LANGIDs holding a KvIntRes.loc of their own.
for language in "$bin"/*/; do
  name="$(basename "$language")"
  if [[ "$name" =~ ^[0-9]+$ ]] && [ -f "$language/KvIntRes.loc" ]; then
    mkdir -p "$target/$name"
    cp -f "$language/KvIntRes.loc" "$target/$name/"
  fi
done
wine reg add 'HKLM\Software\Corvane\InstalledApps' /v 'Kbase Runtime' /t REG_SZ /d "$folder" /f >/dev/null 2>&1 || {
  echo "install-windows: setting \"Kbase Runtime\" in the prefix failed" >&2
  exit 1
}
echo "installed into $folder ($target)"
