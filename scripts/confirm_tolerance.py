#!/usr/bin/python3
"""Chooses the misalignment tolerance on one data set and confirms it on
others, so that no option set is reported on the very data it was chosen on.

Usage: PYTHONPATH=build/python scripts/confirm_tolerance.py CHOOSE CONFIRM...

CHOOSE and each CONFIRM are what `orv evaluate` takes: two draws of the
development data set (scripts/make_dev_dataset.py --seed 0 and --seed 1)
and the real stereo captures of data/stereo (aligned.csv, unaligned.csv).
Every option set of the pair comparison of scripts/measure_robust_matching.py
is evaluated on CHOOSE (every pair of captures, the later one the probe);
the one with the lowest EER is chosen (the fewer variants on a tie). Then
every option set is evaluated on each CONFIRM, and a Markdown table gives,
per data set, the EER and FNMR at FMR 1e-2 of each, the chosen one marked.
"""
import runpy
import sys
from pathlib import Path

from orv import evaluate as ev


def pair_options():
    """The option sets of measure_robust_matching.py, without reading its
    other work."""
    path = Path(__file__).with_name("measure_robust_matching.py")
    return runpy.run_path(str(path))["PAIRS"]


def rates(data, kwargs):
    result, _ = ev.evaluate(data, **kwargs)
    m = result["metrics"]
    at = {row["fmr_target"]: row for row in m["fnmr_at_fmr"]}
    fnmr = at[1e-2]["fnmr"] if at[1e-2]["supported"] else None
    c = result["counts"]
    return {"eer": m["eer"]["eer"], "fnmr": fnmr,
            "variants": result.get("tolerance", {}).get("variants", 1),
            "pairs": f"{c['genuine_pairs']} / {c['impostor_pairs_scored']}"}


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    choose, confirm = argv[0], argv[1:]
    options = [(label.replace(" (chosen)", ""), kwargs) for label, kwargs in pair_options()]
    measured = {label: {choose: rates(choose, kwargs)} for label, kwargs in options}
    chosen = min(measured, key=lambda label: (measured[label][choose]["eer"],
                                              measured[label][choose]["variants"]))
    for label, kwargs in options:
        for data in confirm:
            measured[label][data] = rates(data, kwargs)
    sets = [choose] + confirm
    print(f"Chosen on {choose}: {chosen}\n")
    print("| options | variants | " + " | ".join(f"{d}: EER | FNMR @ 1e-2" for d in sets) + " |")
    print("|---|---|" + "---|---|" * len(sets))
    for label, _ in options:
        cells = []
        for data in sets:
            r = measured[label][data]
            cells += [f"{100 * r['eer']:.1f} %",
                      "n/a" if r["fnmr"] is None else f"{100 * r['fnmr']:.1f} %"]
        mark = " **(chosen)**" if label == chosen else ""
        print(f"| {label}{mark} | {measured[label][choose]['variants']} | " + " | ".join(cells)
              + " |")
    print("\nPairs (genuine / impostor): " + "; ".join(
        f"{d} {measured[chosen][d]['pairs']}" for d in sets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
