#!/usr/bin/env bash
# The component as a real in-process server in the test run's Wine prefix:
#   - regsvr32 registers it and the keys of its registration script are there (reg query);
#   - hivora.exe creates the engine by ProgID through CoCreateInstance, in a multithreaded
#     and in a single-threaded apartment;
#   - a scan of broken help entries planted in HKLM\SOFTWARE\Microsoft\Windows\Help, with real
#     files under drive_c for the good ones, gives exactly the expected problems;
#   - regsvr32 /u removes the registration and the settings key;
#   - HVEDIT.exe, the editor launcher, waits for the navigation value to change and then opens
#     the registry editor at the new key.
# (Pause, resume and stop through the named event are hv_e2e_control_tests, a Windows test
# executable of the same run.) A run of hivora.exe counts only with one complete JSON object
# on stdout: exit codes under Wine are unreliable after a crash.
#
# Results: one "PASS wine-e2e/<check>" or "FAIL wine-e2e/<check>: why" line per check into
# $HV_RESULTS; logs in build/windows/e2e-logs/. Needs the windows and the asan builds.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
source "$HV_ROOT/tests/e2e/e2e-lib.sh"

RESULTS="${HV_RESULTS:-$HV_WINDOWS_BUILD/e2e-results.txt}"
LOGS="$HV_WINDOWS_BUILD/e2e-logs"
: >"$RESULTS"
rm -rf "$LOGS"
mkdir -p "$LOGS"
pass() { e2e_record "$RESULTS" "PASS wine-e2e/$1"; }
fail() { e2e_record "$RESULTS" "FAIL wine-e2e/$1: $2"; }

CLSID='{8104DFEA-D444-11d1-94B4-006008A1AC2F}'
HELP_MACHINE="$HV_E2E_DIR/machines/help-files"

if [ ! -x "$HV_E2E_TOOL" ]; then
  fail setup "$HV_E2E_TOOL is missing (build the asan preset)"
  exit 1
fi
if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
  hv_wine_prefix_create || { fail setup "the Wine prefix could not be created"; exit 1; }
fi
trap 'hv_wine_stop' EXIT
wineserver -p 30 >/dev/null 2>&1 || true
if ! bash "$HV_SCRIPTS/install-windows.sh" >"$LOGS/install.log" 2>&1; then
  fail install "$(tail -1 "$LOGS/install.log")"
  exit 1
fi

# reg_value KEY NAME: the data of a value (NAME empty: the default value), empty when absent.
reg_value() {
  local key="$1" value="$2"
  local args=(/v "$value")
  [ -z "$value" ] && args=(/ve)
  e2e_wine reg query "$key" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *\([^ ].*[^ ]\|(Default)\|(default)\) *REG_[A-Z_]* *\(.*\)$/\2/p' | head -1
}
key_exists() { e2e_wine reg query "$1" >/dev/null 2>&1; }

# expect_value KEY VALUE EXPECTED: appends a line to $missing when the value differs.
expect_value() {
  local got
  got="$(reg_value "$1" "$2")"
  if [ "$got" != "$3" ]; then missing+="$1 [${2:-(default)}] = '$got', expected '$3'; "; fi
}

# run_host LOG ARGS...: hivora.exe from its install folder; stdout into LOG.json, the summary
# of the one JSON object into LOG.summary; false when stdout is not one complete JSON object.
run_host() {
  local log="$1"
  shift
  (cd "$(e2e_unix_path "$HV_INSTALL_DOS")" && e2e_wine "$HV_INSTALL_EXE" "$@") >"$log.json" 2>"$log.err"
  echo "exit $?" >>"$log.err"
  "$HV_E2E_TOOL" summary "$log.json" >"$log.summary" 2>>"$log.err"
}

echo "==> registration"
e2e_wine regsvr32 /s "$HV_INSTALL_DLL" >"$LOGS/regsvr32.log" 2>&1
code=$?
missing=""
expect_value "HKCR\\Hivora.Hivora.1" "" "Hivora Class"
expect_value "HKCR\\Hivora.Hivora.1\\CLSID" "" "$CLSID"
expect_value "HKCR\\Hivora.Hivora" "" "Hivora Class"
expect_value "HKCR\\Hivora.Hivora\\CurVer" "" "Hivora.Hivora.1"
expect_value "HKCR\\CLSID\\$CLSID" "" "Hivora Class"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$HV_INSTALL_DLL"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" ThreadingModel Free
expect_value "HKCR\\CLSID\\$CLSID\\ProgID" "" "Hivora.Hivora.1"
expect_value "HKCR\\CLSID\\$CLSID\\VersionIndependentProgID" "" "Hivora.Hivora"
key_exists "HKCR\\CLSID\\$CLSID\\Implemented Categories" || missing+="Implemented Categories absent; "
if [ "$code" -ne 0 ]; then
  fail regsvr32 "regsvr32 /s exited $code"
elif [ -n "$missing" ]; then
  fail regsvr32 "$missing"
else
  pass regsvr32
fi

echo "==> activation by ProgID"
for apartment in mta sta; do
  log="$LOGS/roots-$apartment"
  if ! run_host "$log" roots --json --activation com --apartment "$apartment"; then
    fail "roots-com-$apartment" "no complete JSON object on stdout ($(tail -2 "$log.err" | tr '\n' ' '))"
  elif ! grep -qx "activation com" "$log.summary"; then
    fail "roots-com-$apartment" "the report says $(head -1 "$log.summary")"
  elif ! grep -qx "roots 10" "$log.summary"; then
    fail "roots-com-$apartment" "$(grep '^roots' "$log.summary") roots, expected 10"
  else
    pass "roots-com-$apartment"
  fi
done

echo "==> help-file scan"
# The machine's Help key replaces the prefix's; its good files go under drive_c, its CD under D:.
e2e_wine reg delete 'HKLM\SOFTWARE\Microsoft\Windows\Help' /f >/dev/null 2>&1
hv_wine_stop
e2e_plant "$HELP_MACHINE" "$LOGS/help-plant.log" || fail help-plant "planting the machine failed: $(tail -1 "$LOGS/help-plant.log")"
wineserver -p 30 >/dev/null 2>&1 || true
LC_ALL=C sort "$HELP_MACHINE/expected-problems.txt" >"$LOGS/help-scan.expected"
for apartment in mta sta; do
  check="help-scan-com-$apartment"
  log="$LOGS/$check"
  if ! run_host "$log" scan --category 5 --json --no-progress --activation com --apartment "$apartment"; then
    fail "$check" "no complete JSON object on stdout ($(tail -2 "$log.err" | tr '\n' ' '))"
    continue
  fi
  grep '^problem ' "$log.summary" | LC_ALL=C sort >"$log.problems"
  if ! grep -qx "activation com" "$log.summary"; then
    fail "$check" "the report says $(head -1 "$log.summary")"
  elif diff -u "$LOGS/help-scan.expected" "$log.problems" >"$log.diff"; then
    pass "$check"
  else
    fail "$check" "the problems differ from tests/e2e/machines/help-files/expected-problems.txt: $(grep '^[-+][^-+]' "$log.diff" | tr '\t\n' ' ;')"
  fi
done

echo "==> help-file fix and restore"
# The planted machine's missing help files deleted by hivora.exe fix --yes, checked with reg
# query, then brought back by hivora.exe restore from the undo file.
undo_dos='C:\hivora-e2e-undo.reg'
rm -f "$(e2e_unix_path "$undo_dos")"
help_key='HKLM\SOFTWARE\Microsoft\Windows\Help'
mapfile -t fixed_values < <(cut -f3 "$HELP_MACHINE/expected-problems.txt" | grep -v '^$')
declare -A before_values=()
for value in "${fixed_values[@]}"; do before_values["$value"]="$(reg_value "$help_key" "$value")"; done
(cd "$(e2e_unix_path "$HV_INSTALL_DOS")" &&
  e2e_wine "$HV_INSTALL_EXE" fix --yes --category 5 --no-progress --activation com --undo "$undo_dos") \
  >"$LOGS/help-fix.out" 2>"$LOGS/help-fix.err"
code=$?
missing=""
for value in "${fixed_values[@]}"; do
  [ -n "$(reg_value "$help_key" "$value")" ] && missing+="$value still there; "
done
if [ "$code" -ne 0 ]; then
  fail help-fix "hivora.exe fix exited $code: $(tail -2 "$LOGS/help-fix.err" | tr '\n' ' ')"
elif [ ${#fixed_values[@]} -eq 0 ] || [ -n "$missing" ]; then
  fail help-fix "${missing:-no problem to fix}"
else
  pass help-fix
fi
(cd "$(e2e_unix_path "$HV_INSTALL_DOS")" && e2e_wine "$HV_INSTALL_EXE" restore "$undo_dos") \
  >"$LOGS/help-restore.out" 2>"$LOGS/help-restore.err"
code=$?
missing=""
for value in "${fixed_values[@]}"; do
  got="$(reg_value "$help_key" "$value")"
  [ "$got" != "${before_values[$value]}" ] && missing+="$value = '$got', expected '${before_values[$value]}'; "
done
if [ "$code" -ne 0 ]; then
  fail help-restore "hivora.exe restore exited $code: $(tail -2 "$LOGS/help-restore.err" | tr '\n' ' ')"
elif [ -n "$missing" ]; then
  fail help-restore "$missing"
else
  pass help-restore
fi
rm -f "$(e2e_unix_path "$undo_dos")"

echo "==> unregistration"
# From a known state: only what this test writes is in Halcyon.
e2e_wine reg delete 'HKCU\Software\Corvane\Halcyon' /f >/dev/null 2>&1
e2e_wine reg add 'HKCU\Software\Corvane\Halcyon\Upkeep\KeyAudit\ExcludeList' /v 1 /t REG_SZ /d 'C:\x' /f >/dev/null 2>&1
e2e_wine reg add 'HKCU\Software\Corvane\Halcyon\Upkeep' /v Kept /t REG_SZ /d value /f >/dev/null 2>&1
e2e_wine regsvr32 /s /u "$HV_INSTALL_DLL" >"$LOGS/regsvr32-u.log" 2>&1
code=$?
missing=""
for key in "HKCR\\Hivora.Hivora.1" "HKCR\\Hivora.Hivora" "HKCR\\CLSID\\$CLSID" \
  'HKCU\Software\Corvane\Halcyon\Upkeep\KeyAudit' 'HKCU\Software\Corvane\Halcyon\Upkeep' \
  'HKCU\Software\Corvane\Halcyon'; do
  key_exists "$key" && missing+="$key still there; "
done
key_exists 'HKCR\CLSID' || missing+="HKCR\\CLSID removed (NoRemove); "
key_exists 'HKCU\Software\Corvane' || missing+="HKCU\\Software\\Corvane removed; "
if [ "$code" -ne 0 ]; then
  fail regsvr32-u "regsvr32 /s /u exited $code"
elif [ -n "$missing" ]; then
  fail regsvr32-u "$missing(left: $(e2e_wine reg query 'HKCU\Software\Corvane' /s 2>&1 | tr -d '\r' | grep -v '^$' | tr '\n' ' '))"
else
  pass regsvr32-u
fi
# Unregistering again finds nothing to remove and still succeeds.
e2e_wine regsvr32 /s /u "$HV_INSTALL_DLL" >>"$LOGS/regsvr32-u.log" 2>&1
code=$?
if [ "$code" -ne 0 ]; then fail regsvr32-u-twice "the second regsvr32 /s /u exited $code"; else pass regsvr32-u-twice; fi
# Once unregistered, the class cannot be created by its ProgID any more.
log="$LOGS/roots-unregistered"
run_host "$log" roots --json --activation com
if [ -s "$log.json" ] && grep -q "activation com" "$log.summary"; then
  fail unregistered "the engine was still created by ProgID after regsvr32 /u"
else
  pass unregistered
fi

# A second subkey in Upkeep keeps it (and Halcyon): only KeyAudit goes.
e2e_wine regsvr32 /s "$HV_INSTALL_DLL" >>"$LOGS/regsvr32.log" 2>&1
e2e_wine reg add 'HKCU\Software\Corvane\Halcyon\Upkeep\KeyAudit\ExcludeList' /v 1 /t REG_SZ /d 'C:\x' /f >/dev/null 2>&1
e2e_wine reg add 'HKCU\Software\Corvane\Halcyon\Upkeep\Other' /v Setting /t REG_DWORD /d 1 /f >/dev/null 2>&1
e2e_wine regsvr32 /s /u "$HV_INSTALL_DLL" >>"$LOGS/regsvr32-u.log" 2>&1
code=$?
missing=""
key_exists 'HKCU\Software\Corvane\Halcyon\Upkeep\KeyAudit' && missing+="KeyAudit still there; "
key_exists 'HKCU\Software\Corvane\Halcyon\Upkeep\Other' || missing+="Upkeep\\Other removed; "
key_exists "HKCR\\CLSID\\$CLSID" && missing+="the class is still registered; "
if [ "$code" -ne 0 ]; then
  fail regsvr32-u-second-subkey "regsvr32 /s /u exited $code"
elif [ -n "$missing" ]; then
  fail regsvr32-u-second-subkey "$missing"
else
  pass regsvr32-u-second-subkey
fi
e2e_wine reg delete 'HKCU\Software\Corvane' /f >/dev/null 2>&1

echo "==> editor launcher"
# HVEDIT.exe from the install folder, as the component starts it before it writes the
# navigation value: it waits for the value to change, then points the registry editor at the
# new key (its remembered LastKey) and starts it. Last of the checks: the editor it starts is
# ended, but nothing after it has to share the prefix with it.
settings='HKCU\Software\Corvane\Halcyon\Upkeep\KeyAudit'
editor='HKCU\Software\Microsoft\Windows\CurrentVersion\Applets\Regedit'
e2e_wine reg add "$settings" /v NavigateTo /t REG_SZ /d 'HKEY_CURRENT_USER\Software\Old' /f >/dev/null 2>&1
e2e_wine reg delete "$editor" /v LastKey /f >/dev/null 2>&1
e2e_wine "$HV_INSTALL_DOS\HVEDIT.exe" >"$LOGS/hvedit.log" 2>&1 &
launcher=$!
# A new key every second until the launcher ends, so that one write comes after it noted the
# value, however long Wine takes to start it.
for round in $(seq 1 30); do
  kill -0 "$launcher" 2>/dev/null || break
  sleep 1
  e2e_wine reg add "$settings" /v NavigateTo /t REG_SZ /d "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\$round" /f \
    >/dev/null 2>&1
done
wait "$launcher"
code=$?
last_key="$(reg_value "$editor" LastKey)"
e2e_wine taskkill /f /im regedit.exe >/dev/null 2>&1
if [ "$code" -ne 0 ]; then
  fail hvedit "HVEDIT.exe exited $code"
elif [[ "$last_key" != 'Computer\HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\'[0-9]* ]]; then
  fail hvedit "the editor's LastKey is '$last_key'"
else
  pass hvedit
fi
e2e_wine reg delete 'HKCU\Software\Corvane' /f >/dev/null 2>&1

grep -q "^FAIL" "$RESULTS" && exit 1
exit 0
