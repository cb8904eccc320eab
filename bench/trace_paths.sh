#!/usr/bin/env bash
# Traces three paths of the console, offscreen, against a real agent, and counts where
# each goes (bench/trace/trace_paths_driver.cpp drives them):
#   start    the frame's Start of a stopped game server until the tree shows its answer;
#   refresh  F5 with the host selected until the window handled the refresh;
#   page     the host sheet's System page chosen until it shows the computer's name.
#
# How it counts (the same before and after any change, by machine, no judgement):
#   - The console's core (console/*), its window code (console/app/*), shared/ and
#     widgets/ are built with -finstrument-functions; functions defined in system, Qt and
#     standard headers (/usr/), in moc's generated files and in the other folders' headers
#     get no hooks and are not seen.
#   - While a path is recorded (from the command to its end), every entry into a hooked
#     function is noted with the function's address, the nearest hooked function on the
#     same thread's stack that it was called from (its caller), the thread and the depth.
#     Addresses are resolved with addr2line to a function (demangled) and the source file
#     of its definition; only functions of files under console/, shared/ and widgets/
#     count.
#   - A "stay" is a distinct function entered on the path (by its demangled name and its
#     file: a lambda counts as its own function, an inline one-line accessor counts too,
#     two file-local functions of one name in two files count twice), split by the kind
#     of its file as below.
#   - "files" are the distinct source files of the stays (a header and its .cpp are two
#     files), split into core (console/ but console/app/), window (console/app/), shared
#     and widgets.
#   - "returns" are the distinct (caller function, callee function) pairs whose callee is
#     defined in another file than its caller: a call into another file and back; split
#     by the kinds of the two files (window->core: window code calling into the core).
#   - "threads" are the distinct threads that entered a counted function on the path, each
#     named by its outermost counted function (the window thread by that name).
#
#   bench/trace_paths.sh [summary-file]
#
# Builds into build/trace (Debug, no sanitizers, ZV_TRACE_PATHS=ON) with at most 3 jobs
# (ZV_TRACE_JOBS), runs the driver, prints the counts (also into summary-file when given)
# and leaves the lists of stays and returns in build/trace/paths-detail.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/trace"
summary="${1:-$build/paths-summary.txt}"
detail="$build/paths-detail.txt"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=OFF \
  -DZV_BUILD_TESTS=ON -DZV_BUILD_BENCH=ON -DZV_TRACE_PATHS=ON >/dev/null
ninja -C "$build" -j"${ZV_TRACE_JOBS:-3}" zv_trace_paths

mkdir -p "$(dirname "$summary")"
{
  echo "# bench/trace_paths.sh on $(git -C "$root" rev-parse --short HEAD) ($(date -u +%Y-%m-%dT%H:%MZ))"
  echo
} >"$summary.head"
QT_QPA_PLATFORM=offscreen ZV_TRACE_SUMMARY="$summary.body" ZV_TRACE_DETAIL="$detail" \
  "$build/bin/zv_trace_paths" --gtest_brief=1
cat "$summary.head" "$summary.body" >"$summary"
rm -f "$summary.head" "$summary.body"
cat "$summary"
echo "lists of stays and returns: $detail"
