#!/usr/bin/env bash
# Runs every fuzz target of a VOK_FUZZ build for a short, bounded time.
# A target that fails does not stop the others. Its input is kept in
# BUILD/fuzz-failures/ and its base64 printed, so a failure seen only in a
# CI log can be replayed: echo BASE64 | base64 -d > input; fuzz_NAME input
# The last line is the outcome: "fuzz targets run: N", followed on a failure
# by each failed target with its input's base64.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-10}
# Targets run side by side, one per core: each still runs its whole time.
jobs=${JOBS:-$(nproc)}
failures_dir="$build/fuzz-failures"
shopt -s nullglob
count=0
failed=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$failures_dir"

# run_target TARGET: one bounded run; its output goes to $work/NAME.log and its
# exit code to $work/NAME.status.
run_target() {
  local target=$1
  local name
  name=$(basename "$target")
  local corpus="fuzz/corpus/${name#fuzz_}"
  local artifacts="$work/$name-artifacts"
  mkdir -p "$artifacts"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$artifacts/")
  local inputs=()
  if [ -d "$corpus" ]; then
    inputs=("$work/$name-corpus")
    mkdir -p "${inputs[0]}"
    cp -r "$corpus"/. "${inputs[0]}"/
  fi
  local status=0
  "$target" "${args[@]}" "${inputs[@]}" >"$work/$name.log" 2>&1 || status=$?
  echo $status >"$work/$name.status"
}

targets=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
running=0
for target in "${targets[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "-- $(basename "$target") (${seconds}s)"
  run_target "$target" &
  running=$((running + 1))
done
wait

# The outcomes in the targets' order, whichever ended first.
for target in "${targets[@]}"; do
  name=$(basename "$target")
  log="$work/$name.log"
  status=$(cat "$work/$name.status" 2>/dev/null || echo 1)
  count=$((count + 1))
  echo "-- $name"
  if [ "$status" -eq 0 ]; then
    tail -n 3 "$log"
    continue
  fi
  # The sanitizer's or libFuzzer's report, whole: it says what went wrong where.
  cat "$log"
  inputs_found=("$work/$name-artifacts"/*)
  if [ ${#inputs_found[@]} -eq 0 ]; then
    failed+=("$name (exit code $status, no input kept)")
    continue
  fi
  mkdir -p "$failures_dir"
  kept="$failures_dir/$name-$(basename "${inputs_found[0]}")"
  cp "${inputs_found[0]}" "$kept"
  failed+=("$name (input $kept, base64: $(base64 -w0 "$kept"))")
done

if [ ${#failed[@]} -eq 0 ]; then
  echo "fuzz targets run: $count"
  exit 0
fi
joined=$(printf '; %s' "${failed[@]}")
echo "fuzz targets run: $count, failed: ${joined#; }"
exit 1
