#!/usr/bin/env bash
# The benchmarks build and run through once, briefly, so that the binary and
# its ratio table keep working. Timings on a shared CI machine are not
# judged here; docs/performance.md has the reference figures.
set -euo pipefail
cmake -S . -B build-bench -G Ninja -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF \
  -DORV_BUILD_TOOLS=OFF -DORV_BUILD_EXAMPLES=OFF
cmake --build build-bench --target orv_bench
./build-bench/bench/orv_bench --benchmark_min_time=0.01
