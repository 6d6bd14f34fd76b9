# Shared parts of scripts/wine-e2e.sh and scripts/differential.sh (sourced after
# scripts/wine-prefix.sh).

HV_E2E_DIR="$HV_ROOT/tests/e2e"
HV_LINUX_BUILD="${HV_LINUX_BUILD:-$HV_ROOT/build/asan}"
HV_E2E_TOOL="${HV_E2E_TOOL:-$HV_LINUX_BUILD/bin/hv_e2e_tool}"
HV_PLANT_TOOL="${HV_PLANT_TOOL:-$HV_WINDOWS_BUILD/bin/hv_plant_values.exe}"
HV_INSTALL_DOS='C:\Program Files\Hivora'
HV_INSTALL_EXE='C:\Program Files\Hivora\hivora.exe'
HV_INSTALL_DLL='C:\Program Files\Hivora\hivora.dll'
HV_WINE_TIMEOUT="${HV_WINE_TIMEOUT:-300}"

# e2e_record RESULTS "PASS name" | "FAIL name: why"
e2e_record() {
  echo "$2" >>"$1"
  echo "    $2"
}

# e2e_wine CMD...: a Wine program with a time limit, stdin closed.
e2e_wine() { timeout "$HV_WINE_TIMEOUT" wine "$@" </dev/null; }

# e2e_import_reg DOS-FILE LOG: imports a .reg file with regedit, its exit code logged. On a
# loaded machine regedit now and then ends with a failure and no word while the wineserver of
# an earlier step is still going down; importing is idempotent, so it is tried once more
# against a freshly started wineserver.
e2e_import_reg() {
  local file="$1" log="$2" attempt rc
  for attempt in 1 2; do
    e2e_wine regedit /S "$file" >>"$log" 2>&1 && return 0
    rc=$?
    echo "regedit /S $file: exit $rc (attempt $attempt)" >>"$log"
    hv_wine_stop
  done
  return 1
}

# e2e_ini_section FILE SECTION: the "key=value" lines of one section of an ini file, blanks
# around the "=" and comments removed (a ";" that follows a blank starts one).
e2e_ini_section() {
  local file="$1" section="$2"
  [ -f "$file" ] || return 0
  awk -v want="$(printf '%s' "$section" | tr 'A-Z' 'a-z')" '
    { sub(/\r$/, "") }
    /^[ \t]*[;#]/ || /^[ \t]*$/ { next }
    /^[ \t]*\[/ { s = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", s); current = tolower(s); next }
    current == want {
      line = $0
      sub(/[ \t]+;.*$/, "", line)
      eq = index(line, "=")
      if (eq == 0) next
      key = substr(line, 1, eq - 1); value = substr(line, eq + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", key); gsub(/^[ \t]+|[ \t]+$/, "", value)
      print key "=" value
    }' "$file"
}

# e2e_ini_value FILE SECTION KEY [DEFAULT]
e2e_ini_value() {
  local value
  value="$(e2e_ini_section "$1" "$2" | awk -F= -v k="$(printf '%s' "$3" | tr 'A-Z' 'a-z')" \
    'tolower($1) == k { print substr($0, index($0, "=") + 1); exit }')"
  echo "${value:-${4:-}}"
}

# e2e_unplantable MACHINE: why the machine cannot be planted into a Wine prefix, or nothing.
# Wine runs one NT system in normal mode, and its sfc answers FALSE for everything.
e2e_unplantable() {
  local ini="$1/machine.ini"
  local platform safe
  platform="$(e2e_ini_value "$ini" system platform nt)"
  safe="$(e2e_ini_value "$ini" system safe_mode no)"
  if [ "$platform" != nt ]; then echo "a Windows 9x machine"; return; fi
  if [ "$safe" != no ]; then echo "started in safe mode ($safe)"; return; fi
  if [ -n "$(e2e_ini_section "$ini" protection)" ]; then echo "protected lists (Wine's sfc protects nothing)"; return; fi
  if [ -d "$1/network" ]; then echo "network shares"; return; fi
}

# e2e_reg_escape TEXT: TEXT as the inside of a quoted .reg string.
e2e_reg_escape() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }

# e2e_merge_tree SRC DEST: copies SRC's files into DEST, merging each folder into the one
# DEST already has under the same name in another case (the machine's C:\Windows into Wine's
# C:\windows): two host folders that differ only in case would leave Wine to pick one.
# Files DEST has are kept.
e2e_merge_tree() {
  local src="$1" dest="$2" entry name lower existing other
  for entry in "$src"/* "$src"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name="$(basename "$entry")"
    lower="$(printf '%s' "$name" | tr 'A-Z' 'a-z')"
    existing="$dest/$name"
    for other in "$dest"/* "$dest"/.[!.]*; do
      [ -e "$other" ] || continue
      if [ "$(basename "$other" | tr 'A-Z' 'a-z')" = "$lower" ]; then
        existing="$other"
        break
      fi
    done
    if [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$existing" ]; then
      e2e_merge_tree "$entry" "$existing" || return 1
    elif [ ! -e "$existing" ]; then
      cp -a "$entry" "$existing" || return 1
    fi
  done
}

# e2e_plant MACHINE LOG: plants a machine into the prefix of the environment, whose wineserver
# must not run: drive C's files into drive_c, other drives as dosdevices links with their
# types, the registry (one export of our platform layer) and the environment imported with
# regedit, and the string values regedit's import would change (no terminator, 0 or 1 bytes:
# Wine's regedit terminates them or fails) and the RunOnce entries (Wine's boot runs and
# removes them) set as stored by hv_plant_values.exe, which leaves the wineserver running.
# False with a message in LOG when a step fails.
e2e_plant() {
  local machine="$1" log="$2"
  local ini="$machine/machine.ini"
  local work="$WINEPREFIX/hivora-plant"
  mkdir -p "$work"
  if [ -d "$machine/drives/C" ]; then e2e_merge_tree "$machine/drives/C" "$WINEPREFIX/drive_c" || return 1; fi
  # The drive settings of Wine and the environment, as a second import.
  local extra="$work/extra.reg"
  # Written as UTF-8 here, imported as UTF-16LE with BOM: regedit reads a file without BOM in
  # the ANSI code page, which would mangle names beyond ASCII.
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n'
    local letter type lower
    for dir in "$machine"/drives/*/; do
      [ -d "$dir" ] || continue
      letter="$(basename "$dir")"
      [ "$letter" = C ] || [ "$letter" = c ] && continue
      lower="$(printf '%s' "$letter" | tr 'A-Z' 'a-z')"
      mkdir -p "$work/drives"
      cp -a "$dir" "$work/drives/$lower"
      ln -sfn "$work/drives/$lower" "$WINEPREFIX/dosdevices/$lower:"
    done
    while IFS='=' read -r letter type; do
      [ -n "$letter" ] || continue
      lower="$(printf '%s' "$letter" | tr 'A-Z' 'a-z')"
      [ "$lower" = c ] && continue
      if [ ! -e "$WINEPREFIX/dosdevices/$lower:" ]; then
        mkdir -p "$work/drives/$lower"
        ln -sfn "$work/drives/$lower" "$WINEPREFIX/dosdevices/$lower:"
      fi
      case "$type" in
        cdrom) printf '"%s:"="cdrom"\r\n' "$lower" ;;
        removable) printf '"%s:"="floppy"\r\n' "$lower" ;;
        remote) printf '"%s:"="network"\r\n' "$lower" ;;
        ramdisk) printf '"%s:"="ramdisk"\r\n' "$lower" ;;
        *) printf '"%s:"="hd"\r\n' "$lower" ;;
      esac
    done < <(e2e_ini_section "$ini" drives)
    # The machine's environment: Wine builds every process's environment from these keys.
    # SystemRoot and windir are Wine's own, C:\windows: a machine's C:\Windows folder is merged
    # into it (e2e_merge_tree) and the comparison ignores the case of paths.
    printf '\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\\Environment]\r\n'
    local name value
    while IFS='=' read -r name value; do
      case "$(printf '%s' "$name" | tr 'A-Z' 'a-z')" in
        systemroot | windir | "") continue ;;
      esac
      printf '"%s"="%s"\r\n' "$(e2e_reg_escape "$name")" "$(e2e_reg_escape "$value")"
    done < <(e2e_ini_section "$ini" environment)
  } >"$extra.utf8"
  { printf '\xff\xfe' && iconv -f UTF-8 -t UTF-16LE "$extra.utf8"; } >"$extra" ||
    { echo "the environment is not UTF-8 text" >>"$log"; return 1; }
  if ! "$HV_E2E_TOOL" export "$machine" "$work/machine.reg" "$work/values.txt" >>"$log" 2>&1; then
    echo "exporting the machine's registry failed" >>"$log"
    return 1
  fi
  cp "$work/machine.reg" "$WINEPREFIX/drive_c/hivora-machine.reg"
  cp "$extra" "$WINEPREFIX/drive_c/hivora-extra.reg"
  e2e_import_reg 'C:\hivora-machine.reg' "$log" || { echo "regedit: importing the machine failed" >>"$log"; return 1; }
  e2e_import_reg 'C:\hivora-extra.reg' "$log" || { echo "regedit: importing drives and environment failed" >>"$log"; return 1; }
  rm -f "$WINEPREFIX/drive_c/hivora-machine.reg" "$WINEPREFIX/drive_c/hivora-extra.reg"
  # Drive types and the environment are read when the wineserver and its services start.
  hv_wine_stop
  # The values set as stored come last: starting the prefix again runs (and removes) RunOnce
  # entries, and the wineserver this starts stays up for the scan.
  if [ -s "$work/values.txt" ]; then
    cp "$work/values.txt" "$WINEPREFIX/drive_c/hivora-values.txt"
    e2e_wine "$HV_PLANT_TOOL" 'C:\hivora-values.txt' >>"$log" 2>&1 ||
      { echo "hv_plant_values: setting the values regedit cannot import failed" >>"$log"; return 1; }
    rm -f "$WINEPREFIX/drive_c/hivora-values.txt"
  fi
}

# e2e_unix_path DOS-PATH: where a C:\ path of the prefix of the environment lies on the host.
e2e_unix_path() { printf '%s/drive_c/%s' "$WINEPREFIX" "$(printf '%s' "${1:3}" | tr '\\' '/')"; }

# e2e_working_directory MACHINE: the host directory to start hivora.exe in, so that relative
# paths resolve as on the machine: its current_directory, by default the install folder, as
# for a program started from its own folder.
e2e_working_directory() {
  local dos
  dos="$(e2e_ini_value "$1/machine.ini" system current_directory "$HV_INSTALL_DOS")"
  case "$dos" in
    [Cc]:\\*) ;;
    *) dos="$HV_INSTALL_DOS" ;;
  esac
  local dir
  dir="$(e2e_unix_path "$dos")"
  mkdir -p "$dir"
  echo "$dir"
}
