#!/usr/bin/env bash
# The test command: installs what is needed, builds both targets and runs every test.
#   - Linux tests (ctest) in the AddressSanitizer + UndefinedBehaviorSanitizer build;
#   - the README's main command (scripts/demo.sh: the optimised build and the demo scan);
#   - the tests labelled "tsan" (tests of threads) again in the ThreadSanitizer build;
#   - the fuzzers of fuzz/, each for HV_FUZZ_SECONDS (20) seconds;
#   - the Windows test executables under Wine, in one private prefix made by this run;
#   - the import check of every Windows .dll and .exe;
#   - the layer check of the component's folders (scripts/check-layers.sh, and its self-test);
#   - the Wine end-to-end tests (registration, activation by ProgID, a planted scan) and the
#     differential test of our Linux layer against Wine (scripts/wine-e2e.sh, differential.sh).
# Ends with one line "N passed, N failed" over all test executables of both targets; exits
# non-zero when any of them or the import check failed, or when no test ran at all.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$HV_ROOT"

start=$(date +%s)
jobs="$(hv_jobs)"
RESULTS="$HV_ROOT/build/test-results"
rm -rf "$RESULTS"
mkdir -p "$RESULTS"
: >"$RESULTS/stage-times.log"
problems=()

bash scripts/install-deps.sh || { echo "test: installing the dependencies failed" >&2; exit 1; }

# Each stage's time, for keeping the whole command short.
stage_start=$(date +%s)
stage_done() {
  local now
  now=$(date +%s)
  echo "    ($1: $((now - stage_start))s)"
  echo "$1 $((now - stage_start))s" >>"$RESULTS/stage-times.log"
  stage_start=$now
}

# build PRESET [targets...]: false when configuring or building fails.
build() {
  local preset="$1"
  shift
  hv_log "build $preset"
  cmake --preset "$preset" >"$RESULTS/configure-$preset.log" 2>&1 || {
    tail -30 "$RESULTS/configure-$preset.log"
    return 1
  }
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "build/$preset" -j "$jobs" "${targets[@]}" 2>&1 | tee "$RESULTS/build-$preset.log" |
    grep -E "error|FAILED|warning:" | head -60
  return "${PIPESTATUS[0]}"
}

# run_ctest PRESET [ctest args...]: one result line per test executable into $RESULTS/PRESET.txt.
run_ctest() {
  local preset="$1"
  shift
  hv_log "ctest $preset $*"
  local out="$RESULTS/ctest-$preset.log"
  ctest --test-dir "build/$preset" --output-on-failure --no-tests=error --timeout 900 -j "$jobs" "$@" \
    --output-junit "$RESULTS/ctest-$preset.xml" >"$out" 2>&1
  local code=$?
  # "      Start  1: name" ... "1/3 Test #1: name ....   Passed    0.01 sec"
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*\** *\(Passed\|.*\)$/\1 \2/p' "$out" |
    while read -r name status _; do
      if [ "$status" = "Passed" ]; then echo "PASS $preset/$name"; else echo "FAIL $preset/$name: $status"; fi
    done >"$RESULTS/$preset.txt"
  grep -A60 -E "^(The following tests FAILED|[0-9]+% tests passed)" "$out" | head -40
  if [ $code -ne 0 ] && ! grep -q "^FAIL" "$RESULTS/$preset.txt"; then
    echo "FAIL $preset: ctest exited $code" >>"$RESULTS/$preset.txt"
    tail -20 "$out"
  fi
}

# ---- The folders depend one way; the check itself is seen failing on a planted include ----
hv_log "layer check"
{
  if bash scripts/check-layers.sh --self-test; then echo "PASS layers/self-test"; else echo "FAIL layers/self-test"; fi
  if bash scripts/check-layers.sh; then echo "PASS layers/includes"; else echo "FAIL layers/includes"; fi
} >"$RESULTS/layers.txt"
stage_done "layer check"

# ---- Linux, AddressSanitizer + UndefinedBehaviorSanitizer ----
if build asan; then
  stage_done "asan build"
  run_ctest asan
else
  echo "FAIL asan: build failed" >"$RESULTS/asan.txt"
fi
stage_done "asan tests"

# ---- The README's main command: the optimised build (benchmarks included) and the demo scan ----
hv_log "demo (scripts/demo.sh)"
if bash scripts/demo.sh --no-progress >"$RESULTS/demo.log" 2>&1; then
  echo "PASS demo" >"$RESULTS/demo.txt"
else
  echo "FAIL demo: see $RESULTS/demo.log" >"$RESULTS/demo.txt"
  tail -20 "$RESULTS/demo.log"
fi
stage_done "demo"

# ---- Linux, ThreadSanitizer: only the executables labelled tsan are built and run ----
if cmake --preset tsan >"$RESULTS/configure-tsan.log" 2>&1; then
  mapfile -t tsan_tests < <(ctest --test-dir build/tsan -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
  if [ ${#tsan_tests[@]} -gt 0 ]; then
    if build tsan "${tsan_tests[@]}"; then
      run_ctest tsan -L tsan
    else
      echo "FAIL tsan: build failed" >"$RESULTS/tsan.txt"
    fi
  else
    hv_log "tsan: no test carries the label tsan yet"
  fi
else
  echo "FAIL tsan: configure failed" >"$RESULTS/tsan.txt"
fi
stage_done "tsan build and tests"

# ---- Fuzzers (clang, libFuzzer), each for a fixed time ----
if cmake --preset fuzz >"$RESULTS/configure-fuzz.log" 2>&1; then
  mapfile -t fuzzers < <(grep -v '^$' build/fuzz/fuzzers.txt 2>/dev/null)
  if [ ${#fuzzers[@]} -gt 0 ] && build fuzz "${fuzzers[@]}"; then
    seconds="${HV_FUZZ_SECONDS:-20}"
    mkdir -p build/fuzz/artifacts
    for fuzzer in "${fuzzers[@]}"; do
      name="${fuzzer%_fuzzer}"
      corpus="build/fuzz/corpus/$name"
      mkdir -p "$corpus"
      if [ -d "fuzz/corpus/$name" ]; then cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null; fi
      hv_log "fuzz $name (${seconds}s)" >&2
      if timeout $((seconds + 120)) "build/fuzz/bin/$fuzzer" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -artifact_prefix=build/fuzz/artifacts/"$name"- "$corpus" \
        >"$RESULTS/fuzz-$name.log" 2>&1; then
        echo "PASS fuzz/$name"
      else
        echo "FAIL fuzz/$name: see $RESULTS/fuzz-$name.log"
        grep -E "ERROR|SUMMARY|Test unit written" "$RESULTS/fuzz-$name.log" | head -5 >&2
      fi
    done >"$RESULTS/fuzz.txt"
  elif [ ${#fuzzers[@]} -gt 0 ]; then
    echo "FAIL fuzz: build failed" >"$RESULTS/fuzz.txt"
  fi
else
  echo "FAIL fuzz: configure failed" >"$RESULTS/fuzz.txt"
fi
stage_done "fuzz build and runs"

# ---- Windows: build, imports, tests under Wine ----
if build windows; then
  stage_done "windows build"
  hv_log "import check"
  if bash scripts/check-imports.sh build/windows/bin; then
    :
  else
    problems+=("Windows files import non-system DLLs")
  fi
  hv_log "Windows tests under Wine"
  HV_RESULTS="$RESULTS/windows.txt" bash scripts/run-windows-tests.sh
  # The component as a registered in-process server, and our Linux layer against Wine on the
  # same machines; both need the asan build (its host and tests/e2e's tool).
  hv_log "Wine end-to-end tests"
  HV_RESULTS="$RESULTS/wine-e2e.txt" bash scripts/wine-e2e.sh
  hv_log "differential tests: Linux host against hivora.exe under Wine"
  HV_RESULTS="$RESULTS/differential.txt" bash scripts/differential.sh
else
  echo "FAIL windows: build failed" >"$RESULTS/windows.txt"
fi
stage_done "windows tests"

# ---- Summary over every test executable of both targets ----
cat "$RESULTS"/*.txt >"$RESULTS/all.txt"
passed=$(grep -c "^PASS" "$RESULTS/all.txt")
failed=$(grep -c "^FAIL" "$RESULTS/all.txt")
elapsed=$(($(date +%s) - start))
if [ "$failed" -gt 0 ] || [ ${#problems[@]} -gt 0 ]; then
  echo "Failed:"
  grep "^FAIL" "$RESULTS/all.txt" | sed 's/^FAIL /  /'
  for problem in "${problems[@]}"; do echo "  $problem"; done
fi
echo "test command took $((elapsed / 60))m$((elapsed % 60))s"
echo "$passed passed, $failed failed"
if [ "$failed" -gt 0 ] || [ ${#problems[@]} -gt 0 ]; then exit 1; fi
if [ "$passed" -eq 0 ]; then
  echo "test: no test ran" >&2
  exit 1
fi
exit 0
