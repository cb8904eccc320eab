#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) and runs them all, then runs every fuzz target for a
# while (scripts/fuzz.sh) and the tests of the threaded parts under ThreadSanitizer
# (scripts/tsan.sh, GCC). Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang for the tests: it builds them in about 60% of GCC's time, and its thread-safety
# analysis checks every lock annotation. GCC builds the ThreadSanitizer tests
# (scripts/build-matrix.sh builds every configuration with both).
bash scripts/install-deps.sh fuzz

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=ON -DZV_WERROR=ON
cmake --build "$build" --parallel

# The fuzz and ThreadSanitizer builds begin beside the tests, at the lowest priority: the
# tests wait for agents and game servers about half of their time. They are stopped when
# the tests end, so that on a busy machine they do not go on starving behind everything
# else; fuzz.sh and tsan.sh below build what is left at the usual priority (ninja builds
# again what it had not finished). They run in a process group of their own, which the
# stop names, so that it reaches every compiler.
group_file="$build/later-builds.group"
rm -f "$group_file"
stop_later_builds() {
  [ -s "$group_file" ] || return 0
  local group
  group="$(cat "$group_file")"
  rm -f "$group_file"
  kill -TERM -- -"$group" 2>/dev/null || true
  while kill -0 -- -"$group" 2>/dev/null; do sleep 0.2; done
}
# Outside this script's process group, an interrupt or a CI timeout would not reach them:
# they are stopped however the script ends.
trap stop_later_builds EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
ZV_BUILD_ONLY=1 setsid nice -n 19 bash -c 'echo $$ >"$0" && bash scripts/fuzz.sh && bash scripts/tsan.sh' \
  "$group_file" >"$build/later-builds.log" 2>&1 &

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300 || status=$?
stop_later_builds
wait || true
[ "$status" = 0 ] || exit "$status"

# Every fuzz target for a bounded time (ZV_FUZZ_SECONDS each, default 30).
bash scripts/fuzz.sh

# The threaded parts under ThreadSanitizer.
bash scripts/tsan.sh
