"""Enrol the bundled sample images on a local Dask cluster and search them.

    PYTHONPATH=build/python /usr/bin/python3 examples/cluster_example.py

Three worker processes on this machine stand in for a real cluster: give
orv.cluster a Client of your own scheduler instead, and a gallery folder
that every worker can reach.
"""

import glob
import os
import sys
import tempfile

from distributed import Client

import orv
from orv import cluster


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    images = sorted(glob.glob(os.path.join(here, "images", "*.pgm")))
    config = cluster.Config()  # the reference configuration: 128 x 128 images
    with tempfile.TemporaryDirectory() as folder, cluster.local_cluster(workers=3) as lc:
        client = Client(lc)
        # Two images a shard, so that even six images spread over the workers.
        enrolment = cluster.enrol(client, images, folder, chunk_size=2, config=config)
        shards = len(enrolment.shards)
        print(f"enrolled {enrolment.records} of {enrolment.inputs} images into {shards} shards")
        for path, reason in enrolment.failures:
            print(f"  not enrolled: {path}: {reason}")

        # Scores at the default scale: the number of agreeing bits.
        print(f"scores: agreeing bits, 0 ... {8 * orv.Extractor().template_bytes}")
        # Probes: the same images again, extracted here on the client.
        _, probes, _ = cluster.extract_paths(images, config)
        results = cluster.search(client, enrolment, probes, k=3)
        for path, hits in zip(images, results):
            found = ", ".join(f"{os.path.basename(h.identifier)} {h.score}" for h in hits)
            print(f"{os.path.basename(path)}: {found}")
        client.close()
    return 0


if __name__ == "__main__":
    # Worker processes start by importing this file anew: keep the work under
    # this guard.
    sys.exit(main())
