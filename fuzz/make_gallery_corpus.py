#!/usr/bin/env python3
"""Writes the seeds of fuzz_gallery.cc into fuzz/corpus/gallery/: gallery
files of its small configuration (empty; records with one and two templates,
own weights, a UTF-8 identifier), each with the flag byte 0 (as is) and 1
(repaired before opening).  Needs the orv package on PYTHONPATH (BUILD/python).

    PYTHONPATH=build/python python3 fuzz/make_gallery_corpus.py
"""

import pathlib
import tempfile

import numpy as np

import orv

CONFIG = dict(first_scale=0, scale_step=0.5, scales=8, orientations=16, width=44, height=44,
              margin_x=8, margin_y=8, step_x=9, step_y=9)


def galleries():
    rng = np.random.default_rng(7)
    empty = orv.Gallery(**CONFIG)
    yield "empty", empty
    g = orv.Gallery(**CONFIG)
    size = g.template_bytes
    g.add("alice", rng.integers(0, 256, size, np.uint8))
    g.add("bob", rng.integers(0, 256, (2, size), np.uint8))
    g.add("z\u00e9ro", rng.integers(0, 256, size, np.uint8), weights=np.arange(size // 4, dtype=np.int32))
    yield "three-records", g


def main():
    out = pathlib.Path(__file__).resolve().parent / "corpus" / "gallery"
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, g in galleries():
            path = pathlib.Path(tmp) / f"{name}.orvg"
            g.save(str(path))
            data = path.read_bytes()
            for flags in (0, 1):
                (out / f"{name}-{flags}").write_bytes(bytes([flags]) + data)


if __name__ == "__main__":
    main()
