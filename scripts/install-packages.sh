#!/usr/bin/env bash
# Installs the Debian 12 packages this project needs and the machine lacks;
# does nothing when all are there. Installing needs root (or sudo).
#   scripts/install-packages.sh           what building and running the server needs
#   scripts/install-packages.sh --tests   also what the tests, benchmarks and fuzz runs need
set -euo pipefail

server_packages=(build-essential cmake ninja-build pkg-config libsqlite3-dev libiniparser-dev zlib1g-dev libsodium-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)

case "${1:-}" in
  "") wanted=("${server_packages[@]}") ;;
  --tests) wanted=("${server_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# One query for all of them: a start with nothing to install stays quick.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  grep -qx "$p installed" <<< "$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Installing them needs root: run this command as root once." >&2
    exit 1
  fi
  as_root=(sudo)
fi
# The package tools' own lines go to a log that is shown only when they fail.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$SECONDS
echo "Installing ${#missing[@]} packages: ${missing[*]}"
if ! { "${as_root[@]}" apt-get update -qq &&
       "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
         "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Installing the packages failed (the package tools' output is above)." >&2
  exit 1
fi
echo "Installed ${#missing[@]} packages in $((SECONDS - start))s."
