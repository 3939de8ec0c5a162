#!/usr/bin/python3
"""Time of one misalignment-tolerant identification: a probe image's
variants extracted and searched against a gallery of random templates.

    PYTHONPATH=build/python python/bench/bench_robust.py [--records N] [--repeat R]

Prints, per variant set, the variants, the fastest of R runs of
orv.robust.search (extraction plus the search on all cores) and of the
search alone.
"""
import argparse
import sys
import time
from pathlib import Path

import numpy as np

import orv
from orv import robust

SETS = {
    "off": robust.VariantSet(),
    "turns 1": robust.VariantSet(turns=(-1, 0, 1)),
    "turns 1, moves 1": robust.VariantSet(turns=(-1, 0, 1), moves=(-1, 0, 1)),
    "turns 1, rotations -4,0,4, zooms 0.93,1,1.07":
        robust.VariantSet(turns=(-1, 0, 1), rotations=(-4.0, 0.0, 4.0), zooms=(0.93, 1.0, 1.07)),
    "rotations -8..8 by 4, zooms 0.92,1,1.08, shifts -6,0,6":
        robust.VariantSet(rotations=(-8.0, -4.0, 0.0, 4.0, 8.0), zooms=(0.92, 1.0, 1.08),
                          shifts=(-6.0, 0.0, 6.0)),
}


def fastest(repeat, body):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        body()
        best = min(best, time.perf_counter() - start)
    return best


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    ex = orv.Extractor()
    gallery = orv.Gallery(**ex.config)
    rng = np.random.default_rng(1)
    for start in range(0, args.records, 10_000):
        for i, t in enumerate(rng.integers(0, 256, (min(10_000, args.records - start), 1296),
                                           dtype=np.uint8)):
            gallery.add(f"r{start + i}", t)
    root = Path(__file__).resolve().parents[2]
    probe = orv.load_image(root / "examples" / "images" / "camera.pgm", fit="cover",
                           width=128, height=128)
    print(f"{args.records} records, {orv.available_cores()} cores")
    for name, variants in SETS.items():
        rows = robust.probe_variants([probe], variants, ex)[0]
        whole = fastest(args.repeat, lambda: robust.search(gallery, probe, ex, variants, k=10))
        search = fastest(args.repeat, lambda: gallery.search_variants(rows, k=10))
        print(f"{name:56s} {variants.count():3d} variants  {whole * 1e3:8.1f} ms  "
              f"(search {search * 1e3:7.1f} ms)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
