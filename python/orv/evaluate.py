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

Scores are computed, unless --score-scale says otherwise, at the default
scale of every command: score_scale = (sum of weights) x template bytes,
under which a score is exactly the weighted count of agreeing bits (0 ...
10368 for unit weights and 1296-byte templates), so that its thresholds are
the right --threshold of orv verify and orv gallery search.

Input problems never stop an evaluation: files that cannot be read or
enrolled are failures to enrol, images outside any subject folder and files
without an image suffix (.png .jpg .jpeg .pgm .ppm .pnm) inside one are
skipped, subjects with one capture give impostor pairs only; all of them are
counted and listed. The exit status is 0 when a report was made, 1 when the
data gave no genuine or no impostor pair, 2 for a usage error.
"""
from __future__ import annotations

import json
import io
import sys

import numpy as np

import orv

from . import robust
from . import weights as word_weights
from ._files import write_file
# The names this module has always offered, from the modules of each role.
from .metrics import (FMR_TARGETS, SUPPORT_FACTOR, d_prime, det_curve,  # noqa: F401
                      distribution, equal_error_rate, error_rates, fnmr_at_fmr, metrics,
                      supports, threshold_at_fmr, threshold_table)
from .options import CONFIG_OPTIONS, argument_parser, limits_of  # noqa: F401
from .pairs import (DEFAULT_MAX_IMPOSTORS, DEFAULT_MIN_TEXTURE, ENROL_CHUNK, IMAGE_SUFFIXES, INT32_MAX,  # noqa: F401
                    SCORE_INVALID, Dataset, enrol, fine_scale, load_dataset, pair_scorer,
                    probe_variants, read_weights, score_pairs)
from .progress import Stages, on_terminal
from .report import format_text


def evaluate(data, *, config=None, fit="cover", weights_file=None, score_scale=None, score_offset=0,
             threads=None, max_impostors=DEFAULT_MAX_IMPOSTORS, seed=0, variants=None,
             enrol_captures=0, fuse=False, probes_from=None, min_texture=DEFAULT_MIN_TEXTURE,
             progress=None, limits=None):
    """The whole evaluation of DATA. Returns (result, scores): the report as
    a JSON-ready dict, and the dict of score_pairs (with the raw arrays).
    variants: an orv.robust.VariantSet scoring each pair's later capture as
    its best variant against the earlier one's template (None: off).
    enrol_captures, fuse: multi-capture records (orv.weights.enrolment_pairs).
    min_texture: images with less texture (percent) fail to enrol, as the
    command's --min-texture refuses them. progress: an orv.progress.Stages
    (default: no bars). limits: load_image's max_pixels and max_file_bytes."""
    extractor = orv.Extractor(**(config or {}))
    words = extractor.template_bytes // 4
    weights = (read_weights(weights_file, words) if weights_file
               else np.ones(words, dtype=np.int32))
    scale = fine_scale(weights, extractor.template_bytes) if score_scale is None else int(score_scale)

    dataset = load_dataset(data)
    templates, kept, failures = enrol(dataset, extractor, fit, threads, min_texture=min_texture,
                                      progress=progress, limits=limits)
    names = [dataset.subjects[i] for i in kept]
    subjects = sorted(set(dataset.subjects))
    number = {name: n for n, name in enumerate(subjects)}
    labels = np.asarray([number[name] for name in names], dtype=np.int64)
    if fuse and enrol_captures <= 0:
        raise ValueError("--fuse needs --enrol-captures")
    tolerant = variants is not None and variants.active
    pair_scores = score_pairs
    if tolerant:
        probes = probe_variants(dataset, kept, extractor, fit, variants, threads, limits,
                                progress)
        pair_scores = pair_scorer(probes)
    if enrol_captures > 0:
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
                             max_impostors=max_impostors, seed=seed, progress=progress)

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


def run(args):
    """evaluate() with the parsed shared options."""
    config = {k: getattr(args, k) for k in CONFIG_OPTIONS if getattr(args, k) is not None}
    return evaluate(args.data, config=config, fit=args.fit, weights_file=args.weights,
                    score_scale=args.score_scale, score_offset=args.score_offset,
                    threads=args.jobs if args.jobs else None, max_impostors=args.max_impostors,
                    seed=args.seed, variants=robust.from_arguments(args),
                    enrol_captures=args.enrol_captures, fuse=args.fuse,
                    probes_from=args.probes_from, min_texture=args.min_texture,
                    progress=Stages(on_terminal(args.quiet)), limits=limits_of(args))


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
            from . import plot  # matplotlib only when a report is asked for

            result["report"] = plot.write_report(result, scores, args.report)
        if args.scores:
            out = io.BytesIO()  # written as named: savez would append .npz
            np.savez_compressed(out, genuine=scores["genuine"], impostor=scores["impostor"])
            write_file(args.scores, out.getvalue(), signature=b"PK\x03\x04", kind="numpy .npz file",
                       inputs=[args.data])
    except (OSError, ValueError) as error:
        print(f"{parser.prog}: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(json.dumps(result, indent=2) + "\n" if args.json else format_text(result))
    return 0 if "metrics" in result else 1


if __name__ == "__main__":
    sys.exit(main())
