"""The command-line options shared by the evaluation entries (orv evaluate,
orv calibrate, orv learn-weights): the data, the configuration, the scoring,
the tolerance and the multi-capture enrolment."""
from __future__ import annotations

import argparse
import os
import sys

from . import robust
from .pairs import DEFAULT_MAX_IMPOSTORS

CONFIG_OPTIONS = {  # command-line name -> Extractor keyword
    "width": int, "height": int, "margin_x": int, "margin_y": int, "step_x": int, "step_y": int,
    "first_scale": int, "scale_step": float, "scales": int, "orientations": int,
}


def add_enrolment_arguments(parser) -> None:
    """The enrolment options of the evaluation entries (default: off)."""
    group = parser.add_argument_group(
        "multi-capture enrolment (default off: every pair of captures is scored)")
    group.add_argument("--enrol-captures", type=int, default=0, metavar="N",
                       help="enrol each subject's first N captures as one record, scored by its "
                            "best template; the other captures are the probes")
    group.add_argument("--probes-from", type=int, default=None, metavar="M",
                       help="probes are each subject's captures from the M-th on (default N), "
                            "so that enrolments of different sizes meet the same probes")
    group.add_argument("--fuse", action="store_true",
                       help="score each record with its fused word weights (needs --enrol-captures)")


def program_name():
    """The name the usage and the messages show: "orv evaluate" for the
    program orv-evaluate (which `orv evaluate` runs), else argparse's own."""
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return "orv " + name[len("orv-"):] if name.startswith("orv-") else None


def argument_parser(description: str) -> argparse.ArgumentParser:
    """The options shared by the evaluation and the calibration entries."""
    parser = argparse.ArgumentParser(prog=program_name(), description=description)
    parser.add_argument("data", help="folder of subject folders, or a path,subject CSV file")
    config = parser.add_argument_group("configuration (default: the reference one)")
    for name, kind in CONFIG_OPTIONS.items():
        config.add_argument("--" + name.replace("_", "-"), type=kind, dest=name, default=None)
    parser.add_argument("--fit", default="cover", choices=("cover", "none", "crop", "resize"),
                        help="images of another size, as for the other commands (default cover)")
    parser.add_argument("--weights", help="word weights file (default: unit weights)")
    parser.add_argument("--score-scale", type=int,
                        help="score scale (default: weight sum x template bytes, a score is then "
                             "the weighted count of agreeing bits)")
    parser.add_argument("--score-offset", type=int, default=0)
    parser.add_argument("-j", "--jobs", type=int, default=None, help="threads (default: all cores)")
    parser.add_argument("--max-impostors", type=int, default=DEFAULT_MAX_IMPOSTORS,
                        help="beyond this many impostor pairs score a random sample (default %(default)s)")
    parser.add_argument("--seed", type=int, default=0, help="seed of the impostor sample")
    parser.add_argument("--json", action="store_true", help="print JSON instead of text")
    robust.add_arguments(parser)
    add_enrolment_arguments(parser)
    return parser
