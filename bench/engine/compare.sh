#!/bin/bash
# Runs each engine benchmark with the engine's interpreter and with Lua 5.4
# (same algorithm, same printed result) and prints CPU time and peak memory
# ratios: the median of RUNS runs (default 7) of each. The two interpreters'
# runs alternate, so a change in the machine's speed during the measurement
# affects both alike.
#   compare.sh path/to/sq [RUNS]
set -u
sq=${1:?usage: compare.sh path/to/sq [RUNS]}
runs=${2:-7}
lua=${LUA:-lua5.4}
case "$sq" in /*) ;; */*) sq="$(cd "$(dirname "$sq")" && pwd)/$(basename "$sq")";; esac
cd "$(dirname "$0")" || exit 2

# Prints "user+system-seconds max-KB" of one run of the command: bash's timer
# gives milliseconds, GNU time the peak memory.
measure() {
  { TIMEFORMAT='%3U %3S'; time /usr/bin/time -f "%M" "$@" >/dev/null; } 2>&1 | tail -2 | tr '\n' ' ' |
    awk '{printf "%.3f %d\n", $2 + $3, $1}'
}
median() { sort -g | sed -n "$(( (runs + 1) / 2 ))p"; }

printf "%-11s %9s %9s %7s %10s %10s %7s\n" benchmark "sq s" "lua s" "time" "sq KB" "lua KB" "memory"
for b in fib loop loop_while methcall hash append concat matrix throw wakeup; do
  if [ "$("$sq" $b.nut)" != "$("$lua" $b.lua)" ]; then echo "$b: results differ"; continue; fi
  st=() sm=() lt=() lm=()
  for _ in $(seq "$runs"); do
    read -r t m < <(measure "$sq" $b.nut); st+=("$t"); sm+=("$m")
    read -r t m < <(measure "$lua" $b.lua); lt+=("$t"); lm+=("$m")
  done
  awk -v b=$b -v st="$(printf '%s\n' "${st[@]}" | median)" -v lt="$(printf '%s\n' "${lt[@]}" | median)" \
      -v sm="$(printf '%s\n' "${sm[@]}" | median)" -v lm="$(printf '%s\n' "${lm[@]}" | median)" \
    'BEGIN { printf "%-11s %9.3f %9.3f %6.2fx %10d %10d %6.2fx\n", b, st, lt, (lt > 0 ? st / lt : 0), sm, lm, sm / lm }'
done
