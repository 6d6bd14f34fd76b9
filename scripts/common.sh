# Shared settings of the scripts (sourced).
HV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Parallel jobs: the machine's cores, at most 6 (HV_JOBS overrides).
hv_jobs() {
  if [ -n "${HV_JOBS:-}" ]; then
    echo "$HV_JOBS"
    return
  fi
  local cores
  cores="$(nproc 2>/dev/null || echo 2)"
  if [ "$cores" -gt 6 ]; then cores=6; fi
  echo "$cores"
}

hv_log() { echo "==> $*"; }
