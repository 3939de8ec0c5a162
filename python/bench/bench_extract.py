#!/usr/bin/env python3
"""Benchmark of the Python binding: extract_many scaling over threads, and the
per-call overhead of Extractor.extract against OrvExtract itself.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_extract.py \
        --library build/src/liborv.so

Images are the bundled samples, shifted and with noise added, so that every
one of them differs. Scaling figures are medians of interleaved repetitions;
beside them, the same work as OrvExtract calls through ctypes (which drops
the GIL) on a thread pool shows what the machine gives at that moment. The
per-call figures are the fastest of the repetitions, the least disturbed by
other work on the machine.
"""

import argparse
import ctypes
import os
import pathlib
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import orv

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(ROOT / "python" / "tests"))
from conftest import SAMPLE_NAMES, read_pgm  # noqa: E402


def images(count, seed=16):
    rng = np.random.default_rng(seed)
    base = [read_pgm(ROOT / "examples" / "images" / f"{n}.pgm") for n in SAMPLE_NAMES]
    out = np.empty((count, 128, 128), np.uint8)
    for i in range(count):
        shifted = np.roll(base[i % len(base)], tuple(rng.integers(-8, 9, 2)), axis=(0, 1))
        noisy = shifted.astype(np.int16) + rng.integers(-6, 7, shifted.shape)
        out[i] = np.clip(noisy, 0, 255)
    return out


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.environ.get("ORV_LIBRARY", "build/src/liborv.so"))
    parser.add_argument("--images", type=int, default=1000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--calls", type=int, default=300, help="calls per overhead sample")
    args = parser.parse_args()

    extractor = orv.Extractor()
    batch = images(args.images)
    cores = orv.available_cores()

    # The library itself through ctypes, whose own call costs about a
    # microsecond against about a millisecond of OrvExtract.
    lib = ctypes.CDLL(args.library)
    u8p = ctypes.POINTER(ctypes.c_uint8)
    lib.OrvInit.restype = ctypes.c_void_p
    lib.OrvInit.argtypes = [ctypes.c_int32, ctypes.c_float] + [ctypes.c_int32] * 8
    lib.OrvExtract.restype = ctypes.c_int32
    lib.OrvExtract.argtypes = [ctypes.c_void_p, u8p, u8p]
    lib.OrvFinal.argtypes = [ctypes.c_void_p]
    context = lib.OrvInit(0, 0.5, 8, 16, 128, 128, 8, 8, 13, 13)

    # extract_many over the whole batch: one thread against every core.
    extractor.extract_many(batch[:64])  # warm up: threads, pages, caches
    one, every = [], []
    for _ in range(args.repetitions):
        one.append(timed(lambda: extractor.extract_many(batch, threads=1)))
        every.append(timed(lambda: extractor.extract_many(batch)))
    t1, tn = statistics.median(one), statistics.median(every)
    speedup = t1 / tn
    print(f"extract_many, {args.images} images: 1 thread {t1:.3f} s, {cores} threads {tn:.3f} s,"
          f" speed-up {speedup:.2f}x = {speedup / cores:.2f} x cores (target >= 0.60)")

    # The same on a thread pool of plain OrvExtract calls, for comparison.
    outputs = np.empty((len(batch), 1296), np.uint8)
    sources = [batch[i].ctypes.data_as(u8p) for i in range(len(batch))]
    targets = [outputs[i].ctypes.data_as(u8p) for i in range(len(batch))]

    def pool_run(threads):
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda i: lib.OrvExtract(context, sources[i], targets[i]),
                          range(len(batch)), chunksize=8))

    pool_one, pool_every = [], []
    for _ in range(args.repetitions):
        pool_one.append(timed(lambda: pool_run(1)))
        pool_every.append(timed(lambda: pool_run(cores)))
    p1, pn = statistics.median(pool_one), statistics.median(pool_every)
    print(f"  for comparison, OrvExtract on a thread pool: 1 thread {p1:.3f} s, {cores} threads"
          f" {pn:.3f} s, speed-up {p1 / pn:.2f}x = {p1 / pn / cores:.2f} x cores")

    # One image at a time: Extractor.extract against OrvExtract.
    out = np.empty(1296, np.uint8)
    pixels = [batch[i].ctypes.data_as(u8p) for i in range(args.calls)]
    target = out.ctypes.data_as(u8p)
    assert lib.OrvExtract(context, pixels[0], target) == 1296
    assert (out == extractor.extract(batch[0])).all()

    def direct():
        for p in pixels:
            lib.OrvExtract(context, p, target)

    def binding():
        for i in range(args.calls):
            extractor.extract(batch[i])

    direct()  # warm up
    binding()
    c_times, py_times = [], []
    for _ in range(args.repetitions):
        c_times.append(timed(direct))
        py_times.append(timed(binding))
    lib.OrvFinal(context)
    tc = min(c_times) / args.calls
    tp = min(py_times) / args.calls
    print(f"extract per call: OrvExtract {tc * 1e6:.0f} us, Extractor.extract {tp * 1e6:.0f} us,"
          f" overhead {100 * (tp - tc) / tc:+.1f}% (target < 5%)")


if __name__ == "__main__":
    main()
