#!/usr/bin/env bash
# Builds and runs every test: the normal build, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, and short bounded fuzz runs.
# Ends with one line per phase (what it ran, how long it took), also when a
# phase failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

summary=()
result=""  # what the running phase reports for its summary line
work=$(mktemp -d)
trap 'print_summary; rm -rf "$work"' EXIT

print_summary() {
  [ ${#summary[@]} -eq 0 ] && return
  echo
  echo "== summary"
  printf '%s\n' "${summary[@]}"
}

# phase NAME COMMAND...: runs the command and notes its result and its time.
phase() {
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS
  local status=0
  result=""
  "$@" || status=$?
  local outcome=${result:-done}
  [ $status -ne 0 ] && outcome="FAILED (exit code $status)${result:+: $result}"
  summary+=("$(printf '%-20s %5ds  %s' "$name" $((SECONDS - start)) "$outcome")")
  return $status
}

# build DIR TARGET CMAKE_ARGS...: configures DIR and builds TARGET ("all"
# for everything). A new folder is made for Ninja when it is installed: make
# starts several CMake processes for every file and target, which cost about
# a tenth of the build. A folder made before keeps its generator.
build() {
  local dir=$1 target=$2
  shift 2
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null && cmake --build "$dir" -j"$jobs" --target "$target"
}

# ctest, keeping its summary line ("100% tests passed, ...") and the names
# of the tests that failed as the result.
run_tests() {
  local log="$work/ctest.log"
  local status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  result=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  local failed
  failed=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' "$log" | paste -sd, - | sed 's/,/, /g')
  [ -n "$failed" ] && result+="; failed: $failed"
  return $status
}

# The fuzz smoke run, keeping its last line ("fuzz targets run: N", and the
# failed targets with their inputs).
run_fuzz() {
  local log="$work/fuzz.log"
  local status=0
  scripts/fuzz-smoke.sh build-fuzz 2>&1 | tee "$log" || status=$?
  result=$(tail -n 1 "$log")
  return $status
}

# The test builds keep line tables only (-g1): a failure's stack trace, a
# sanitizer's report and a profile still name every file and line, and the
# full debug information cost about a fifth of the compile time and most of
# the link time. A build made by hand keeps the usual flags.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

phase "build" build build all -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_only[@]}"
phase "tests" run_tests --test-dir build --output-on-failure -j"$jobs" --timeout 300

phase "build (sanitizers)" build build-asan all -DCMAKE_BUILD_TYPE=Debug -DVOK_SANITIZE=ON -DVOK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
phase "tests (sanitizers)" run_tests --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600

if command -v clang++ >/dev/null 2>&1; then
  export CC=clang CXX=clang++
  phase "build (fuzz)" build build-fuzz fuzz_all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_FUZZ=ON \
    -DVOK_BUILD_TESTS=OFF -DVOK_BUILD_BENCH=OFF "${lines_only[@]}"
  phase "fuzz targets" run_fuzz
fi
