#!/usr/bin/env bash
# Builds the tests of the threaded parts with ThreadSanitizer (ZV_SANITIZE=thread) into
# build/tsan and runs them: the agent (and the real zentavel it starts), the registry
# store, the query socket and the console core. A data race, a lock-order inversion or a
# misuse of a lock in any of their processes fails the run; every report is printed.
#
# Usage: scripts/tsan.sh        Environment: ZV_TSAN_BUILD (build folder, default
# build/tsan), ZV_TSAN_JOBS (default nproc), ZV_BUILD_ONLY=1 builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build="${ZV_TSAN_BUILD:-build/tsan}"
jobs="${ZV_TSAN_JOBS:-$(nproc)}"

# GCC (clang's shared ThreadSanitizer runtime crashes at start). -O1: every memory access
# is several times slower under ThreadSanitizer; optimisation wins back part of it without
# hiding races.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DZV_SANITIZE=thread -DZV_BUILD_BENCH=OFF -DZV_WERROR=ON \
  >/dev/null

# The test programs of those parts (not the console's GUI), and what they start.
mapfile -t programs < <(ninja -C "$build" -t targets all |
  sed -n -E 's/^((agent|registry|console)_[A-Za-z0-9_]*_test): phony$/\1/p' |
  grep -v '^console_app_' | sort -u)
programs+=(shared_udp_socket_test)
cmake --build "$build" --parallel "$jobs" --target "${programs[@]}"
if [ "${ZV_BUILD_ONLY:-0}" = 1 ]; then
  exit 0
fi

# Reports go to files, so that those of processes whose output a test does not keep (the
# agent it starts, a game server) are seen too.
reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# testing/tsan_suppressions.txt says which reports are not races of this code, and why.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$PWD/$reports/report"
TSAN_OPTIONS+=":suppressions=$PWD/testing/tsan_suppressions.txt"

# Each test carries its program's name as its label.
labels="^($(IFS='|'; echo "${programs[*]}"))\$"
status=0
ctest --test-dir "$build" -L "$labels" --output-on-failure --parallel "$jobs" --timeout 900 ||
  status=1

if compgen -G "$reports/report*" >/dev/null; then
  status=1
  for report in "$reports"/report*; do
    echo "=== $report"
    cat "$report"
  done
fi
exit "$status"
