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
failures_dir="$build/fuzz-failures"
shopt -s nullglob
count=0
failed=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$failures_dir"

for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  artifacts="$work/$name-artifacts"
  mkdir -p "$artifacts"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$artifacts/")
  echo "-- $name (${seconds}s)"
  inputs=()
  if [ -d "$corpus" ]; then
    inputs=("$work/$name-corpus")
    mkdir -p "${inputs[0]}"
    cp -r "$corpus"/. "${inputs[0]}"/
  fi
  log="$work/$name.log"
  status=0
  "$target" "${args[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  count=$((count + 1))
  if [ $status -eq 0 ]; then
    tail -n 3 "$log"
    continue
  fi
  # The sanitizer's or libFuzzer's report, whole: it says what went wrong where.
  cat "$log"
  inputs_found=("$artifacts"/*)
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
