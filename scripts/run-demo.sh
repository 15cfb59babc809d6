#!/usr/bin/env bash
# Installs the packages the build needs when they are missing, builds the
# server and starts it on the demo game. Everything the server keeps is in
# run/: its settings (vok_server.ini, made on the first run), its logs, and
# the demo game folder run/demo with the demo's players (player.db), which a
# build never replaces and a clean build (deleting build-demo/) never touches.
# Extra arguments go to the server, e.g.
#   scripts/run-demo.sh -port 60000 -fps 20
# and, as the server writes the settings in force back into run/vok_server.ini,
# stay for the next runs; delete that file to start again from the defaults.
# scripts/run-demo.sh -h shows the server's options. Stop the server with
# Ctrl-C. The demo's command-line client is built beside it
# (build-demo/tests/support/client/vok_client).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-demo
server="$root/$build/src/server/vok_server"
game=run/demo
old_game="$build/games/demo"  # where earlier versions of this script built the demo

# Help needs no build when the server is there.
for arg in "$@"; do
  case "$arg" in
    -\?|-[hH]|-[hH][eE][lL][pP])
      if [ -x "$server" ]; then exec "$server" -h; fi ;;
  esac
done

# A build rewrites the game folder's files: never under a running server.
lock="$game/vok_server.lock"
if [ -f "$lock" ] && ! flock -n "$lock" true; then
  echo "A server already runs on the demo game ($root/$game, process id $(cat "$lock" 2>/dev/null || echo unknown))." >&2
  echo "Stop it first (Ctrl-C in its terminal); two servers on one game folder would both write its players." >&2
  exit 1
fi

scripts/install-packages.sh

# The players of a demo built by an earlier version of this script move to
# run/demo once, before a build or a clean build could remove them.
mkdir -p "$game"
if [ ! -e "$game/player.db" ] && [ -f "$old_game/player.db" ]; then
  for file in player.db player.db-wal server.ini; do
    if [ -f "$old_game/$file" ]; then cp -p "$old_game/$file" "$game/$file"; fi
  done
  echo "Moved the demo's players from $old_game to $game, where a clean build keeps them."
fi
if [ -f run/vok_server.ini ]; then
  awk -v old="game = $root/$old_game;" -v quoted="game = \"$root/$old_game\";" \
    '{ print ($0 == old || $0 == quoted) ? "game = demo;" : $0 }' run/vok_server.ini > run/vok_server.ini.new
  if cmp -s run/vok_server.ini run/vok_server.ini.new; then rm run/vok_server.ini.new; else mv run/vok_server.ini.new run/vok_server.ini; fi
fi

# Configured once (with Ninja, whose check of an unchanged tree is quick);
# later builds reconfigure by themselves when a CMake file changes. A build
# folder made with another generator is made anew: it holds no players.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  echo "Building $build anew with Ninja (once)."
  rm -rf "$build"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_BUILD_TESTS=OFF -DVOK_BUILD_BENCH=OFF \
    "-DVOK_DEMO_GAME_DIR=$root/$game" >/dev/null
fi
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target vok_server vok_demo_game vok_client

if [ ! -f run/vok_server.ini ]; then
  cat > run/vok_server.ini <<INI
[server]
game = demo;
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
exec "$server" "$@"
