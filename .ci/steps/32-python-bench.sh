#!/usr/bin/env bash
# The Python benchmarks (extraction, misalignment-tolerant search, cluster
# search) run through once on small inputs (under half a minute in all), so
# that they keep working. Timings on a shared CI machine are not judged here;
# docs/python.md, docs/robust-matching.md and docs/cluster.md have the reference
# figures.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [ ! -d build/python/orv ]; then
  echo "the Python package is not built" >&2
  exit 1
fi
export PYTHONPATH=build/python PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 python/bench/bench_extract.py \
  --library build/src/liborv.so --images 60 --repetitions 1 --calls 20
/usr/bin/python3 python/bench/bench_robust.py --records 5000 --repeat 1
timeout 300 /usr/bin/python3 python/bench/cluster_bench.py \
  --templates 20000 --shards 6 --workers 1,2 --repeat 1
