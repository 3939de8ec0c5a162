"""Shared pieces of the cluster tests: a local Dask cluster, images, galleries."""

import contextlib
import os

import numpy as np

from orv import cluster


@contextlib.contextmanager
def local_cluster(workers=3):
    """A cluster of worker processes on loopback only, and a client of it."""
    from distributed import Client

    with cluster.local_cluster(workers, silence_logs=40, memory_limit=0) as lc, Client(lc) as client:
        client.wait_for_workers(workers)
        yield lc, client


def write_pgm(path, image):
    h, w = image.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(image, np.uint8).tobytes())


def texture(rng, size=128):
    """A random smooth pattern with noise: distinct templates, stable bytes."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    image = np.zeros((size, size))
    for _ in range(4):
        fx, fy = rng.uniform(-0.4, 0.4, 2)
        image += rng.uniform(0.5, 1.5) * np.sin(fx * x + fy * y + rng.uniform(0, 6.3))
    image += rng.normal(0, 0.3, image.shape)
    image -= image.min()
    return (255 * image / image.max()).astype(np.uint8)


def random_shards(folder, rng, sizes, nbytes=1296, duplicate_from=None):
    """Shards of random templates with consecutive enrolment indices.

    Copies of earlier templates, the very first among them, are planted
    across shards so that ties between shards occur.  Returns the shard paths and the union in order.
    """
    config = cluster.Config()
    paths, union = [], []
    index = 0
    for s, n in enumerate(sizes):
        t = rng.integers(0, 256, (n, nbytes), dtype=np.uint8)
        if union and n:
            pool = np.concatenate(union)
            rows = rng.choice(n, size=min(n, 5), replace=False)
            t[rows[0]] = pool[0]
            for row in rows[1:]:
                t[row] = pool[rng.integers(len(pool))]
        ids = [f"r{index + i}" for i in range(n)]
        path = os.path.join(folder, f"s{s}.orvg")
        cluster.write_shard(path, config, ids, t)
        paths.append(path)
        union.append(t)
        index += n
    return paths, np.concatenate(union)


def orv_match_all(lib, probes, gallery, weights, scale, offset):
    """OrvMatch of every probe with every gallery template, one call each."""
    from conftest import c_match

    return np.array([[c_match(lib, p, g, weights, scale, offset) for g in gallery] for p in probes])
