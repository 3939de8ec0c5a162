"""A worker process killed during a search or an enrolment changes nothing."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import orv
from orv import cluster
from cluster_support import local_cluster, random_shards, texture, write_pgm


@pytest.fixture
def dask():
    with local_cluster(3) as (lc, client):
        yield lc, client


def finished_tasks(client, prefix):
    return client.run_on_scheduler(
        lambda dask_scheduler: sum(
            1 for k, ts in dask_scheduler.tasks.items() if str(k).startswith(prefix) and ts.state == "memory"
        )
    )


def kill_midway(client, run, prefix):
    """Start run() in a thread and SIGKILL a worker once it computes part of it.

    Returns run()'s result and whether the worker died before run() ended.
    """
    pids = client.run(os.getpid)
    victim = sorted(pids)[0]
    result = {}
    thread = threading.Thread(target=lambda: result.update(value=run()))
    thread.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and thread.is_alive():
        if client.processing(workers=[victim]).get(victim) and finished_tasks(client, prefix) > 0:
            break
        time.sleep(0.005)
    os.kill(pids[victim], signal.SIGKILL)
    midway = thread.is_alive()
    thread.join(300)
    assert not thread.is_alive()
    client.wait_for_workers(3, timeout=60)
    assert pids[victim] not in client.run(os.getpid).values()
    return result["value"], midway


def test_worker_killed_mid_search_gives_exact_result(dask, tmp_path):
    _, client = dask
    rng = np.random.default_rng(99)
    paths, union = random_shards(str(tmp_path), rng, [4000] * 24)
    probes = np.concatenate([union[rng.choice(len(union), 200)], rng.integers(0, 256, (56, 1296), dtype=np.uint8)])
    expected = cluster.search_local(paths, probes, k=20)
    cluster.search(client, paths, probes[:1], k=1)

    got, midway = kill_midway(client, lambda: cluster.search(client, paths, probes, k=20), "orv-search-")
    assert midway, "the search ended before the worker died"
    assert got == expected


def test_worker_killed_mid_enrolment_loses_and_duplicates_nothing(dask, tmp_path):
    _, client = dask
    rng = np.random.default_rng(5)
    unique = []
    for i in range(60):
        write_pgm(tmp_path / f"i{i}.pgm", texture(rng))
        unique.append(str(tmp_path / f"i{i}.pgm"))
    unique.append(str(tmp_path / "missing.pgm"))
    paths = unique * 50
    identifiers = [str(i) for i in range(len(paths))]
    positions, templates, _ = cluster.extract_paths(unique)
    assert list(positions) == list(range(60))

    folder = str(tmp_path / "gallery")
    enrolment, midway = kill_midway(
        client,
        lambda: cluster.enrol(client, paths, folder, chunk_size=25, identifiers=identifiers),
        "orv-enrol-",
    )
    assert midway, "the enrolment ended before the worker died"
    good = [i for i, p in enumerate(paths) if not p.endswith("missing.pgm")]
    assert enrolment.records == len(good) and len(enrolment.failures) == 50
    ids = [i for path in enrolment.shard_paths() for i in orv.Gallery.open(path).ids()]
    assert [int(i) for i in ids] == good
    # Counting equal bits, each image's template is in the 50 records of its
    # copies, unchanged, and in no other record.
    hits = cluster.search(client, enrolment, templates, k=None, score_scale=324 * 1296)
    for image, found in enumerate(hits):
        exact = [int(h.identifier) for h in found if h.score == 10368]
        assert exact == [r for r in good if r % 61 == image]
    # No half-written file is left beside the shards.
    assert sorted(os.listdir(folder)) == sorted([cluster.MANIFEST_NAME] + [s["file"] for s in enrolment.shards])
