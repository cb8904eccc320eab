#!/usr/bin/env bash
# Builds every configuration with warnings as errors (-DZV_WERROR=ON): GCC and clang,
# Debug and Release, tests on and off, sanitizers on and off (benchmarks always on), each
# into build/matrix/<compiler>-<type>-<tests>-<san>. Prints one line per configuration
# and exits non-zero when one failed; its output is in that folder's build.log.
# Not run by CI (too long). Usage: scripts/build-matrix.sh [gcc|clang|all]   (JOBS=n)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

which="${1:-all}"
case "$which" in
  gcc) compilers=(gcc) ;;
  clang) compilers=(clang) ;;
  all) compilers=(gcc clang) ;;
  *) echo "usage: $0 [gcc|clang|all]" >&2; exit 2 ;;
esac
jobs="${JOBS:-$(nproc)}"
generator=()
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi

failed=0
for compiler in "${compilers[@]}"; do
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  for type in Debug Release; do
    for tests in ON OFF; do
      for san in ON OFF; do
        name="$compiler-${type,,}-$([ "$tests" = ON ] && echo tests || echo notests)"
        name+="-$([ "$san" = ON ] && echo san || echo nosan)"
        dir="build/matrix/$name"
        mkdir -p "$dir"
        log="$dir/build.log"
        if { cmake -S . -B "$dir" "${generator[@]}" \
               -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
               -DCMAKE_BUILD_TYPE="$type" -DZV_BUILD_TESTS="$tests" \
               -DZV_SANITIZE="$san" -DZV_BUILD_BENCH=ON -DZV_WERROR=ON &&
             cmake --build "$dir" --parallel "$jobs"; } >"$log" 2>&1; then
          printf 'ok      %s\n' "$name"
        else
          printf 'FAILED  %s  (see %s)\n' "$name" "$log"
          failed=1
        fi
      done
    done
  done
done
exit "$failed"
