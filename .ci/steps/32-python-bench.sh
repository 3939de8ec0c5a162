#!/usr/bin/env bash
# The Python benchmark runs through once on a small batch (a few seconds),
# so that it keeps working. Timings on a shared CI machine are not judged
# here; docs/python.md and the README have the reference figures.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [ ! -d build/python/orv ]; then
  echo "the Python package is not built" >&2
  exit 1
fi
PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_extract.py \
  --library build/src/liborv.so --images 60 --repetitions 1 --calls 20
