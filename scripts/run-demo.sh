#!/usr/bin/env bash
# Installs the packages the build needs when they are missing, builds the
# server and starts it on the demo game. The server runs in run/, whose
# vok_server.ini (made on the first run) points at the built demo game; the
# logs are written there too. Extra arguments go to the server, e.g.
#   scripts/run-demo.sh -port 60000 -fps 20
# and, as the server writes the settings in force back into run/vok_server.ini,
# stay for the next runs; delete that file to start again from the defaults.
# Stop the server with Ctrl-C. The demo's command-line client is built beside
# it (build-demo/tests/support/client/vok_client).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-packages.sh

build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_BUILD_TESTS=OFF -DVOK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target vok_server vok_demo_game vok_client

mkdir -p run
if [ ! -f run/vok_server.ini ]; then
  cat > run/vok_server.ini <<INI
[server]
game = "$root/$build/games/demo";
port = 58888;
fps = 10;
log = vok.log;
chatlog = chat.log;
playerlog = player.log;

[patch]
server = 127.0.0.1;
path = ;
port = 80;
INI
fi
cd run
exec "$root/$build/src/server/vok_server" "$@"
