"""Word weights for OrvMatch: learned from a labelled training set, and fused
from the captures of one enrolment.

    python3 -m orv.weights DATA -o weights.txt [--folds 4] [options]

(`orv learn-weights`). DATA is what `orv evaluate` takes. Every image is
enrolled and, for every template word k (4 bytes, 32 bits), the agreement
e_k of genuine and of impostor pairs is measured. A word's weight is its
discriminability under independent words, the linear discriminant

    w_k ~ max(0, mean_g(e_k) - mean_i(e_k)) / ((var_g(e_k) + var_i(e_k)) / 2),

scaled to integers from 0 to MAX_WEIGHT. Words that genuine pairs do not
agree on more than impostors get 0. With misalignment tolerance (the
options of `orv evaluate`) each pair is measured at the probe variant that
scores best, as the tolerant scores are: the words' agreement once the
misalignment the variants undo is undone. Without it, misalignment moves
every word alike and dominates what is learned. Cross-validation by subject (--folds,
subjects dealt round-robin in sorted order) learns on the other folds and
reports, on each held-out fold, the EER and FNMR at FMR 1e-3 of unit weights
and of the learned ones. The file written is learned on all of DATA and is
the weights file that --weights of every command reads.

Fused weights of a multi-capture enrolment: a word on which the record's
captures agree in all 32 bits keeps its weight, one whose bits flip between
captures weighs less, down to 0 at chance agreement (16 of 32 bits).
"""
from __future__ import annotations

import json
import sys

import numpy as np

import orv

from . import _core, robust
from ._files import write_file
from .metrics import metrics
from .options import CONFIG_OPTIONS, argument_parser, limits_of
from .progress import Stages, on_terminal
from .pairs import (SCORE_INVALID, enrol, fine_scale, load_dataset, pair_scorer, probe_variants,
                    score_pairs)

# Largest learned weight: sum x 1296-byte templates stays a 32-bit fine scale
# (324 x 64 x 1296 = 26.9e6).
MAX_WEIGHT = 64
# Pairs whose per-word agreement is measured, at most, for each kind (a
# seeded random sample beyond); fewer when every pair's best variant is
# sought first.
MAX_PAIRS = 200_000
MAX_ALIGNED_PAIRS = 20_000

_POPCOUNT = np.array([bin(v).count("1") for v in range(256)], dtype=np.uint8)


def word_agreement(a, b) -> np.ndarray:
    """(pairs, words) agreeing bits of each 4-byte word of rows a[i], b[i]."""
    a, b = np.asarray(a, np.uint8), np.asarray(b, np.uint8)
    words = a.shape[-1] // 4
    differ = _POPCOUNT[np.bitwise_xor(a[..., : words * 4], b[..., : words * 4])]
    return 32 - differ.reshape(a.shape[0], words, 4).sum(axis=2, dtype=np.int64)


def _pairs(labels, rng, limit=MAX_PAIRS):
    """(genuine i, j), (impostor i, j) index arrays, each sampled to `limit`."""
    i, j = np.triu_indices(len(labels), 1)
    same = labels[i] == labels[j]
    out = []
    for keep in (same, ~same):
        pi, pj = i[keep], j[keep]
        if pi.size > limit:
            pick = np.sort(rng.choice(pi.size, limit, replace=False))
            pi, pj = pi[pick], pj[pick]
        out.append((pi, pj))
    return out


def _best_variant_agreement(enrolled, variants):
    """(pairs, words) agreement of enrolled[p] with the row of variants[p]
    (pairs, variants, bytes) that agrees with it in the most bits (the
    first of equals)."""
    count, per, size = variants.shape
    e = word_agreement(np.repeat(enrolled, per, axis=0), variants.reshape(-1, size))
    e = e.reshape(count, per, -1)
    best = e.sum(axis=2).argmax(axis=1)
    return e[np.arange(count), best]


def _agreement_stats(templates, pi, pj, probes=None, block=4096):
    """Per-word mean and variance of the agreement over the pairs (with
    probes: of template i with the best variant of j)."""
    words = templates.shape[1] // 4
    total = np.zeros(words, np.float64)
    squares = np.zeros(words, np.float64)
    if probes is not None:
        block = max(1, block // probes.shape[1])
    for start in range(0, pi.size, block):
        a, b = pi[start:start + block], pj[start:start + block]
        e = (word_agreement(templates[a], templates[b]) if probes is None
             else _best_variant_agreement(templates[a], probes[b]))
        total += e.sum(axis=0)
        squares += (e.astype(np.float64) ** 2).sum(axis=0)
    n = max(pi.size, 1)
    mean = total / n
    return mean, np.maximum(squares / n - mean**2, 0.0)


def learn(templates, labels, *, seed=0, probes=None) -> np.ndarray:
    """int32 word weights (0 ... MAX_WEIGHT) learned from labelled templates.
    probes: None, or robust.probe_variants of the templates' images (count,
    variants, bytes), to measure each pair (i < j) at the variant of j that
    agrees best with template i. Raises ValueError without a genuine or an
    impostor pair."""
    labels = np.asarray(labels)
    templates = np.asarray(templates, np.uint8)
    if probes is not None:
        probes = np.asarray(probes, np.uint8)
    limit = MAX_PAIRS if probes is None else MAX_ALIGNED_PAIRS
    (gi, gj), (ii, ij) = _pairs(labels, np.random.default_rng(seed), limit)
    if gi.size == 0 or ii.size == 0:
        raise ValueError("learning weights needs genuine and impostor pairs")
    mg, vg = _agreement_stats(templates, gi, gj, probes)
    mi, vi = _agreement_stats(templates, ii, ij, probes)
    spread = (vg + vi) / 2.0
    score = np.where(spread > 0, np.maximum(mg - mi, 0.0) / np.where(spread > 0, spread, 1.0), 0.0)
    top = score.max()
    if top <= 0:
        return np.ones(templates.shape[1] // 4, np.int32)  # nothing to learn: unit weights
    return np.rint(score / top * MAX_WEIGHT).astype(np.int32)


def fuse(templates, weights=None) -> np.ndarray:
    """int32 weights of one record enrolled from several captures (rows of
    templates), as the gallery library fuses them: each word's weight (1
    when weights is None) times its stability, the captures' mean pairwise
    agreement above chance (16 of 32 bits), in MAX_WEIGHT steps:
        w_k * MAX_WEIGHT * max(0, mean_pairs(e_k) - 16) / 16, rounded.
    With one capture the weights are returned unchanged."""
    return _core.fuse_weights(np.asarray(templates, np.uint8), weights)


# The first line of every weights file written here: only such a file (or
# an empty one) is replaced.
WEIGHTS_SIGNATURE = "# orv weights"


def write_weights(path, weights, comment="", inputs=()) -> None:
    """A weights file: a comment line, then 8 weights a line.  It replaces
    only an earlier weights file (one that starts as this one does) or an
    empty file, never one of inputs; OSError otherwise."""
    lines = [f"{WEIGHTS_SIGNATURE}: {comment}" if comment else WEIGHTS_SIGNATURE]
    values = [str(int(w)) for w in np.asarray(weights).ravel()]
    lines += [" ".join(values[k:k + 8]) for k in range(0, len(values), 8)]
    write_file(path, "\n".join(lines) + "\n", signature=WEIGHTS_SIGNATURE, kind="weights file",
               inputs=inputs)


def _rates(templates, labels, weights, template_bytes, probes=None):
    scale = fine_scale(weights, template_bytes)
    pair_scores = score_pairs if probes is None else pair_scorer(probes)
    scores = pair_scores(templates, labels, weights=weights, score_scale=scale)
    if scores["genuine"].size == 0 or scores["impostor"].size == 0:
        return None
    m = metrics(scores["genuine"], scores["impostor"], targets=(1e-3,))
    at = m["fnmr_at_fmr"][0]
    return {"eer": m["eer"]["eer"], "fnmr_at_fmr_1e-3": at.get("fnmr"), "d_prime": m["d_prime"]}


def cross_validate(templates, labels, folds=4, seed=0, probes=None, on_fold=None):
    """Per fold: unit-weight and learned-weight rates on its held-out
    subjects (with probes, robust.probe_variants of the templates' images:
    learned and scored with that tolerance). on_fold(), when given, is
    called after each fold."""
    labels = np.asarray(labels)
    subjects = np.unique(labels)
    if folds < 2 or len(subjects) < 2 * folds:
        raise ValueError(f"{folds} folds need at least {2 * folds} subjects and 2 folds, "
                         f"got {len(subjects)} subjects")
    fold_of = {s: n % folds for n, s in enumerate(subjects)}
    fold = np.asarray([fold_of[s] for s in labels])
    units = np.ones(templates.shape[1] // 4, np.int32)
    rows = []
    for f in range(folds):
        train, test = fold != f, fold == f
        part = (lambda keep: None) if probes is None else (lambda keep: probes[keep])
        learned = learn(templates[train], labels[train], seed=seed, probes=part(train))
        rows.append({
            "fold": f, "test_subjects": int(len(np.unique(labels[test]))),
            "unit": _rates(templates[test], labels[test], units, templates.shape[1], part(test)),
            "learned": _rates(templates[test], labels[test], learned, templates.shape[1],
                              part(test)),
        })
        if on_fold is not None:
            on_fold()
    return rows


def _mean(rows, kind, key):
    values = [r[kind][key] for r in rows if r[kind] is not None and r[kind][key] is not None]
    return float(np.mean(values)) if values else None


def _rate(value) -> str:
    return "n/a (too few impostor pairs)" if value is None else f"{value:.4f}"


def format_text(report) -> str:
    lines = [f"data: {report['data']}: {report['images']} templates, {report['subjects']} subjects"]
    if report.get("tolerance"):
        lines.append(f"pairs aligned and scored by the best of {report['tolerance']['variants']} "
                     "probe variants")
    lines += [f"cross-validation, {len(report['folds'])} folds by subject (held-out fold: unit -> learned):"]
    for r in report["folds"]:
        u, w = r["unit"], r["learned"]
        if u is None or w is None:
            lines.append(f"  fold {r['fold']}: no genuine or impostor pair")
            continue
        lines.append(f"  fold {r['fold']}: EER {u['eer']:.4f} -> {w['eer']:.4f}, FNMR@1e-3 "
                     f"{_rate(u['fnmr_at_fmr_1e-3'])} -> {_rate(w['fnmr_at_fmr_1e-3'])}, "
                     f"d' {u['d_prime']:.2f} -> {w['d_prime']:.2f}")
    m = report["mean"]
    if m["unit_eer"] is not None:
        lines.append(f"  mean: EER {m['unit_eer']:.4f} -> {m['learned_eer']:.4f}")
    w = report["weights"]
    lines.append(f"weights (learned on all of the data): {w['nonzero']} of {w['words']} words "
                 f"nonzero, sum {w['sum']}, written to {report['output']}")
    return "\n".join(lines) + "\n"


def main(argv=None) -> int:
    parser = argument_parser(
        "Learn word weights for OrvMatch from a labelled image set.",
        epilog="Exit status: 0 the weights file was written; 2 usage or set-up error, or data "
               "that cannot be read.")
    parser.add_argument("-o", "--output", required=True, help="weights file to write")
    parser.add_argument("--folds", type=int, default=4, help="cross-validation folds (default 4)")
    args = parser.parse_args(argv)
    # Learning reads pairs of captures at unit weights, with the tolerance
    # options if given: options that change the scoring otherwise would be
    # silently ignored, so they are refused.
    unused = [name for name, given in (
        ("--weights", args.weights), ("--score-scale", args.score_scale),
        ("--score-offset", args.score_offset), ("--enrol-captures", args.enrol_captures),
        ("--probes-from", args.probes_from), ("--fuse", args.fuse)) if given]
    if unused:
        print(f"{parser.prog}: {', '.join(unused)}: not used in learning weights", file=sys.stderr)
        return 2
    try:
        config = {k: getattr(args, k) for k in CONFIG_OPTIONS if getattr(args, k) is not None}
        extractor = orv.Extractor(**config)
        dataset = load_dataset(args.data)
        stages = Stages(on_terminal(args.quiet))
        templates, kept, failures = enrol(dataset, extractor, args.fit, args.jobs or None,
                                          min_texture=args.min_texture, progress=stages,
                                          limits=limits_of(args))
        names = [dataset.subjects[i] for i in kept]
        subjects = sorted(set(names))
        labels = np.asarray([subjects.index(n) for n in names], dtype=np.int64)
        variants = robust.from_arguments(args)
        probes = None
        if variants.active:
            probes = probe_variants(dataset, kept, extractor, args.fit, variants, args.jobs or None,
                                    limits_of(args), stages)
        with stages.stage(args.folds + 1, "weight sets learned") as bar:
            folds = cross_validate(templates, labels, args.folds, args.seed, probes, bar.advance)
            weights = learn(templates, labels, seed=args.seed, probes=probes)
            bar.advance()
        tolerance = f", pairs aligned by {variants.count()} probe variants" if probes is not None else ""
        write_weights(args.output, weights,
                      f"learn-weights {args.data}: {len(kept)} templates, "
                      f"{len(subjects)} subjects{tolerance}", inputs=[args.data])
    except (OSError, ValueError) as error:
        print(f"{parser.prog}: {error}", file=sys.stderr)
        return 2
    report = {
        "data": str(args.data), "images": int(len(kept)), "subjects": len(subjects),
        "failed_to_enrol": len(failures), "output": args.output, "folds": folds,
        "tolerance": variants.describe() if probes is not None else None,
        "mean": {"unit_eer": _mean(folds, "unit", "eer"),
                 "learned_eer": _mean(folds, "learned", "eer"),
                 "unit_fnmr_at_fmr_1e-3": _mean(folds, "unit", "fnmr_at_fmr_1e-3"),
                 "learned_fnmr_at_fmr_1e-3": _mean(folds, "learned", "fnmr_at_fmr_1e-3")},
        "weights": {"words": int(weights.size), "nonzero": int(np.count_nonzero(weights)),
                    "sum": int(weights.sum())},
    }
    sys.stdout.write(json.dumps(report, indent=2) + "\n" if args.json else format_text(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())


# ------------------------------------------------- multi-capture enrolment


def enrolment_pairs(templates, labels, captures, *, probes=None, fuse=False, weights=None,
                    score_scale, score_offset=0, threads=None, probes_from=None):
    """Genuine and impostor scores of probes against multi-capture records.

    Each subject's first `captures` templates (in data order) are its record;
    its templates from the probes_from-th on (default: `captures`) are
    probes, scored against every record as the best
    over the record's templates (and over the probe's variants: probes, from
    orv.robust.probe_variants, else the templates themselves). With fuse,
    a record scores with fuse(its templates, weights) at the same
    score_scale, so that scores of records with different weight sums stay
    on one scale (OrvMatch divides by the weight sum). Returns the dict of
    orv.pairs.score_pairs; subjects with no probe left only enrol."""
    labels = np.asarray(labels)
    templates = np.asarray(templates, np.uint8)
    variants = templates[:, None, :] if probes is None else np.asarray(probes, np.uint8)
    per = variants.shape[1]
    first_probe = captures if probes_from is None else max(probes_from, captures)
    record_rows, probe_rows, seen = {}, [], {}
    for index, subject in enumerate(labels):
        rows = record_rows.setdefault(int(subject), [])
        place = seen.get(int(subject), 0)
        seen[int(subject)] = place + 1
        if place < captures:
            rows.append(index)
        elif place >= first_probe:
            probe_rows.append(index)
    probe_rows = np.asarray(probe_rows, dtype=np.intp)
    stack = variants[probe_rows].reshape(-1, templates.shape[1])
    genuine, impostor, invalid = [], [], 0
    for subject, rows in record_rows.items():
        if probe_rows.size == 0:
            break
        record = templates[rows]
        w = fuse_or(record, weights, fuse)
        s = orv.score_matrix(stack, record, weights=w, score_scale=score_scale,
                             score_offset=score_offset, threads=threads).astype(np.int64)
        best = s.reshape(probe_rows.size, per * len(rows)).max(axis=1)
        valid = best != SCORE_INVALID
        invalid += int(np.sum(~valid))
        same = labels[probe_rows] == subject
        genuine.append(best[same & valid])
        impostor.append(best[~same & valid])
    empty = np.zeros(0, np.int64)
    g = np.concatenate(genuine) if genuine else empty
    i = np.concatenate(impostor) if impostor else empty
    return {"genuine": g, "impostor": i, "genuine_pairs": int(g.size),
            "impostor_pairs": int(i.size), "sampled": False, "invalid": invalid}


def fuse_or(record, weights, fused):
    """The weights a record scores with: fused, or the given ones."""
    return fuse(record, weights) if fused else weights
