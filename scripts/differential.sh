#!/usr/bin/env bash
# The differential test: our Linux platform layer against the real Win32 API under Wine.
#
#   scripts/differential.sh            the machines of the end-to-end tests (samples/demo,
#                                      tests/e2e/machines/*, tests/host/machines/*)
#   scripts/differential.sh DIR...     the machine directories given, wherever they are
#
# Each machine is scanned by the Linux host and, planted into a fresh copy of one booted
# template prefix, by hivora.exe under Wine. The problems on entries that the machine's
# registry holds must be the same in both reports; the prefix's own entries are left out.
# A machine's known-differences file (wine-limits.txt: "<key>TAB<value>TAB<why>" lines) names
# a documented limit of Wine that it meets; its host-options.txt gives both scans more options
# (--search: the fixed disks are searched, and the copies found must be the same sets). Machines that cannot be planted (9x, safe mode,
# protected lists, network shares) are named and left out.
#
# Where Wine differs from Windows, planting and comparing follow Windows:
# - paths are compared ignoring case, as Windows compares them: Wine keeps its own C:\windows
#   where a machine says C:\Windows (%SystemRoot% expands to either);
# - the environment is imported as UTF-16LE with BOM: Wine's regedit reads a file without BOM
#   in the ANSI code page;
# - Wine's regedit fails on 0- and 1-byte hex(1), hex(2) and hex(7) data and terminates
#   strings that have no terminator, so such values are set with RegSetValueExW by
#   hv_plant_values.exe instead of being imported;
# - Wine's boot runs and removes RunOnce and RunOnceEx entries whenever a prefix starts, so
#   they are set by hv_plant_values.exe after the last start, just before the scan;
# - Wine's HKEY_CLASSES_ROOT does not show HKEY_CURRENT_USER\Software\Classes (named per
#   machine in wine-limits.txt).
#
# Results: "PASS differential/<machine>" or "FAIL differential/<machine>: why" into
# $HV_RESULTS; reports and logs in build/windows/differential/<machine>/.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
source "$HV_ROOT/tests/e2e/e2e-lib.sh"

RESULTS="${HV_RESULTS:-$HV_WINDOWS_BUILD/differential-results.txt}"
WORK="$HV_WINDOWS_BUILD/differential"
LINUX_HOST="$HV_LINUX_BUILD/bin/hivora"
: >"$RESULTS"
rm -rf "$WORK"
mkdir -p "$WORK"
record() { e2e_record "$RESULTS" "$1"; }

if [ ! -x "$LINUX_HOST" ] || [ ! -x "$HV_E2E_TOOL" ]; then
  record "FAIL differential/setup: $LINUX_HOST or $HV_E2E_TOOL is missing (build the asan preset)"
  exit 1
fi
if [ ! -f "$HV_PLANT_TOOL" ]; then
  record "FAIL differential/setup: $HV_PLANT_TOOL is missing (build the windows preset)"
  exit 1
fi

machines=()
if [ $# -gt 0 ]; then
  for dir in "$@"; do
    if [ ! -d "$dir" ]; then
      record "FAIL differential/$(basename "$dir"): $dir is not a machine directory"
      continue
    fi
    machines+=("$(cd "$dir" && pwd)")
  done
else
  machines=("$HV_ROOT/samples/demo")
  for dir in "$HV_E2E_DIR"/machines/*/ "$HV_ROOT"/tests/host/machines/*/; do
    [ -f "$dir/machine.ini" ] || [ -d "$dir/registry" ] || continue
    machines+=("${dir%/}")
  done
fi
[ ${#machines[@]} -gt 0 ] || exit 1

# One template prefix per run: booted once, the component installed, wineserver stopped.
template="$WORK/template"
echo "==> template prefix"
if ! (export WINEPREFIX="$template" HV_WINEPREFIX="$template" && hv_wine_prefix_create && bash "$HV_SCRIPTS/install-windows.sh" >/dev/null &&
  hv_wine_stop) >"$WORK/template.log" 2>&1; then
  record "FAIL differential/template: the template prefix could not be made (see $WORK/template.log)"
  exit 1
fi

# copy_template DIR: a fresh prefix from the template. The system folder (most of its 700 MB)
# is hard-linked: nothing writes there, and a planted drive C adds files without replacing any.
copy_template() {
  local dest="$1"
  mkdir -p "$dest/drive_c/windows" &&
    (cd "$template" && find . -mindepth 1 -maxdepth 1 ! -name drive_c -exec cp -a {} "$dest/" \;) &&
    (cd "$template/drive_c" && find . -mindepth 1 -maxdepth 1 ! -name windows -exec cp -a {} "$dest/drive_c/" \;) &&
    (cd "$template/drive_c/windows" && find . -mindepth 1 -maxdepth 1 ! -name system32 -exec cp -a {} "$dest/drive_c/windows/" \;) &&
    cp -al "$template/drive_c/windows/system32" "$dest/drive_c/windows/"
}

declare -A used_names=()
for machine in "${machines[@]}"; do
  name="$(basename "$machine")"
  [ "$machine" = "$HV_ROOT/samples/demo" ] && name=demo
  # Machines given from different places may share a folder name: each gets its own results.
  base="$name"
  n=2
  while [ -n "${used_names[$name]+x}" ]; do
    name="$base-$n"
    n=$((n + 1))
  done
  used_names[$name]=1
  out="$WORK/$name"
  mkdir -p "$out"
  why="$(e2e_unplantable "$machine")"
  if [ -n "$why" ]; then
    echo "    SKIP differential/$name: cannot be planted into a Wine prefix: $why"
    continue
  fi
  echo "==> $name"
  options=()
  [ -f "$machine/host-options.txt" ] && read -r -a options <"$machine/host-options.txt"
  "$LINUX_HOST" scan --machine "$machine" --json --no-progress "${options[@]}" >"$out/linux.json" 2>"$out/linux.err"
  echo "exit $?" >>"$out/linux.err"
  if ! "$HV_E2E_TOOL" summary "$out/linux.json" >/dev/null 2>>"$out/linux.err"; then
    record "FAIL differential/$name: the Linux host gave no complete JSON object ($(tail -2 "$out/linux.err" | tr '\n' ' '))"
    continue
  fi
  prefix="$out/prefix"
  if ! copy_template "$prefix"; then
    record "FAIL differential/$name: the template prefix could not be copied"
    continue
  fi
  (
    export WINEPREFIX="$prefix" HV_WINEPREFIX="$prefix"
    e2e_plant "$machine" "$out/plant.log" || exit 3
    cd "$(e2e_working_directory "$machine")" && e2e_wine "$HV_INSTALL_EXE" scan --json --no-progress --activation dll "${options[@]}" \
      >"$out/wine.json" 2>"$out/wine.err"
    echo "exit $?" >>"$out/wine.err"
    hv_wine_stop
  )
  if [ $? -eq 3 ]; then
    record "FAIL differential/$name: planting failed ($(tail -1 "$out/plant.log"))"
    continue
  fi
  known=()
  [ -f "$machine/wine-limits.txt" ] && known=("$machine/wine-limits.txt")
  "$HV_E2E_TOOL" compare "$machine" "$out/linux.json" "$out/wine.json" "${known[@]}" >"$out/compare.txt" 2>&1
  code=$?
  sed 's/^/      /' "$out/compare.txt" | head -60
  case $code in
    0) record "PASS differential/$name"; rm -rf "$prefix" ;;
    1) record "FAIL differential/$name: the reports differ (see $out/compare.txt)" ;;
    *) record "FAIL differential/$name: no comparison ($(tail -1 "$out/compare.txt"))" ;;
  esac
done

grep -q "^FAIL" "$RESULTS" && exit 1
exit 0
