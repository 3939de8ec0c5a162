"""Error rates of orv on a labelled set of images.

    python3 -m orv.evaluate DATA [--report DIR] [--json] [options]

DATA is a folder with one sub-folder per subject (its captures anywhere
inside it) or a CSV file of `path,subject` lines (a `path,subject` header is
optional, further columns are ignored, relative paths start at the CSV's
folder). Every image is enrolled with Extractor.extract_many, every pair is
scored with score_matrix, and the genuine (same subject) and impostor
(different subjects) scores give the error rates of the rule "accept when
score >= threshold":

    FMR(t)  = impostor scores >= t / impostor pairs
    FNMR(t) = genuine scores < t / genuine pairs

Reported: the counts and every input problem, both score distributions, d',
the EER and its threshold, FNMR at FMR 1e-2 ... 1e-5 where the impostor
count supports it, and a threshold table. --report DIR also writes the DET
curve and the histograms (PNG and SVG) and report.html.

Scores are computed, unless --score-scale says otherwise, at the fine
scale: score_scale = (sum of weights) x template bytes, under which a score
is exactly the weighted count of agreeing bits (0 ... 10368 for unit weights
and 1296-byte templates). The command's default scale (100 for identical
templates) moves in steps of about 103 bits, too coarse for low FMRs.

Input problems never stop an evaluation: files that cannot be read or
enrolled are failures to enrol, images outside any subject folder and files
without an image suffix (.png .jpg .jpeg .pgm .ppm .pnm) inside one are
skipped, subjects with one capture give impostor pairs only; all of them are
counted and listed. The exit status is 0 when a report was made, 1 when the
data gave no genuine or no impostor pair, 2 for a usage error.
"""
from __future__ import annotations

import argparse
import csv
import json
import math
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

# The formats of the package's decoder, by file name.
IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".pgm", ".ppm", ".pnm"}

# The false-match rates whose FNMR is reported.
FMR_TARGETS = (1e-2, 1e-3, 1e-4, 1e-5)

# A measured FMR of f needs at least 3 / f impostor pairs: with fewer, even
# no false match at all leaves FMR above f at 95% confidence (rule of three).
SUPPORT_FACTOR = 3.0

# Beyond this many impostor pairs a seeded random sample of them is scored.
DEFAULT_MAX_IMPOSTORS = 10_000_000

# Images decoded at a time before their templates are extracted.
ENROL_CHUNK = 4096

INT32_MAX = 2**31 - 1
SCORE_INVALID = -(2**31)

CONFIG_OPTIONS = {  # command-line name -> Extractor keyword
    "width": int, "height": int, "margin_x": int, "margin_y": int, "step_x": int, "step_y": int,
    "first_scale": int, "scale_step": float, "scales": int, "orientations": int,
}


# ---------------------------------------------------------------- the data


@dataclass
class Dataset:
    """Images and their subjects, with the problems met while listing them."""

    paths: list = field(default_factory=list)
    subjects: list = field(default_factory=list)
    problems: list = field(default_factory=list)  # (path, message): inputs not used


def _is_image(path: Path) -> bool:
    return path.suffix.lower() in IMAGE_SUFFIXES


def load_dataset(data) -> Dataset:
    """Lists DATA: a subject-per-folder tree or a `path,subject` CSV file.

    Raises FileNotFoundError when DATA does not exist; everything else that
    is wrong with it becomes an entry of `problems`.
    """
    data = Path(data)
    out = Dataset()
    if data.is_dir():
        for entry in sorted(data.iterdir()):
            if entry.is_dir():
                for path in sorted(p for p in entry.rglob("*") if p.is_file()):
                    if _is_image(path):
                        out.paths.append(str(path))
                        out.subjects.append(entry.name)
                    elif not path.name.startswith("."):
                        out.problems.append((str(path), "not an image file by its name: skipped"))
            elif _is_image(entry):
                out.problems.append((str(entry), "not inside a subject folder: skipped"))
    elif data.is_file():
        with open(data, newline="", encoding="utf-8", errors="replace") as handle:
            for number, row in enumerate(csv.reader(handle), start=1):
                cells = [cell.strip() for cell in row]
                if not any(cells):
                    continue
                if number == 1 and [c.lower() for c in cells[:2]] == ["path", "subject"]:
                    continue
                if len(cells) < 2 or not cells[0] or not cells[1]:
                    out.problems.append((f"{data}:{number}", "not a 'path,subject' line: skipped"))
                    continue
                path = Path(cells[0])
                out.paths.append(str(path if path.is_absolute() else data.parent / path))
                out.subjects.append(cells[1])
    else:
        raise FileNotFoundError(f"{data}: no such file or folder")
    return out


def read_weights(path, words: int) -> np.ndarray:
    """A weights file as the command reads it: whitespace-separated integers,
    '#' to the end of a line a comment, one per 4-byte template word."""
    values = []
    for number, line in enumerate(Path(path).read_text(errors="replace").splitlines(), start=1):
        for token in line.split("#", 1)[0].split():
            try:
                value = int(token, 10)
            except ValueError:
                raise ValueError(f"{path}: line {number}: '{token}' is not a 32-bit integer") from None
            if not -(2**31) <= value <= INT32_MAX:
                raise ValueError(f"{path}: line {number}: '{token}' is not a 32-bit integer")
            values.append(value)
    if len(values) != words:
        raise ValueError(f"{path}: {len(values)} weights, expected {words} (one per 4 template bytes)")
    return np.asarray(values, dtype=np.int32)


def fine_scale(weights, template_bytes: int) -> int:
    """The score scale under which a score is the weighted count of agreeing
    bits: (sum of weights) x template bytes. Raises ValueError when that is
    not a positive 32-bit integer."""
    product = int(np.sum(np.asarray(weights, dtype=np.int64))) * int(template_bytes)
    if not 0 < product <= INT32_MAX:
        raise ValueError("no fine score scale for these weights: their sum times the template "
                         f"bytes is {product}, outside 1 ... {INT32_MAX}; pass --score-scale")
    return product


# --------------------------------------------------------------- the scoring


def enrol(dataset: Dataset, extractor, fit: str = "cover", threads=None):
    """Templates of every readable image. Returns (templates, kept, failures):
    a (count, bytes) uint8 array, the dataset indices it holds, and
    (path, message) for every image that could not be enrolled."""
    import orv

    height, width = extractor.shape
    chunks, images, kept, failures = [], [], [], []
    for index, path in enumerate(dataset.paths):
        try:
            images.append(orv.load_image(path, fit=fit, width=width, height=height))
            kept.append(index)
        except Exception as error:  # noqa: BLE001 - any unusable file is one failure to enrol
            failures.append((path, str(error) or type(error).__name__))
        # Extract in chunks, so that only the templates of a large set stay in memory.
        if len(images) == ENROL_CHUNK or (index == len(dataset.paths) - 1 and images):
            chunks.append(extractor.extract_many(images, threads=threads))
            images = []
    if not chunks:
        return np.zeros((0, extractor.template_bytes), np.uint8), np.zeros(0, np.intp), failures
    return np.concatenate(chunks), np.asarray(kept, dtype=np.intp), failures


def probe_variants(dataset: Dataset, kept, extractor, fit, variants, threads=None):
    """The probe variants (orv.robust.probe_variants) of the enrolled images
    dataset.paths[i], i in kept, loaded again as enrol loaded them."""
    import orv
    from . import robust

    height, width = extractor.shape
    images = [orv.load_image(dataset.paths[i], fit=fit, width=width, height=height) for i in kept]
    return robust.probe_variants(images, variants, extractor, threads)


def score_pairs(templates, labels, *, weights=None, score_scale, score_offset=0, threads=None,
                max_impostors=DEFAULT_MAX_IMPOSTORS, seed=0, block_rows=None, block_scores=None):
    """Genuine and impostor scores of every unordered pair of templates.

    labels: one subject number per template. When the impostor pairs exceed
    max_impostors, each is kept with probability max_impostors / pairs,
    drawn from a generator seeded with `seed`. Returns a dict with the int64
    arrays "genuine" and "impostor", "impostor_pairs" (all of them),
    "sampled" and "invalid" (pairs whose score has no value, left out).
    block_scores(start, stop, first, **constants), when given, scores rows
    start to stop - 1 against templates first to the last instead of
    orv.score_matrix (only the pairs i < j are kept, so first = start + 1).
    """
    import orv

    labels = np.asarray(labels)
    count = len(labels)
    _, sizes = np.unique(labels, return_counts=True)
    genuine_pairs = int(np.sum(sizes * (sizes - 1) // 2))
    impostor_pairs = count * (count - 1) // 2 - genuine_pairs
    keep = 1.0 if impostor_pairs <= max_impostors else max_impostors / impostor_pairs
    rng = np.random.default_rng(seed)
    if block_rows is None:  # blocks of about 2^22 scores
        block_rows = max(1, (1 << 22) // max(count, 1))
    genuine, impostor, invalid = [], [], 0
    for start in range(0, max(count - 1, 0), block_rows):
        stop = min(start + block_rows, count - 1)
        constants = dict(weights=weights, score_scale=score_scale, score_offset=score_offset,
                         threads=threads)
        # Columns before start + 1 hold no pair i < j of these rows.
        first = start + 1
        if block_scores is None:
            block = orv.score_matrix(templates[start:stop], templates[first:], **constants)
        else:
            block = block_scores(start, stop, first, **constants)
        block = block.astype(np.int64)
        rows = np.arange(start, stop)[:, None]
        upper = np.arange(first, count)[None, :] > rows
        same = labels[start:stop, None] == labels[None, first:]
        valid = block != SCORE_INVALID
        invalid += int(np.sum(upper & ~valid))
        genuine.append(block[upper & same & valid])
        others = upper & ~same & valid
        if keep < 1.0:
            # Drawn for whole rows, so that the sample is the same as ever.
            others &= rng.random((stop - start, count))[:, first:] < keep
        impostor.append(block[others])
    empty = np.zeros(0, np.int64)
    return {
        "genuine": np.concatenate(genuine) if genuine else empty,
        "impostor": np.concatenate(impostor) if impostor else empty,
        "genuine_pairs": genuine_pairs,
        "impostor_pairs": impostor_pairs,
        "sampled": keep < 1.0,
        "invalid": invalid,
    }


# --------------------------------------------------------------- the metrics


def error_rates(genuine, impostor):
    """(thresholds, fmr, fnmr): every distinct score and one above the
    highest, ascending, with the rates of the rule score >= threshold. The
    functions below take it as `rates` when it is already computed."""
    genuine = np.sort(np.asarray(genuine, dtype=np.int64))
    impostor = np.sort(np.asarray(impostor, dtype=np.int64))
    scores = np.concatenate([genuine, impostor])
    thresholds = np.unique(np.append(scores, scores.max() + 1 if scores.size else 0))
    fmr = (impostor.size - np.searchsorted(impostor, thresholds, "left")) / max(impostor.size, 1)
    fnmr = np.searchsorted(genuine, thresholds, "left") / max(genuine.size, 1)
    return thresholds, fmr, fnmr


def equal_error_rate(genuine, impostor, rates=None):
    """(eer, threshold, fmr, fnmr) where the two rates cross.

    Of the first threshold at which FNMR >= FMR and the one before it, the
    one with the smaller |FMR - FNMR| (the higher on a tie) is the EER
    threshold, and the EER is the mean of its two rates."""
    thresholds, fmr, fnmr = rates if rates is not None else error_rates(genuine, impostor)
    at = int(np.argmax(fnmr >= fmr))
    if at > 0 and abs(fmr[at - 1] - fnmr[at - 1]) < abs(fmr[at] - fnmr[at]):
        at -= 1
    return (fmr[at] + fnmr[at]) / 2.0, int(thresholds[at]), float(fmr[at]), float(fnmr[at])


def supports(impostor_count: int, fmr: float) -> bool:
    """Whether this many impostor pairs can show a false-match rate of fmr."""
    return impostor_count * fmr >= SUPPORT_FACTOR * (1 - 1e-9)


def fnmr_at_fmr(genuine, impostor, targets=FMR_TARGETS, rates=None):
    """For each target FMR f: the lowest threshold with FMR <= f and its FNMR,
    or, when the impostor count cannot show f, the count it would need."""
    thresholds, fmr, fnmr = rates if rates is not None else error_rates(genuine, impostor)
    rows = []
    for target in targets:
        row = {"fmr_target": target}
        if supports(len(impostor), target):
            at = int(np.argmax(fmr <= target))
            row.update(supported=True, threshold=int(thresholds[at]), fmr=float(fmr[at]),
                       fnmr=float(fnmr[at]))
        else:
            row.update(supported=False, needs_impostor_pairs=math.ceil(SUPPORT_FACTOR / target))
        rows.append(row)
    return rows


def threshold_table(genuine, impostor, rows=11, rates=None):
    """FMR and FNMR at `rows` evenly spaced thresholds from the median
    impostor score to the median genuine score."""
    thresholds, fmr, fnmr = rates if rates is not None else error_rates(genuine, impostor)
    low, high = float(np.median(impostor)), float(np.median(genuine))
    table = []
    for t in sorted({int(round(v)) for v in np.linspace(low, high, rows)}):
        at = int(np.searchsorted(thresholds, t, "left"))
        table.append({"threshold": t, "fmr": float(fmr[at]), "fnmr": float(fnmr[at])})
    return table


def distribution(scores):
    scores = np.asarray(scores, dtype=np.float64)
    if scores.size == 0:
        return {"count": 0}
    p = np.percentile(scores, [1, 5, 25, 50, 75, 95, 99])
    return {"count": int(scores.size), "mean": float(scores.mean()), "std": float(scores.std()),
            "min": int(scores.min()), "max": int(scores.max()),
            "percentiles": {str(k): float(v) for k, v in zip((1, 5, 25, 50, 75, 95, 99), p)}}


def d_prime(genuine, impostor) -> float:
    """|mean_g - mean_i| / sqrt((var_g + var_i) / 2), population variances."""
    g, i = np.asarray(genuine, np.float64), np.asarray(impostor, np.float64)
    spread = math.sqrt((g.var() + i.var()) / 2.0)
    return abs(g.mean() - i.mean()) / spread if spread > 0 else math.inf


def metrics(genuine, impostor, targets=FMR_TARGETS):
    """Every statistic of the report from the two score sets (both non-empty)."""
    rates = error_rates(genuine, impostor)  # one sort of the scores for all three
    eer, threshold, fmr, fnmr = equal_error_rate(genuine, impostor, rates)
    return {
        "genuine": distribution(genuine),
        "impostor": distribution(impostor),
        "d_prime": d_prime(genuine, impostor),
        "eer": {"eer": eer, "threshold": threshold, "fmr": fmr, "fnmr": fnmr},
        "fnmr_at_fmr": fnmr_at_fmr(genuine, impostor, targets, rates),
        "thresholds": threshold_table(genuine, impostor, rates=rates),
    }


# -------------------------------------------------------------- the pipeline


def evaluate(data, *, config=None, fit="cover", weights_file=None, score_scale=None, score_offset=0,
             threads=None, max_impostors=DEFAULT_MAX_IMPOSTORS, seed=0, variants=None,
             enrol_captures=0, fuse=False, probes_from=None):
    """The whole evaluation of DATA. Returns (result, scores): the report as
    a JSON-ready dict, and the dict of score_pairs (with the raw arrays).
    variants: an orv.robust.VariantSet scoring each pair's later capture as
    its best variant against the earlier one's template (None: off).
    enrol_captures, fuse: multi-capture records (orv.weights.enrolment_pairs)."""
    import orv
    from . import robust

    extractor = orv.Extractor(**(config or {}))
    words = extractor.template_bytes // 4
    weights = (read_weights(weights_file, words) if weights_file
               else np.ones(words, dtype=np.int32))
    scale = fine_scale(weights, extractor.template_bytes) if score_scale is None else int(score_scale)

    dataset = load_dataset(data)
    templates, kept, failures = enrol(dataset, extractor, fit, threads)
    names = [dataset.subjects[i] for i in kept]
    subjects = sorted(set(dataset.subjects))
    number = {name: n for n, name in enumerate(subjects)}
    labels = np.asarray([number[name] for name in names], dtype=np.int64)
    if fuse and enrol_captures <= 0:
        raise ValueError("--fuse needs --enrol-captures")
    tolerant = variants is not None and variants.active
    pair_scores = score_pairs
    if tolerant:
        probes = probe_variants(dataset, kept, extractor, fit, variants, threads)
        pair_scores = robust.pair_scorer(probes)
    if enrol_captures > 0:
        from . import weights as word_weights

        scores = word_weights.enrolment_pairs(
            templates, labels, enrol_captures, probes=probes if tolerant else None, fuse=fuse,
            weights=None if weights_file is None else weights, score_scale=scale,
            score_offset=score_offset, threads=threads, probes_from=probes_from)
    else:
        scores = None
    if scores is None:
        scores = pair_scores(templates, labels,
                             weights=None if weights_file is None else weights, score_scale=scale,
                             score_offset=score_offset, threads=threads,
                             max_impostors=max_impostors, seed=seed)

    enrolled_per_subject = np.bincount(labels, minlength=len(subjects)) if subjects else np.zeros(0)
    single = [subjects[s] for s in range(len(subjects)) if enrolled_per_subject[s] == 1]
    result = {
        "data": str(data),
        "config": extractor.config,
        "template_bytes": extractor.template_bytes,
        "score": {"scale": scale, "offset": int(score_offset), "fine": score_scale is None,
                  "weights": weights_file, "weight_sum": int(weights.astype(np.int64).sum()),
                  "identical": _identical_score(weights, extractor.template_bytes, scale,
                                                score_offset)},
        "counts": {
            "images": len(dataset.paths), "enrolled": int(len(kept)),
            "failed_to_enrol": len(failures), "skipped": len(dataset.problems),
            "subjects": len(subjects), "single_capture_subjects": len(single),
            "genuine_pairs": scores["genuine_pairs"], "impostor_pairs": scores["impostor_pairs"],
            "impostor_pairs_scored": int(scores["impostor"].size),
            "impostor_sampled": scores["sampled"], "invalid_scores": scores["invalid"],
        },
        "problems": [{"input": p, "problem": m} for p, m in dataset.problems]
        + [{"input": p, "problem": "failed to enrol: " + m} for p, m in failures]
        + [{"input": s, "problem": "one capture: impostor pairs only"} for s in single],
        "sample": {"max_impostors": max_impostors, "seed": seed},
    }
    if tolerant:
        result["tolerance"] = variants.describe()
    if enrol_captures > 0:
        result["enrolment"] = {"captures": enrol_captures, "fused_weights": bool(fuse),
                               "probes_from": max(probes_from or 0, enrol_captures)}
    if scores["genuine"].size and scores["impostor"].size:
        result["metrics"] = metrics(scores["genuine"], scores["impostor"])
    return result, scores


def _identical_score(weights, template_bytes, scale, offset):
    """The score of two identical templates under these constants."""
    w = int(np.sum(weights.astype(np.int64)))
    divisor = int(w * template_bytes / scale) if scale else 0
    return int(32 * w / divisor) - int(offset / template_bytes) if divisor else None


def _rate(value: float) -> str:
    return f"{value:.3g}" if value >= 1e-3 or value == 0 else f"{value:.2e}"


def format_text(result) -> str:
    """The report as plain text."""
    c, s = result["counts"], result["score"]
    lines = [
        f"data: {result['data']}",
        f"images {c['images']}, enrolled {c['enrolled']}, failed to enrol {c['failed_to_enrol']}, "
        f"skipped {c['skipped']}; subjects {c['subjects']} "
        f"({c['single_capture_subjects']} with one capture)",
        f"pairs: genuine {c['genuine_pairs']}, impostor {c['impostor_pairs']}"
        + (f" (random sample of {c['impostor_pairs_scored']} scored)" if c["impostor_sampled"] else "")
        + (f", {c['invalid_scores']} without a score" if c["invalid_scores"] else ""),
        f"score: scale {s['scale']}{' (fine: weighted agreeing bits)' if s['fine'] else ''}, "
        f"offset {s['offset']}, identical templates {s['identical']}, "
        f"weights {s['weights'] or 'unit'}",
    ]
    if "tolerance" in result:
        t = result["tolerance"]
        given = ", ".join(f"{key} {t[key]}" for key in ("rotations", "zooms", "shifts", "turns",
                                                       "moves") if t[key])
        lines.append(f"tolerance: best of {t['variants']} probe variants ({given})")
    if "enrolment" in result:
        e = result["enrolment"]
        lines.append(f"enrolment: records of each subject's first {e['captures']} captures"
                     f"{', fused weights' if e['fused_weights'] else ''}; probes from capture "
                     f"{e['probes_from']} on")
    for problem in result["problems"]:
        lines.append(f"  {problem['input']}: {problem['problem']}")
    m = result.get("metrics")
    if m is None:
        lines.append("no genuine or no impostor pair: no error rates")
        return "\n".join(lines) + "\n"
    for kind in ("genuine", "impostor"):
        d = m[kind]
        p = d["percentiles"]
        lines.append(f"{kind:9s} mean {d['mean']:.1f} std {d['std']:.1f} min {d['min']} "
                     f"1% {p['1']:.0f} 50% {p['50']:.0f} 99% {p['99']:.0f} max {d['max']}")
    e = m["eer"]
    lines.append(f"d' {m['d_prime']:.3f}")
    lines.append(f"EER {_rate(e['eer'])} at threshold {e['threshold']} "
                 f"(FMR {_rate(e['fmr'])}, FNMR {_rate(e['fnmr'])})")
    for row in m["fnmr_at_fmr"]:
        if row["supported"]:
            lines.append(f"FMR {row['fmr_target']:.0e}: threshold {row['threshold']}, "
                         f"FNMR {_rate(row['fnmr'])} (FMR {_rate(row['fmr'])})")
        else:
            lines.append(f"FMR {row['fmr_target']:.0e}: not measurable, needs "
                         f"{row['needs_impostor_pairs']} impostor pairs")
    lines.append("threshold  FMR       FNMR")
    for row in m["thresholds"]:
        lines.append(f"{row['threshold']:9d}  {_rate(row['fmr']):8s}  {_rate(row['fnmr'])}")
    return "\n".join(lines) + "\n"


def argument_parser(description: str) -> argparse.ArgumentParser:
    """The options shared by the evaluation and the calibration entries."""
    # The orv command runs these entries as `orv evaluate` and `orv calibrate`.
    parser = argparse.ArgumentParser(prog=os.environ.get("ORV_PROG"), description=description)
    parser.add_argument("data", help="folder of subject folders, or a path,subject CSV file")
    config = parser.add_argument_group("configuration (default: the reference one)")
    for name, kind in CONFIG_OPTIONS.items():
        config.add_argument("--" + name.replace("_", "-"), type=kind, dest=name, default=None)
    parser.add_argument("--fit", default="cover", choices=("cover", "none", "crop", "resize"),
                        help="images of another size, as for the other commands (default cover)")
    parser.add_argument("--weights", help="word weights file (default: unit weights)")
    parser.add_argument("--score-scale", type=int,
                        help="score scale (default: the fine scale, weight sum x template bytes)")
    parser.add_argument("--score-offset", type=int, default=0)
    parser.add_argument("-j", "--jobs", type=int, default=None, help="threads (default: all cores)")
    parser.add_argument("--max-impostors", type=int, default=DEFAULT_MAX_IMPOSTORS,
                        help="beyond this many impostor pairs score a random sample (default %(default)s)")
    parser.add_argument("--seed", type=int, default=0, help="seed of the impostor sample")
    parser.add_argument("--json", action="store_true", help="print JSON instead of text")
    from . import robust

    robust.add_arguments(parser)
    from . import weights as word_weights

    word_weights.add_arguments(parser)
    return parser


def run(args):
    """evaluate() with the parsed shared options."""
    from . import robust

    config = {k: getattr(args, k) for k in CONFIG_OPTIONS if getattr(args, k) is not None}
    return evaluate(args.data, config=config, fit=args.fit, weights_file=args.weights,
                    score_scale=args.score_scale, score_offset=args.score_offset,
                    threads=args.jobs if args.jobs else None, max_impostors=args.max_impostors,
                    seed=args.seed, variants=robust.from_arguments(args),
                    enrol_captures=args.enrol_captures, fuse=args.fuse,
                    probes_from=args.probes_from)


def main(argv=None) -> int:
    parser = argument_parser("Error rates of orv on a labelled set of images.")
    parser.add_argument("--report", metavar="DIR",
                        help="write the DET curve, the histograms (PNG, SVG) and report.html here")
    parser.add_argument("--scores", metavar="FILE",
                        help="save the genuine and impostor scores (numpy .npz), e.g. to compare "
                             "options with orv.plot.det_curves")
    args = parser.parse_args(argv)
    try:
        result, scores = run(args)
        if args.report:
            from . import plot

            result["report"] = plot.write_report(result, scores, args.report)
        if args.scores:
            with open(args.scores, "wb") as out:  # as named: savez would append .npz
                np.savez_compressed(out, genuine=scores["genuine"], impostor=scores["impostor"])
    except (OSError, ValueError) as error:
        print(f"{parser.prog}: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(json.dumps(result, indent=2) + "\n" if args.json else format_text(result))
    return 0 if "metrics" in result else 1


if __name__ == "__main__":
    sys.exit(main())
