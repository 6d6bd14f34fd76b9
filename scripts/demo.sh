#!/usr/bin/env bash
# The main command: installs what is needed, builds the optimised Linux build and scans the
# demo machine samples/demo with the command-line host. Extra arguments go to `hivora scan`
# (for example --json or --category 5).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$HV_ROOT"

MACHINE="$HV_ROOT/samples/demo"

bash scripts/install-deps.sh >&2
hv_log "build release" >&2
cmake --preset release >/dev/null
if ! cmake --build build/release -j "$(hv_jobs)" >build/release/demo-build.log 2>&1; then
  grep -E "error|FAILED" build/release/demo-build.log | head -40 >&2
  echo "demo: the build failed (log: build/release/demo-build.log)" >&2
  exit 1
fi

if [ ! -d "$MACHINE" ]; then
  echo "demo: the demo machine $MACHINE is missing" >&2
  exit 1
fi

# describe_machine: what the demo machine holds, when there is no scan to show.
describe_machine() {
  echo "The demo machine samples/demo:"
  echo
  echo "machine.ini:"
  sed -n 's/^[[:space:]]*\([^;#[:space:]].*\)$/  \1/p' "$MACHINE/machine.ini" 2>/dev/null || echo "  (none)"
  echo
  echo "registry:"
  shopt -s nullglob
  for reg in "$MACHINE"/registry/*.reg; do
    # .reg files are UTF-16LE (with BOM) or UTF-8/ANSI.
    if [ "$(head -c 2 "$reg" | od -An -tx1 | tr -d ' \n')" = "fffe" ]; then
      text="$(iconv -f UTF-16 -t UTF-8 "$reg")"
    else
      text="$(cat "$reg")"
    fi
    keys=$(grep -c '^\[HKEY' <<<"$text" || true)
    values=$(grep -cE '^("|@=)' <<<"$text" || true)
    echo "  $(basename "$reg"): $keys keys, $values values"
  done
  echo
  echo "drives:"
  for drive in "$MACHINE"/drives/*/; do
    letter="$(basename "$drive")"
    files=$(find "$drive" -type f | wc -l)
    dirs=$(find "$drive" -mindepth 1 -type d | wc -l)
    echo "  $letter: $files files in $dirs folders"
  done
}

HOST="$HV_ROOT/build/release/bin/hivora"
if [ ! -x "$HOST" ]; then
  echo "demo: the command-line host is not built yet" >&2
  describe_machine
  exit 1
fi

hv_log "hivora scan --machine samples/demo $*" >&2
code=0
"$HOST" scan --machine "$MACHINE" "$@" || code=$?
# The host answers 0 when it found nothing and 1 when it found problems: both are a scan.
if [ "$code" -le 1 ]; then exit 0; fi
echo "demo: the scan failed (exit $code)" >&2
describe_machine >&2
exit "$code"
