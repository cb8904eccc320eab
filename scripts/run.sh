#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=ON
cmake --build "$build" --parallel

echo
echo "Built into $build/bin:"
ls -1 "$build/bin"
echo
echo "The agent is not built yet; the shared library and its benchmarks are."
echo "Run the protocol benchmark with: $build/bin/zv_bench"
