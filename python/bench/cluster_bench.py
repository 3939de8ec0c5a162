"""The search path of a sharded gallery, in one process and on local Dask workers.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/cluster_bench.py

Writes a gallery of random templates split into shards (1.3 GB for the
default 10^6 templates in 30 shards) into a temporary folder and times the
same search in this process (on 1, 4 and every thread) and on a LocalCluster
of --workers worker processes of one thread each, on loopback.  Prints one
row per setting: the median search time of --repeat runs after a warm-up run
that reads every shard on its worker, and, for the cluster, the median of its
parts over the tasks of those runs:

- scheduling: from the client's submission to the task's start on its worker;
- scan: the task's own search of its shards (and their merge on the worker);
- transfer: from the task's end to its result in the client;
- merge: the client's merge of that result into the ranking so far.

The parts overlap across tasks (tasks run side by side), so they do not add
up to the search time; the search time is the figure to compare.  Every
cluster search is checked against the one in this process.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np
from distributed import Client

import orv
from orv import cluster


def median_time(run, repeat, warmed=None):
    run()
    if warmed:
        warmed()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def write_gallery(folder, templates, shards, rng):
    config = cluster.Config()
    paths, start = [], 0
    for s in range(shards):
        n = templates * (s + 1) // shards - start
        path = os.path.join(folder, f"shard-{s:06d}{cluster.SHARD_SUFFIX}")
        block = rng.integers(0, 256, (n, 1296), dtype=np.uint8)
        cluster.write_shard(path, config, [f"t{start + i}" for i in range(n)], block)
        paths.append(path)
        start += n
    return paths


def parts(timings):
    def ms(values):
        return f"{1000 * statistics.median(values):.1f}"

    return (
        ms([t["started"] - t["submitted"] for t in timings]),
        ms([t["ended"] - t["started"] for t in timings]),
        ms([t["arrived"] - t["ended"] for t in timings]),
        ms([t["merge"] for t in timings]),
    )


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--templates", type=int, default=1_000_000)
    p.add_argument("--shards", type=int, default=30)
    p.add_argument("--probes", default="16,1", help="probes searched together, comma-separated")
    p.add_argument("-k", type=int, default=10)
    p.add_argument("--workers", default="4", help="worker counts, comma-separated")
    p.add_argument("--repeat", type=int, default=7)
    p.add_argument("--folder", help="where to write the shards (default: a temporary folder)")
    a = p.parse_args()

    folder = a.folder or tempfile.mkdtemp(prefix="orv-cluster-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        rng = np.random.default_rng(2026)
        paths = write_gallery(folder, a.templates, a.shards, rng)
        counts = [int(c) for c in a.probes.split(",")]
        probe_sets = {n: rng.integers(0, 256, (n, 1296), dtype=np.uint8) for n in counts}
        workers = [int(w) for w in a.workers.split(",")]
        cores = orv.available_cores()
        rows = []
        reference = {n: cluster.search_local(paths, q, a.k, threads=1) for n, q in probe_sets.items()}
        for n, q in probe_sets.items():
            for threads in sorted({1, 4, cores}):
                t = median_time(lambda: cluster.search_local(paths, q, a.k, threads=threads), a.repeat)
                rows.append((n, f"one process, {threads} thread{'s' if threads > 1 else ''}", t, None))
        for count in workers:
            with cluster.local_cluster(workers=count, memory_limit=0) as lc, Client(lc) as client:
                client.wait_for_workers(count)
                for n, q in probe_sets.items():
                    assert cluster.search(client, paths, q, a.k) == reference[n]
                    timings = []
                    t = median_time(
                        lambda: cluster.search(client, paths, q, a.k, timings=timings),
                        a.repeat,
                        timings.clear,
                    )
                    rows.append((n, f"{count} worker{'s' if count > 1 else ''} x 1 thread", t, parts(timings)))

        print(
            f"{a.templates} templates in {a.shards} shards, top {a.k}, {cores} cores in the "
            f"affinity mask, median of {a.repeat}"
        )
        print("| probes | setting | search | scheduling | scan | transfer | merge |")
        print("|---|---|---|---|---|---|---|")
        for n, name, t, part in rows:
            cells = " | ".join(f"{x} ms" for x in part) if part else " | ".join([""] * 4)
            print(f"| {n} | {name} | {t * 1000:.1f} ms | {cells} |")
    finally:
        if not a.folder:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
