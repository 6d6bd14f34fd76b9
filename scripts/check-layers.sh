#!/usr/bin/env bash
# The component's folders depend one way: platform <- core <- problems <- scans <- engine.
# A file may include headers of its own layer and of the layers below it, never above. The
# public header (include/hivora), the platform layer and the client library sit below the
# component and include none of its folders; the host sees only include/hivora.
#   scripts/check-layers.sh [ROOT]     check the tree at ROOT (default: this checkout)
#   scripts/check-layers.sh --self-test  plant a wrong include in a copy and expect the check to fail
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The component's layers, lowest first; a folder's rank is its place in this list.
LAYERS=(core problems scans engine)

layer_rank() {
  local i
  for i in "${!LAYERS[@]}"; do
    if [ "${LAYERS[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

# The highest layer a folder may include: its own rank, or -1 (none of the component's
# folders) for the folders below or beside the component.
allowed_rank() {
  case "$1" in
    core | problems | scans | engine) layer_rank "$1" ;;
    platform | client | include | host) echo -1 ;;
    *) echo "" ;;  # tests, benchmarks, fuzzers and tools may include anything
  esac
}

check_tree() {
  local root="$1" bad=0 checked=0
  local file top limit line target rank
  while IFS= read -r file; do
    top="${file%%/*}"
    limit="$(allowed_rank "$top")"
    [ -z "$limit" ] && continue
    checked=$((checked + 1))
    # #include "layer/..." or #include <layer/...>
    while IFS= read -r line; do
      target="$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$line")"
      rank="$(layer_rank "${target%%/*}")"
      [ "$rank" -lt 0 ] && continue
      if [ "$rank" -gt "$limit" ]; then
        echo "layers: $file:${line%%:*} includes $target, a layer above $top" >&2
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z]+/' "$root/$file")
  done < <(cd "$root" && find core problems scans engine platform client include host \
             -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
  if [ "$checked" -eq 0 ]; then
    echo "layers: no source files under $root" >&2
    return 1
  fi
  if [ $bad -ne 0 ]; then return 1; fi
  echo "layers: $checked files include only their own layer and those below"
}

# A copy of the tree with one include against the direction must fail, and the copy without it
# must pass: the check is seen to catch what it is for.
self_test() {
  local work
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  (cd "$HV_ROOT" && tar cf - core problems scans engine platform client include host) | (cd "$work" && tar xf -)
  if ! check_tree "$work" >/dev/null; then
    echo "layers self-test: the unchanged tree fails" >&2
    return 1
  fi
  # Each plant: a file and an include above its layer.
  local plant file target
  for plant in "core/string_list.cpp problems/problem_list.h" "problems/problem_list.cpp engine/scan_root.h" \
               "scans/com/path_check.cpp engine/engine.h" "host/report.cpp core/object_base.h"; do
    file="${plant%% *}"
    target="${plant#* }"
    cp "$work/$file" "$work/$file.orig"
    printf '#include "%s"\n' "$target" >>"$work/$file"
    if check_tree "$work" >/dev/null 2>&1; then
      echo "layers self-test: $file including $target passed the check" >&2
      return 1
    fi
    mv "$work/$file.orig" "$work/$file"
  done
  echo "layers self-test: the check fails on a planted wrong include and passes without it"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check_tree "${1:-$HV_ROOT}"
fi
