#!/usr/bin/env bash
# Runs a whole-server benchmark from two (or more) build folders in turn, so
# that a before/after comparison sees the same machine load on both sides.
#
#   bench/compare.sh [-r ROUNDS] load|abuse|all BUILD_DIR...
#
# Each round runs every case (load), every phase (abuse) or both (all) once
# per build folder, the builds alternating case by case. Every run's whole
# output goes to a log folder; at the end the "summary |" lines of all runs
# are printed grouped by case, each with the build it came from.
#
#   load   bench_server_load on the cases in $CASES (default: demo 1000,
#          spread 1000, demo 2500, spread 2500, instances 5000), each for
#          $SECONDS_PER_CASE seconds (default 20)
#   abuse  bench_abuse, one phase at a time: those in $PHASES (default all)
#   all    the load cases, then the abuse phases
#
# The build folders must hold built benchmarks (cmake --build DIR --target
# bench_server_load bench_abuse). Extra options for the benchmark (such as
# --server-cores 2,3) go in $BENCH_ARGS.
set -euo pipefail

rounds=2
while getopts "r:" option; do
  case $option in
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case ${1:-} in
  load) programs=(bench_server_load) ;;
  abuse) programs=(bench_abuse) ;;
  all) programs=(bench_server_load bench_abuse) ;;
  *) programs=() ;;
esac
if [ $# -lt 2 ] || [ ${#programs[@]} -eq 0 ]; then
  sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 2
fi
kind=$1
shift
builds=("$@")
for build in "${builds[@]}"; do
  for program in "${programs[@]}"; do
    if [ ! -x "$build/bench/$program" ]; then
      echo "no $build/bench/$program: build it first" >&2
      exit 1
    fi
  done
done

# A load case is CASE:PLAYERS, an abuse phase a bare name.
cases=()
if [ "$kind" != abuse ]; then
  IFS=' ' read -r -a cases <<<"${CASES:-demo:1000 spread:1000 demo:2500 spread:2500 instances:5000}"
fi
if [ "$kind" != load ]; then
  IFS=' ' read -r -a phases <<<"${PHASES:-passwords logins-200 logins-1000 non-readers move-flood}"
  cases+=("${phases[@]}")
fi
logs=$(mktemp -d /tmp/vok-compare-XXXXXX)
summary=$logs/summary.txt
echo "logs in $logs"

run() {  # build number, case
  local build=${builds[$1]} item=$2 log
  log=$logs/build$1-${item//:/-}-round$round.log
  if [[ $item == *:* ]]; then
    # shellcheck disable=SC2086
    "$build/bench/bench_server_load" "${item%%:*}" "${item##*:}" "${SECONDS_PER_CASE:-20}" ${BENCH_ARGS:-} >"$log" 2>&1 || true
  else
    # shellcheck disable=SC2086
    "$build/bench/bench_abuse" "$item" ${BENCH_ARGS:-} >"$log" 2>&1 || true
  fi
  local line
  line=$(grep '^summary |' "$log" || echo "summary | $item | FAILED, see $log")
  echo "$item | $build | round $round | ${line#summary | }" | tee -a "$summary"
}

for round in $(seq 1 "$rounds"); do
  for item in "${cases[@]}"; do
    for number in "${!builds[@]}"; do
      run "$number" "$item"
    done
  done
done

echo
echo "== all runs, by case"
for item in "${cases[@]}"; do
  grep -F "$item | " "$summary" || true
done
