#!/bin/bash
# Runs one conformance script the way the shared runner does: from this
# folder, with the bare file name, comparing stdout (and stderr where a
# NAME.expected_stderr exists) byte for byte. With "compiled" the script is
# first compiled to a .cnut file and that file is run instead: its output,
# stack traces included, must be the same.
#   run_one.sh INTERPRETER NAME [compiled]
set -u
interp=$1
name=$2
cd "$(dirname "$0")" || exit 2
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
script="$name.nut"
if [ "${3:-}" = compiled ]; then
  "$interp" -c -o "$tmp/$name.cnut" "$name.nut" || { echo "compiling failed"; exit 1; }
  script="$tmp/$name.cnut"
fi
timeout 60 "$interp" "$script" >"$tmp/out" 2>"$tmp/err" </dev/null
ok=0
if ! cmp -s "$tmp/out" "$name.expected"; then
  echo "stdout differs:"; diff "$tmp/out" "$name.expected" | head -40; ok=1
fi
if [ -f "$name.expected_stderr" ] && ! cmp -s "$tmp/err" "$name.expected_stderr"; then
  echo "stderr differs:"; diff "$tmp/err" "$name.expected_stderr" | head -40; ok=1
fi
exit $ok
