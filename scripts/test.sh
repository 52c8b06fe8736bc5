#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-test/) and runs every test; builds the
# test programs whose tests start threads with ThreadSanitizer (build-tsan/)
# and runs them, failing on any report; builds the fuzz targets with
# clang/libFuzzer (build-fuzz/) and runs each for a bounded number of inputs.
# Exits non-zero when any test fails. Prints each stage's time at the end.
#
# The tests spend much of their time waiting (on Xvfb, Ghostscript, outside
# tools, timers), so the ThreadSanitizer and fuzz builds run at a lower
# priority while the sanitized tests run, and the tests run more at once
# than there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -a STAGES=()
START=$SECONDS
stage_done() {  # stage_done NAME SECONDS STATUS
  local mark=""
  [ "$3" = 0 ] || mark="  FAILED"
  STAGES+=("$(printf '%-26s %6d s%s' "$1" "$2" "$mark")")
  echo "=== $1: $2 s${mark}"
}
stage() {  # stage NAME COMMAND...: runs COMMAND and records its time
  local name=$1 s=$SECONDS rc=0
  shift
  echo "=== $name"
  "$@" || rc=$?
  stage_done "$name" $((SECONDS - s)) "$rc"
  return "$rc"
}
summary() {
  echo
  echo "Stage times (wall clock, $jobs cores):"
  printf '  %s\n' "${STAGES[@]}"
  printf '  %-26s %6d s\n' "total" $((SECONDS - START))
}

stage "install packages" bash scripts/deps.sh

jobs="$(nproc)"
trap summary EXIT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

# Line tables are enough for the sanitizers' reports; the test programs
# themselves are compiled with -Og (the libraries keep -O1).
DEBUG_FLAGS="-O1 -g1"
configure_sanitized() {  # configure_sanitized DIR OPTIONS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$DEBUG_FLAGS" \
    -DQUILLET_TEST_CXX_FLAGS="-Og" "$@" >/dev/null
}
build_asan() {
  configure_sanitized build-test -DQUILLET_SANITIZE=ON
  cmake --build build-test -j"$jobs"
}
build_tsan() {
  configure_sanitized build-tsan -DQUILLET_TSAN=ON
  cmake --build build-tsan -j"$jobs" --target quillet_threaded_tests
}
build_fuzz() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs"
}
# CTest starts the tests that took longest last time first; a fresh build
# tree starts from the costs kept in the tree.
seed_costs() {  # seed_costs BUILD_DIR COST_FILE
  mkdir -p "$1/Testing/Temporary"
  if [ -f "$2" ] && [ ! -f "$1/Testing/Temporary/CTestCostData.txt" ]; then
    cp "$2" "$1/Testing/Temporary/CTestCostData.txt"
  fi
}

status=0
stage "build sanitized" build_asan

# The other two builds go on at a lower priority while the sanitized tests run.
mkdir -p build-logs
(
  s=$SECONDS
  rc=0
  nice -n 15 bash -c "$(declare -f configure_sanitized build_tsan); DEBUG_FLAGS='$DEBUG_FLAGS'; jobs=$jobs; build_tsan" \
    >build-logs/tsan.log 2>&1 || rc=$?
  echo "$((SECONDS - s)) $rc" >build-logs/tsan.done
  s=$SECONDS
  rc=0
  nice -n 15 bash -c "$(declare -f build_fuzz); jobs=$jobs; build_fuzz" >build-logs/fuzz.log 2>&1 || rc=$?
  echo "$((SECONDS - s)) $rc" >build-logs/fuzz.done
) &
builds=$!

seed_costs build-test tests/costs/sanitized.txt
stage "tests sanitized" ctest --test-dir build-test -j$((jobs * 2)) --output-on-failure --timeout 600 || status=1

wait "$builds" || true
for b in tsan fuzz; do
  read -r secs rc <"build-logs/$b.done" || { secs=0; rc=1; }
  stage_done "build $b (overlapped)" "$secs" "$rc"
  if [ "$rc" != 0 ]; then
    tail -n 60 "build-logs/$b.log"
    exit 1
  fi
done

seed_costs build-tsan tests/costs/tsan.txt
stage "tests ThreadSanitizer" ctest --test-dir build-tsan -j$((jobs * 2)) --output-on-failure --timeout 600 || status=1
stage "fuzz runs" ctest --test-dir build-fuzz -j"$jobs" -L fuzz --output-on-failure || status=1

exit $status
