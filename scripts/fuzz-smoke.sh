#!/usr/bin/env bash
# Runs every fuzz target of a VOK_FUZZ build for a short, bounded time.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-10}
shopt -s nullglob
count=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10)
  echo "-- $name (${seconds}s)"
  if [ -d "$corpus" ]; then
    work=$(mktemp -d)
    cp -r "$corpus"/. "$work"/
    "$target" "${args[@]}" "$work" 2>&1 | tail -n 3
    rm -rf "$work"
  else
    "$target" "${args[@]}" 2>&1 | tail -n 3
  fi
  count=$((count + 1))
done
echo "fuzz targets run: $count"
