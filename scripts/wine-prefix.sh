#!/usr/bin/env bash
# The private Wine prefix of a test run, under build/windows/wineprefix.
#
#   source scripts/wine-prefix.sh      sets the environment (WINEPREFIX, WINEDEBUG, ...) and
#                                      defines hv_wine_prefix_create and hv_wine_stop
#   scripts/wine-prefix.sh create      makes a fresh prefix (removing the old one)
#   scripts/wine-prefix.sh run CMD...  runs a command in the prefix's environment
#
# A fresh prefix: booted, no graphics driver (top-level windows work without X), no crash
# dialog (it would hang the run), and no drive Z: (it maps the whole host file system as a
# fixed disk, which a file-system search would walk). Binaries are then kept under drive_c
# and started by their DOS paths.

HV_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
HV_ROOT="$(cd "$HV_SCRIPTS/.." && pwd)"
HV_WINDOWS_BUILD="${HV_WINDOWS_BUILD:-$HV_ROOT/build/windows}"

export WINEPREFIX="${HV_WINEPREFIX:-$HV_WINDOWS_BUILD/wineprefix}"
export WINEDEBUG=-all
# No Mono or Gecko install prompts; no menu entries written into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# wineserver keeps its socket under TMPDIR.
export TMPDIR="$HV_WINDOWS_BUILD/tmp"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$TMPDIR"

hv_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

hv_wine_prefix_create() {
  hv_wine_stop
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Drive Z: goes only while no wineserver runs; it stays gone afterwards.
  wineserver -w >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/dosdevices/z:"
  if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
    echo "wine-prefix: booting the prefix $WINEPREFIX failed" >&2
    return 1
  fi
  if [ -e "$WINEPREFIX/dosdevices/z:" ]; then
    echo "wine-prefix: drive Z: could not be removed" >&2
    return 1
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    create) hv_wine_prefix_create && echo "wine prefix ready: $WINEPREFIX" ;;
    run) shift; exec "$@" ;;
    stop) hv_wine_stop ;;
    *) echo "usage: $0 create | run COMMAND... | stop" >&2; exit 2 ;;
  esac
fi
