#!/usr/bin/env bash
# Configures and builds CMake presets: scripts/build.sh [preset...] (default: asan windows release).
# HV_TARGETS="a b" builds only those targets.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$HV_ROOT"

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then presets=(asan windows release); fi
jobs="$(hv_jobs)"

for preset in "${presets[@]}"; do
  hv_log "configure $preset"
  cmake --preset "$preset" >/dev/null
  hv_log "build $preset (-j$jobs)"
  targets=()
  if [ -n "${HV_TARGETS:-}" ]; then
    for target in $HV_TARGETS; do targets+=(--target "$target"); done
  fi
  cmake --build "build/$preset" -j "$jobs" "${targets[@]}"
done
