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

HOST="$HV_ROOT/build/release/bin/hivora"

# --search: the fixed disks are searched for the missing files, so the report offers the copies
# found as repairs.
hv_log "hivora scan --machine samples/demo --search $*" >&2
code=0
"$HOST" scan --machine "$MACHINE" --search "$@" || code=$?
# The host answers 0 when it found nothing and 1 when it found problems: both are a scan.
if [ "$code" -le 1 ]; then exit 0; fi
echo "demo: the scan failed (exit $code)" >&2
exit "$code"
