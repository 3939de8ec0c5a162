"""The command-line options shared by the evaluation entries (orv evaluate,
orv calibrate, orv learn-weights): the data, the configuration, the scoring,
the tolerance and the multi-capture enrolment."""
from __future__ import annotations

import argparse
import os
import sys

import orv

from . import robust
from .pairs import DEFAULT_MAX_IMPOSTORS, DEFAULT_MIN_TEXTURE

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


# The reference configuration, shown as the options' defaults.
REFERENCE = {"width": 128, "height": 128, "margin_x": 8, "margin_y": 8, "step_x": 13, "step_y": 13,
             "first_scale": 0, "scale_step": 0.5, "scales": 8, "orientations": 16}

CONFIG_HELP = {  # as the orv command's --help says them
    "width": "Image width, pixels", "height": "Image height, pixels",
    "margin_x": "First sampling column", "margin_y": "First sampling row",
    "step_x": "Pixels between sampling columns", "step_y": "Pixels between sampling rows",
    "first_scale": "Index of the first scale", "scale_step": "Octaves per scale index",
    "scales": "Number of scales", "orientations": "Number of orientations",
}

EXIT_STATUS = ("Exit status: 0 a report was made; 1 the data gave no genuine or no impostor "
               "pair; 2 usage or set-up error, or data that cannot be read.")


class HelpFormatter(argparse.HelpFormatter):
    """--help laid out as the orv command lays out its own: "Usage: PROG
    [OPTIONS] ARGS", "-j,--jobs N" with the help in one column, lines not
    wrapped, "=DEFAULT" after the value's name."""

    def __init__(self, prog):
        super().__init__(prog, max_help_position=30, width=10_000)

    def _format_usage(self, usage, actions, groups, prefix):
        positionals = " ".join(a.metavar or a.dest for a in actions if not a.option_strings)
        return f"Usage: {self._prog} [OPTIONS] {positionals}\n\n"

    def _format_action_invocation(self, action):
        if not action.option_strings:
            return action.metavar or action.dest
        names = ",".join(action.option_strings)
        if action.nargs == 0:
            return names
        value = action.metavar or (action.type.__name__.upper() if action.type else "TEXT")
        if action.choices:
            value += ":{" + ",".join(map(str, action.choices)) + "}"
        if action.default not in (None, False, (), [], argparse.SUPPRESS) and not action.required:
            value += f"={action.default}"
        return f"{names} {value}"

    def _expand_help(self, action):
        text = super()._expand_help(action)
        return text[:1].upper() + text[1:]

    def start_section(self, heading):
        super().start_section(heading[:1].upper() + heading[1:] if heading else heading)


def percent(text: str) -> int:
    """A whole number from 0 to 100 (argparse type)."""
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if not 0 <= value <= 100:
        raise argparse.ArgumentTypeError(f"'{text}' is not in [0 - 100]")
    return value


def positive(text: str) -> int:
    """A whole number of at least 1 (argparse type)."""
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is less than 1")
    return value


def limits_of(args) -> dict:
    """load_image's limits from the parsed --max-pixels and --max-file-bytes."""
    return {"max_pixels": args.max_pixels, "max_file_bytes": args.max_file_bytes}


class ArgumentParser(argparse.ArgumentParser):
    """The description, then the usage, as the orv command prints them."""

    def format_help(self):
        formatter = self._get_formatter()
        formatter.add_text(self.description)
        formatter.add_usage(self.usage, self._actions, self._mutually_exclusive_groups)
        for group in self._action_groups:
            formatter.start_section(group.title)
            formatter.add_text(group.description)
            formatter.add_arguments(group._group_actions)
            formatter.end_section()
        formatter.add_text(self.epilog)
        return formatter.format_help()


def argument_parser(description: str, epilog: str = EXIT_STATUS) -> argparse.ArgumentParser:
    """The options shared by the evaluation and the calibration entries."""
    parser = ArgumentParser(prog=program_name(), description=description, epilog=epilog,
                            formatter_class=HelpFormatter, add_help=False)
    parser.add_argument("-h", "--help", action="help", help="Print this help message and exit")
    parser._positionals.title = "Positionals"
    parser._optionals.title = "Options"
    parser.add_argument("data", help="Folder of subject folders (walked as the other commands "
                                     "walk folders), or a path,subject CSV file (relative paths "
                                     "from the CSV's folder)")
    parser.add_argument("--fit", default="cover", choices=("cover", "none", "crop", "resize"),
                        help="Images of another size, as for the other commands")
    parser.add_argument("--min-texture", type=percent, default=DEFAULT_MIN_TEXTURE,
                        metavar="INT:INT in [0 - 100]",
                        help="Least texture accepted, in percent of template bits that differ "
                             "from a featureless image's (0 accepts every image); images below "
                             "it fail to enrol")
    parser.add_argument("--max-pixels", type=positive, default=orv.MAX_PIXELS, metavar="UINT",
                        help="Largest image accepted, in pixels as its header declares them")
    parser.add_argument("--max-file-bytes", type=positive, default=orv.MAX_FILE_BYTES,
                        metavar="UINT", help="Largest input file accepted, in bytes")
    parser.add_argument("--weights", metavar="FILE",
                        help="Word weights file (default: unit weights)")
    parser.add_argument("--score-scale", type=int, metavar="INT",
                        help="Score scale (default: weight sum x template bytes, under which "
                             "a score is the weighted count of agreeing bits)")
    parser.add_argument("--score-offset", type=int, default=0, metavar="INT",
                        help="Divided by the template bytes and subtracted from the score")
    parser.add_argument("-j", "--jobs", type=int, default=None, metavar="UINT",
                        help="Parallel jobs (default: one per core)")
    parser.add_argument("--max-impostors", type=int, default=DEFAULT_MAX_IMPOSTORS, metavar="INT",
                        help="Beyond this many impostor pairs score a random sample")
    parser.add_argument("--seed", type=int, default=0, metavar="INT",
                        help="Seed of the impostor sample")
    parser.add_argument("--json", action="store_true",
                        help="Print JSON instead of text")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="Only errors on standard error: no progress bar")
    config = parser.add_argument_group("Extractor configuration")
    for name, kind in CONFIG_OPTIONS.items():
        # None: the option was not given; the help shows the reference value.
        config.add_argument("--" + name.replace("_", "-"), type=kind, dest=name, default=None,
                            metavar=f"{kind.__name__.upper()}={REFERENCE[name]}",
                            help=CONFIG_HELP[name])
    robust.add_arguments(parser)
    add_enrolment_arguments(parser)
    return parser
