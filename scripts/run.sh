#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs and runs the agent in
# application mode until it is stopped (Ctrl+C, SIGTERM, or "zentavel KILL").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=ON
cmake --build "$build" --parallel

bin="$PWD/$build/bin"
# The machine store and the agent's run folder: ZENTAVEL_ROOT when set, else a folder
# of this checkout, so a trial run needs no root and leaves the machine alone.
export ZENTAVEL_ROOT="${ZENTAVEL_ROOT:-$PWD/build/run-root}"
mkdir -p "$ZENTAVEL_ROOT"

# Register the query server and the console-control component in the machine store, as
# an installation would; the agent finds both through their registration.
"$bin/zvregsvr" /s "$bin/libgqprobe.so"
"$bin/zvregsvr" /s "$bin/libgamesrvcom.so"

cat <<EOT

Zentavel agent, program folder $bin
Machine store: $ZENTAVEL_ROOT
Consoles connect to TCP port 27777 of this host and log on as "admin".
Games are offered once their folders are set (see the README, "Games"), e.g.
  ZENTAVEL_ROOT=$ZENTAVEL_ROOT $bin/zvreg add "HKLM\\SOFTWARE\\Ulvena\\Zentavel\\GameFolders" /v quake3 /t REG_SZ /d /opt/quake3 /f

Set the admin password (from another shell):
  ZENTAVEL_ROOT=$ZENTAVEL_ROOT $bin/zvpasswd admin
Stop the agent: Ctrl+C here, or
  ZENTAVEL_ROOT=$ZENTAVEL_ROOT $bin/zentavel KILL

EOT
exec "$bin/zentavel"
