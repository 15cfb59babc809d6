#!/bin/bash
# The sq interpreter's command line: version, exit statuses, script
# arguments, compile-only output and loading the compiled file back.
#   sq_tool_test.sh path/to/sq
set -u
sq=$1
case "$sq" in /*) ;; */*) sq="$(cd "$(dirname "$sq")" && pwd)/$(basename "$sq")";; esac
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 2
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fail=1; fi
}
check "version" "Squirrel 3.0.3 stable" "$("$sq" -v)"

printf 'print(vargv.len() + ":" + vargv[0] + vargv[1]); return 3;' > args.nut
out=$("$sq" args.nut x y); status=$?
check "arguments" "2:xy" "$out"
check "integer result is the exit status" 3 $status

printf 'local a = 1;\nlocal b = ;\n' > bad.nut
out=$("$sq" bad.nut 2>err.txt); status=$?
check "compile error status" 254 $status
check "compile error stdout" "Error [expression expected]" "$out"
check "compile error stderr" "bad.nut line = (2) column = (12) : error expression expected" "$(cat err.txt)"

printf 'print("a");\nthrow "boom";\n' > throws.nut
out=$("$sq" throws.nut 2>err.txt); status=$?
check "runtime error status" 0 $status
check "runtime error stdout" "a" "$out"
check "runtime error report" "AN ERROR HAS OCCURED [boom]" "$(sed -n 2p err.txt)"

printf 'function f(n) { return n < 2 ? n : f(n - 1) + f(n - 2); }\nprint(f(10));\n' > fib.nut
"$sq" -c -o fib.cnut fib.nut
check "compiled file tag" "fafa" "$(head -c 2 fib.cnut | od -An -tx1 | tr -d ' \n')"
check "compiled file runs" "55" "$("$sq" fib.cnut)"

printf '\xfa\xfaXXXX' > other.cnut
out=$("$sq" other.cnut 2>/dev/null); status=$?
check "foreign compiled file refused" 254 $status
check "foreign compiled file message" "Error [unsupported compiled script format]" "$out"
exit $fail
