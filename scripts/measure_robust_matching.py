#!/usr/bin/python3
"""Measures every misalignment-tolerance, weighting and enrolment option of
orv on a labelled image set and draws their DET curves.

Usage: PYTHONPATH=build/python scripts/measure_robust_matching.py DATA OUT_DIR

DATA is what `orv evaluate` takes (the development data set of
scripts/make_dev_dataset.py). Writes OUT_DIR/single.{png,svg} (each
subject's untouched capture 00 enrolled, captures 01 to 11 as probes: the
misalignment target), OUT_DIR/pairs.{png,svg} (every pair of captures, one
template against one), OUT_DIR/records.{png,svg} (each subject's first
captures enrolled as one record, its other captures as probes) and
OUT_DIR/weights.txt (learned on DATA), and prints a Markdown
table of each option set: variants per probe, EER, FNMR at FMR 1e-2 and
1e-3, d', and the wall time of its evaluation.
"""
import os
import sys
import tempfile
import time
from pathlib import Path

from orv import evaluate as ev
from orv import plot
from orv import robust
from orv import weights as ww

V = robust.VariantSet
TURNS = dict(turns=(-1, 0, 1))
RESAMPLE = dict(rotations=(-4.0, 0.0, 4.0), zooms=(0.93, 1.0, 1.07))
# The resampled set that reaches the misalignment target: 5 rotations x 3
# zooms x 3 x 3 shifts, 135 variants.
ROTATIONS = (-8.0, -4.0, 0.0, 4.0, 8.0)
ZOOMS = (0.92, 1.0, 1.08)
SHIFTS = (-6.0, 0.0, 6.0)
CHOSEN = dict(rotations=ROTATIONS, zooms=ZOOMS, shifts=SHIFTS)

ONE = dict(enrol_captures=1, probes_from=1)
SINGLE = [
    ("off (today)", dict(ONE)),
    ("turns 1", dict(ONE, variants=V(**TURNS))),
    ("rotations -8..8 by 4", dict(ONE, variants=V(rotations=ROTATIONS))),
    ("shifts -6, 0, 6 px", dict(ONE, variants=V(shifts=SHIFTS))),
    ("rotations, zooms 0.92, 1, 1.08", dict(ONE, variants=V(rotations=ROTATIONS, zooms=ZOOMS))),
    ("rotations, shifts", dict(ONE, variants=V(rotations=ROTATIONS, shifts=SHIFTS))),
    ("rotations -6, 0, 6, zooms, shifts", dict(ONE, variants=V(rotations=(-6.0, 0.0, 6.0),
                                                                 zooms=ZOOMS, shifts=SHIFTS))),
    ("rotations, zooms, shifts (chosen)", dict(ONE, variants=V(**CHOSEN))),
]

PAIRS = [
    ("off (today)", {}),
    ("turns 1", dict(variants=V(**TURNS))),
    ("moves 1", dict(variants=V(moves=(-1, 0, 1)))),
    ("turns 1, moves 1", dict(variants=V(moves=(-1, 0, 1), **TURNS))),
    ("rotations -8..8 by 4", dict(variants=V(rotations=(-8.0, -4.0, 0.0, 4.0, 8.0)))),
    ("zooms 0.93, 1, 1.07", dict(variants=V(zooms=(0.93, 1.0, 1.07)))),
    ("shifts -4, 0, 4 px", dict(variants=V(shifts=(-4.0, 0.0, 4.0)))),
    ("turns 1, rotations -4, 0, 4, zooms", dict(variants=V(**TURNS, **RESAMPLE))),
    ("rotations, zooms, shifts (chosen)", dict(variants=V(**CHOSEN))),
]


def records(weights_file):
    return [
        ("1 capture (single template)", dict(enrol_captures=1, probes_from=3)),
        ("3 captures", dict(enrol_captures=3)),
        ("3 captures, learned weights", dict(enrol_captures=3, weights_file=weights_file)),
        ("3 captures, fused learned weights", dict(enrol_captures=3, fuse=True,
                                                   weights_file=weights_file)),
        ("1 capture, turns 1", dict(enrol_captures=1, probes_from=3, variants=V(**TURNS))),
        ("1 capture, turns 1, rotations, zooms",
         dict(enrol_captures=1, probes_from=3, variants=V(**TURNS, **RESAMPLE))),
        ("3 captures, fused learned weights, turns 1",
         dict(enrol_captures=3, fuse=True, weights_file=weights_file, variants=V(**TURNS))),
        ("3 captures, fused learned weights, turns 1, rotations, zooms",
         dict(enrol_captures=3, fuse=True, weights_file=weights_file,
              variants=V(**TURNS, **RESAMPLE))),
        ("3 captures, rotations, zooms, shifts (chosen)",
         dict(enrol_captures=3, variants=V(**CHOSEN))),
    ]


def measure(data, options, title, stem):
    print(f"\n{title}\n")
    print("| curve | options | variants | genuine / impostor | EER | FNMR @ FMR 1e-2 | FNMR @ FMR 1e-3 | d′ | time |")
    print("|---|---|---|---|---|---|---|---|---|")
    curves = {}
    for number, (label, kwargs) in enumerate(options):
        tag = chr(ord("A") + number)
        start = time.perf_counter()
        result, scores = ev.evaluate(data, **kwargs)
        seconds = time.perf_counter() - start
        m = result["metrics"]
        at = {row["fmr_target"]: row for row in m["fnmr_at_fmr"]}
        rate = lambda f: f"{at[f]['fnmr']:.3f}" if at[f]["supported"] else "n/a"
        c = result["counts"]
        count = result.get("tolerance", {}).get("variants", 1)
        print(f"| {tag} | {label} | {count} | {c['genuine_pairs']} / {c['impostor_pairs_scored']} | "
              f"{m['eer']['eer']:.4f} | {rate(1e-2)} | {rate(1e-3)} | {m['d_prime']:.2f} | "
              f"{seconds:.1f} s |", flush=True)
        curves[tag] = (scores["genuine"], scores["impostor"])  # the table names them
    plot.det_curves(curves, stem, title=title)


def held_out(data, out):
    """Weights learned on every other subject, records measured on the rest."""
    with tempfile.TemporaryDirectory() as lists:
        return _held_out(data, out, Path(lists))


def _held_out(data, out, lists):
    dataset = ev.load_dataset(data)
    subjects = sorted(set(dataset.subjects))
    print("\nWeights learned on one half of the subjects, measured on the other\n")
    print("| test half | options | genuine / impostor | EER | FNMR @ FMR 1e-2 |")
    print("|---|---|---|---|---|")
    for half in (0, 1):
        files = {}
        for part, keep in (("train", 1 - half), ("test", half)):
            files[part] = lists / f"half{half}-{part}.csv"
            with open(files[part], "w", encoding="utf-8") as csv_file:
                for path, subject in zip(dataset.paths, dataset.subjects):
                    if subjects.index(subject) % 2 == keep:
                        csv_file.write(f"{Path(path).resolve()},{subject}\n")
        weights_file = str((out / f"half{half}-weights.txt").resolve())
        # Weights learned with the chosen variants in place, used with them.
        tolerant_file = str((out / f"half{half}-tolerant-weights.txt").resolve())
        tolerance = [f"--{k}={','.join(str(v) for v in values)}" for k, values in CHOSEN.items()]
        # Learned from inside the list folder, so that the files' headers name
        # the training list and not a temporary folder of this machine.
        here = os.getcwd()
        os.chdir(lists)
        try:
            for target, extra in ((weights_file, []), (tolerant_file, tolerance)):
                if ww.main([files["train"].name, "-o", target, "--folds", "2", *extra]) != 0:
                    return 1
        finally:
            os.chdir(here)
        tolerant = [
            ("1 capture, chosen variants (capture 00 enrolled)", dict(ONE, variants=V(**CHOSEN))),
            ("1 capture, chosen variants, weights learned with them",
             dict(ONE, variants=V(**CHOSEN), weights_file=tolerant_file)),
        ]
        for label, kwargs in records(weights_file)[:4] + records(weights_file)[5:7] + tolerant:
            result, _ = ev.evaluate(files["test"], **kwargs)
            m = result["metrics"]
            c = result["counts"]
            at = m["fnmr_at_fmr"][0]
            print(f"| {half} | {label} | {c['genuine_pairs']} / {c['impostor_pairs_scored']} | "
                  f"{m['eer']['eer']:.4f} | {at['fnmr']:.3f} |", flush=True)
    return 0


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data, out = argv
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    weights_file = str(out / "weights.txt")
    if ww.main([data, "-o", weights_file]) != 0:
        return 1
    measure(data, SINGLE, "Capture 00 enrolled, captures 01 to 11 as probes", out / "single")
    measure(data, PAIRS, "Every pair of captures", out / "pairs")
    measure(data, records(weights_file), "Multi-capture records (probes: captures 3 to 11)",
            out / "records")
    return held_out(data, out)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
