#!/usr/bin/env bash
# The cluster benchmark runs once on a small gallery (a few seconds), so that it
# keeps working; the README has the figures of a full run. Uses the Python
# package of the README's build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
PYTHONPATH=build/python PYTHONDONTWRITEBYTECODE=1 timeout 300 /usr/bin/python3 \
  python/bench/cluster_bench.py --templates 20000 --shards 6 --workers 1,2 --repeat 1
