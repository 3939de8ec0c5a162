#!/usr/bin/env bash
# The misalignment-tolerant search benchmark runs through once on a small
# gallery (under ten seconds on 2 cores), so that it keeps working. Timings
# are not judged here; docs/robust-matching.md has the reference figures.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [ ! -d build/python/orv ]; then
  echo "the Python package is not built" >&2
  exit 1
fi
PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_robust.py --records 5000 --repeat 1
