#!/usr/bin/env bash
# Installs what is needed, builds everything with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, the fuzz targets with libFuzzer in the same
# build (build-test/), and runs every test; runs each fuzz target for a
# bounded number of inputs; builds the test programs whose tests start
# threads with ThreadSanitizer (build-tsan/) and runs them, failing on any
# report. Exits non-zero when any test fails. Prints each stage's time at
# the end.
#
# The tests spend much of their time waiting (on Xvfb, Ghostscript, outside
# tools, timers), so the ThreadSanitizer build runs at a lower priority
# while the sanitized tests run, and the tests run more at once than there
# are cores.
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

stage "install packages" bash scripts/deps.sh --tests

jobs="$(nproc)"
trap summary EXIT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

# Line tables are enough for the sanitizers' reports; the test programs
# themselves are compiled with -O0 (the libraries keep -O1).
DEBUG_FLAGS="-O1 -g1"
configure_sanitized() {  # configure_sanitized DIR OPTIONS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$DEBUG_FLAGS" \
    -DQUILLET_TEST_CXX_FLAGS="-O0" "$@" >/dev/null
}
build_asan() {
  # A tree configured with another compiler (gcc, before the fuzz targets
  # joined this build) is configured afresh.
  if [ -f build-test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build-test/CMakeCache.txt; then
    rm -rf build-test
  fi
  configure_sanitized build-test -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DQUILLET_SANITIZE=ON -DQUILLET_FUZZ=ON
  cmake --build build-test -j"$jobs"
}
build_tsan() {
  configure_sanitized build-tsan -DQUILLET_TSAN=ON
  cmake --build build-tsan -j"$jobs" --target quillet_threaded_tests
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

# The ThreadSanitizer build goes on at a lower priority while the sanitized
# tests and the fuzz runs go, in a session of its own so that it can be
# stopped whole.
mkdir -p build-logs
rm -f build-logs/tsan.done build-logs/tsan.pgid
(
  s=$SECONDS
  rc=0
  setsid -w nice -n 15 bash -c "echo \$\$ >build-logs/tsan.pgid; $(declare -f configure_sanitized build_tsan); DEBUG_FLAGS='$DEBUG_FLAGS'; jobs=$jobs; build_tsan" \
    >build-logs/tsan.log 2>&1 || rc=$?
  echo "$((SECONDS - s)) $rc" >build-logs/tsan.done
) 2>/dev/null &
builds=$!

seed_costs build-test tests/costs/sanitized.txt
stage "tests sanitized" ctest --test-dir build-test -j$((jobs * 2)) -LE fuzz --output-on-failure --timeout 600 || status=1
stage "fuzz runs" ctest --test-dir build-test -j"$jobs" -L fuzz --output-on-failure || status=1

# What the low-priority build has not done by now is built at the command's
# own priority: left niced, it would get almost no processor time on a
# machine where anything else runs at normal priority (another build), and
# an unprivileged process cannot raise its priority again. Stopping it loses
# only the files it was compiling; ninja goes on from what is built.
overlapped=$SECONDS
if [ ! -f build-logs/tsan.done ] && read -r pgid <build-logs/tsan.pgid 2>/dev/null; then
  kill -TERM -- "-$pgid" 2>/dev/null || true
fi
wait "$builds" || true
read -r secs rc <build-logs/tsan.done || { secs=$((SECONDS - overlapped)); rc=1; }
stage_done "build tsan (overlapped)" "$secs" 0
build_tsan_rest() { build_tsan >>build-logs/tsan.log 2>&1; }
stage "build tsan (the rest)" build_tsan_rest || {
  tail -n 60 build-logs/tsan.log
  exit 1
}

seed_costs build-tsan tests/costs/tsan.txt
stage "tests ThreadSanitizer" ctest --test-dir build-tsan -j$((jobs * 2)) --output-on-failure --timeout 600 || status=1

exit $status
