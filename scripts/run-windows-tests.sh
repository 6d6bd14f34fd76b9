#!/usr/bin/env bash
# Runs the Windows test executables of build/windows under Wine, all in one fresh private
# prefix, then the scripted Wine tests tests/windows/*.sh in the same prefix.
#
# A run counts as passed only when its output holds the line "HIVORA-TESTS-DONE rc=0": exit
# codes under Wine are unreliable after a crash. Results go to $HV_RESULTS (one line per
# executable: "PASS name" or "FAIL name: why"), logs to build/windows/test-logs/.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"

RESULTS="${HV_RESULTS:-$HV_WINDOWS_BUILD/test-results.txt}"
LOGS="$HV_WINDOWS_BUILD/test-logs"
LIST="$HV_WINDOWS_BUILD/windows-tests.txt"
TIMEOUT="${HV_TEST_TIMEOUT:-900}"
: >"$RESULTS"
rm -rf "$LOGS"
mkdir -p "$LOGS"

record() { echo "$*" >>"$RESULTS"; }

if [ ! -f "$LIST" ]; then
  echo "windows tests: $LIST is missing (configure the windows preset first)" >&2
  record "FAIL windows-test-list: not configured"
  exit 1
fi

echo "==> wine prefix $WINEPREFIX"
if ! hv_wine_prefix_create; then
  record "FAIL wine-prefix: could not be created"
  exit 1
fi
trap 'hv_wine_stop' EXIT
# One wineserver for the whole run: a wine start costs ~0.5 s without it and ~0.03 s with it.
wineserver -p 30 >/dev/null 2>&1 || true

# The binaries live under drive_c and run by DOS path, so that module paths are C:\ paths.
export HV_WIN_BIN="$WINEPREFIX/drive_c/hivora/bin"
export HV_WIN_BIN_DOS='C:\hivora\bin'
mkdir -p "$HV_WIN_BIN"
cp -a "$HV_WINDOWS_BUILD/bin/." "$HV_WIN_BIN/"
# What an install of the client library writes: the folder the component loads Kbase70U.dll from.
wine reg add 'HKLM\Software\Corvane\InstalledApps' /v 'Kbase Runtime' /t REG_SZ /d "$HV_WIN_BIN_DOS" /f >/dev/null 2>&1

# check_run NAME LOG EXITCODE: passes on the sentinel with rc=0.
check_run() {
  local name="$1" log="$2" code="$3"
  if tr -d '\r' <"$log" | grep -qx "HIVORA-TESTS-DONE rc=0"; then
    record "PASS windows/$name"
    echo "    PASS $name"
    return 0
  fi
  local why="no closing sentinel (crashed or hung?), exit $code"
  if [ "$code" = 124 ]; then why="timed out after ${TIMEOUT}s"; fi
  if tr -d '\r' <"$log" | grep -q "^HIVORA-TESTS-DONE rc="; then why="tests failed"; fi
  record "FAIL windows/$name: $why"
  echo "    FAIL $name: $why (log: $log)"
  tr -d '\r' <"$log" | grep -E "^\[  FAILED  \]|Failure|HIVORA-TEST-CRASHED" | head -40 | sed 's/^/      /'
  return 1
}

while read -r name; do
  [ -n "$name" ] || continue
  log="$LOGS/$name.log"
  if [ ! -f "$HV_WIN_BIN/$name.exe" ]; then
    record "FAIL windows/$name: $name.exe was not built"
    echo "    FAIL $name: not built"
    continue
  fi
  (cd "$HV_WIN_BIN" && timeout "$TIMEOUT" wine "$HV_WIN_BIN_DOS\\$name.exe" --gtest_color=no) >"$log" 2>&1 </dev/null
  code=$?
  check_run "$name" "$log" "$code"
  if [ "$code" = 124 ]; then
    # A hung test leaves its process in the prefix: end it before the next one starts.
    hv_wine_stop
    wineserver -p 30 >/dev/null 2>&1 || true
  fi
done <"$LIST"

# Scripted end-to-end tests: each prints the same sentinel when all its checks hold.
shopt -s nullglob
for script in "$HV_ROOT"/tests/windows/*.sh; do
  name="$(basename "$script" .sh).sh"
  log="$LOGS/$(basename "$script" .sh).log"
  (cd "$HV_WIN_BIN" && timeout "$TIMEOUT" bash "$script") >"$log" 2>&1 </dev/null
  check_run "$name" "$log" "$?"
done

grep -q "^FAIL" "$RESULTS" && exit 1
exit 0
