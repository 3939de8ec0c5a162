"""Search throughput of a sharded gallery on 1, 2 and 3 local Dask workers.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/cluster_bench.py

Writes a gallery of random templates split into shards (1.3 GB for the
default 10^6 templates) into a temporary folder, times the same search of a
batch of probes in this process on one thread and on a LocalCluster of each
worker count (one thread per worker), and prints one row per setting:
probe-template pairs scored per second, and the speed against the
single-process search on one thread.  Each figure is the best of --repeat
runs after a warm-up run that maps every shard on its worker.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

import numpy as np
from distributed import Client

from orv import cluster


def best_time(run, repeat):
    run()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--templates", type=int, default=1_000_000)
    p.add_argument("--shards", type=int, default=30)
    p.add_argument("--probes", type=int, default=16, help="probes searched together")
    p.add_argument("-k", type=int, default=10)
    p.add_argument("--workers", default="1,2,3", help="worker counts, comma-separated")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--folder", help="where to write the shards (default: a temporary folder)")
    a = p.parse_args()

    folder = a.folder or tempfile.mkdtemp(prefix="orv-cluster-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        rng = np.random.default_rng(2026)
        config = cluster.Config()
        paths, start = [], 0
        for s in range(a.shards):
            n = a.templates * (s + 1) // a.shards - start
            path = os.path.join(folder, f"shard-{s:06d}{cluster.SHARD_SUFFIX}")
            templates = rng.integers(0, 256, (n, 1296), dtype=np.uint8)
            ids = [f"t{start + i}" for i in range(n)]
            cluster.write_shard(path, config, ids, templates)
            paths.append(path)
            start += n
        probes = rng.integers(0, 256, (a.probes, 1296), dtype=np.uint8)
        pairs = a.templates * a.probes

        rows = []
        reference = cluster.search_local(paths, probes, a.k, threads=1)
        single = best_time(lambda: cluster.search_local(paths, probes, a.k, threads=1), a.repeat)
        rows.append(("one process, 1 thread", single))
        everything = best_time(
            lambda: cluster.search_local(paths, probes, a.k, threads=None), a.repeat
        )
        rows.append((f"one process, {os.cpu_count()} threads", everything))
        for n in (int(w) for w in a.workers.split(",")):
            with cluster.local_cluster(workers=n, memory_limit=0) as lc, Client(lc) as client:
                client.wait_for_workers(n)
                assert cluster.search(client, paths, probes, a.k) == reference
                t = best_time(lambda: cluster.search(client, paths, probes, a.k), a.repeat)
                rows.append((f"{n} worker{'s' if n > 1 else ''} x 1 thread", t))

        print(f"{a.templates} templates in {a.shards} shards, {a.probes} probes, top {a.k}")
        print("| setting | search time | pairs/s | vs one process, 1 thread |")
        print("|---|---|---|---|")
        for name, t in rows:
            print(f"| {name} | {t * 1000:.0f} ms | {pairs / t / 1e6:.1f} M | {single / t:.2f}x |")
    finally:
        if not a.folder:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
