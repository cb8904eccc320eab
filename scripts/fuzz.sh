#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build/fuzz and runs each for ZV_FUZZ_SECONDS seconds
# (default 30), as many at once as there are processors. Each starts from its seed corpus
# in the tree and writes the new inputs it finds into a scratch folder, never into the
# tree. Fails when a target crashes, leaks, hangs or runs out of memory, and names the
# input that did it (kept in the scratch folder; the scratch folder of a clean run is
# removed). Prints one line per target: its executions and the inputs it added.
#
# Usage: scripts/fuzz.sh [name...]     (only the named targets; default all)
# Environment: ZV_FUZZ_SECONDS (per target), ZV_FUZZ_JOBS (targets at once, default
# nproc), ZV_FUZZ_BUILD (build folder, default build/fuzz), ZV_FUZZ_KEEP=1 keeps the
# scratch folder of a clean run too (to merge new inputs into a corpus by hand),
# ZV_BUILD_ONLY=1 builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh fuzz

build="${ZV_FUZZ_BUILD:-build/fuzz}"
seconds="${ZV_FUZZ_SECONDS:-30}"
jobs="${ZV_FUZZ_JOBS:-$(nproc)}"

# Lean: the fuzz targets and what they link, nothing else. -O1 keeps the checks that a
# Debug build has (assertions) at a speed that lets libFuzzer go deep in its time.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DZV_FUZZ=ON -DZV_SANITIZE=OFF -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_WERROR=ON \
  >/dev/null
# With -DZV_WERROR=ON clang's thread-safety analysis (-Wthread-safety, and
# -Wthread-safety-beta for the declared lock order) fails it on a lock misuse in anything
# it compiles, as it fails the tests' build. The console core and its window code are
# named, so that their locks (the core's records, the window's bridge to the core's
# threads) stay checked here whatever fuzz targets link them.
cmake --build "$build" --target zv_fuzz_all zvconsolecore zvconsoleui --parallel "$jobs"
if [ "${ZV_BUILD_ONLY:-0}" = 1 ]; then
  exit 0
fi

manifest="$build/fuzz_targets.txt"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zv-fuzz.XXXXXX")"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# run_target name program corpus max_len: one libFuzzer run; its log, its new inputs and
# any reproducer go under $scratch/name.
run_target() {
  local name="$1" program="$2" corpus="$3" max_len="$4"
  local dir="$scratch/$name"
  mkdir -p "$dir/new" "$dir/artifacts"
  # The first corpus folder receives the new inputs; the tree's seeds are only read.
  # -timeout: one input that takes this long is a hang; -rss_limit_mb: a blow-up.
  # Targets that read files write them under TMPDIR: memory, where there is such a folder,
  # so that the fsync of every replaced file costs nothing.
  local tmp
  tmp="$(mktemp -d /dev/shm/zv-fuzz-tmp.XXXXXX 2>/dev/null || mktemp -d "$dir/tmp.XXXXXX")"
  local rc=0
  TMPDIR="$tmp" "$program" "$dir/new" "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
    >"$dir/log" 2>&1 || rc=$?
  rm -rf "$tmp"
  echo "$rc" >"$dir/rc"
}

names=()
running=0
while IFS=$'\t' read -r name program corpus max_len; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF "$name"; then
    continue
  fi
  names+=("$name")
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" "$program" "$corpus" "$max_len" &
  running=$((running + 1))
done <"$manifest"
wait || true

if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets to run" >&2
  exit 1
fi

failed=0
for name in "${names[@]}"; do
  dir="$scratch/$name"
  rc="$(cat "$dir/rc" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)"
  added="$(find "$dir/new" -type f | wc -l)"
  reproducer="$(find "$dir/artifacts" -type f | head -1)"
  if [ "$rc" = 0 ] && [ -z "$reproducer" ]; then
    printf 'ok      %-24s %10s executions, %4s new inputs\n' "$name" "${execs:-?}" "$added"
  else
    failed=1
    printf 'FAILED  %-24s %10s executions; reproducer: %s; log: %s\n' "$name" "${execs:-?}" \
      "${reproducer:-none}" "$dir/log"
    # The sanitizer's report, for a CI log that is all one has.
    grep -E -A 30 '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$dir/log" | head -60 || true
  fi
done

if [ "$failed" = 0 ] && [ "${ZV_FUZZ_KEEP:-0}" != 1 ]; then
  rm -rf "$scratch"
else
  echo "fuzz: scratch folder $scratch"
fi
exit "$failed"
