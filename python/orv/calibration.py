"""Thresholds for a chosen false-match rate that the impostor scores back.

    python3 -m orv.calibration DATA -o calibration.json [options]

A row of the table says: accept scores at or above THRESHOLD and the
false-match rate is at most FMR. Each row is backed in one of three ways,
and the file says which:

- "measured": the impostor pairs show the rate with ten or more false
  matches; the threshold is the lowest score at which the measured FMR is
  at most the rate.
- "bound": fewer false matches than that; the threshold is the lowest score
  at which the one-sided 95 % Clopper-Pearson upper bound on the FMR (from
  the false matches at or above it) is at most the rate. With no false
  match at all the bound is about 3 / impostor pairs, the lowest rate the
  data can back on its own.
- "tail model": below that, a normal tail (a straight line through the
  normal quantiles of the measured FMR) fitted to the scores of the
  highest 5 % of the impostor pairs that ten or more false matches
  measure, lowered until it lies at or above the measured FMR at each of
  them, and checked: off by more than a factor of 2 at any of them, or
  below the lower confidence bound (95 % over all of them) at any higher
  score, it is "poor"
  and gives no rows. It extrapolates at most a hundredfold below the
  bound's lowest rate.

Whatever the way, a threshold is never below one at which the measured FMR
exceeds its rate (so rates below 1 / impostor pairs sit above the highest
impostor score), and a lower rate never gets a lower threshold. Rates no
way backs have no row: `orv verify --fmr` refuses them and names the
lowest rate the file backs. A binomial over "effective" degrees of freedom,
fitted to the mean and variance, describes the bulk of the scores.

The file is JSON:

    {"orv_calibration": 1, "template_bytes": 1296, "score_scale": 419904,
     "score_offset": 0, "weights": null, "score_range": [0, 10368],
     "confidence": 0.95, "model": {...}, "fit": {...}, "source": {...},
     "table": [{"fmr": 0.1, "threshold": 5761, "method": "measured",
                "measured": true, "false_matches": 7076, "measured_fmr": ...,
                "fmr_upper": ..., "model_fmr": ...}, ...]}

"fmr_upper" is the 95 % upper confidence bound on the FMR at the row's
threshold from the impostor pairs alone; "measured" (true for measured
rows) is kept for readers of older files. `orv verify --fmr F` and
`orv identify --fmr F` score with the file's constants (and its weights;
null means unit weights) and accept at the threshold of the table row with
the largest fmr <= F.
"""
from __future__ import annotations

import json
import math
import sys

import numpy as np
from scipy.special import betainc, betaincinv, ndtr, ndtri

import orv

from . import evaluate as ev
from ._files import write_file
from .pairs import read_weights

FORMAT_VERSION = 1
# What every calibration file written here holds in its first bytes: only
# such a file (or an empty one) is replaced.
CALIBRATION_SIGNATURE = '"orv_calibration"'
# 1e-1, 5e-2, 2e-2, 1e-2, ... 1e-8, each the double nearest its decimal form.
TABLE_FMRS = tuple(sorted((float(f"{m}e-{e}") for e in range(1, 9) for m in (1, 2, 5)
                           if (m, e) not in ((2, 1), (5, 1))), reverse=True))
CONFIDENCE = 0.95
# False matches that measure a rate well enough to take it as it is
# (their count is then known within about a factor of 2 at 95 %).
MEASURED_COUNT = 10
TAIL_SHARE = 0.05  # the share of the highest impostor scores the tail model fits
TAIL_COUNT = 50  # the fewest scores it fits: no tail model below 1000 impostor pairs
EXTRAPOLATION = 100.0  # how far below the bound's lowest rate the tail model may go
GOOD_FACTOR, FAIR_FACTOR = 1.5, 2.0


class ScoreUnits:
    """The link between scores and agreeing-bit fractions under one set of
    score constants: score = S // d - trunc(offset / bytes) with S the
    weighted count of agreeing bits and d = (W x bytes) // scale."""

    def __init__(self, weight_sum: int, template_bytes: int, score_scale: int, score_offset: int):
        self.full = 32 * int(weight_sum)  # S of identical templates
        self.divisor = int(weight_sum) * int(template_bytes) // int(score_scale)
        self.shift = int(score_offset / template_bytes)
        if weight_sum <= 0 or self.divisor <= 0:
            raise ValueError("calibration needs a positive weight sum and a scale below "
                             "weight sum x template bytes")

    def lowest_fraction(self, scores):
        """The smallest agreeing fraction that gives each score."""
        return (np.asarray(scores, np.float64) + self.shift) * self.divisor / self.full

    def fraction(self, scores):
        """The middle of the fractions that give each score."""
        return self.lowest_fraction(scores) + (self.divisor - 1) / 2.0 / self.full

    @property
    def identical(self) -> int:
        return self.full // self.divisor - self.shift

    @property
    def lowest(self) -> int:
        return -self.shift


def fit_binomial(fractions):
    """(p, N): the binomial whose mean and variance the fractions have."""
    x = np.asarray(fractions, np.float64)
    p, variance = float(x.mean()), float(x.var())
    if not 0 < p < 1 or variance <= 0 or x.min() == x.max():
        raise ValueError("impostor scores without spread: no binomial fits them")
    return p, p * (1 - p) / variance


def binomial_tail(p: float, dof: float, fractions):
    """P(Bin(dof, p) >= dof x) for each fraction x, continuous in x."""
    k = dof * np.asarray(fractions, np.float64)
    inside = (k > 0) & (k <= dof)
    out = np.where(k <= 0, 1.0, 0.0)
    out[inside] = betainc(k[inside], dof - k[inside] + 1.0, p)
    return out


def upper_bound(false_matches, pairs: int, confidence: float = CONFIDENCE):
    """The one-sided Clopper-Pearson upper confidence bound on a rate seen
    false_matches times in `pairs` trials (1 - (1 - confidence)^(1/pairs)
    for none: about 3 / pairs at 95 %)."""
    k = np.asarray(false_matches, np.float64)
    out = np.ones_like(k)
    below = k < pairs
    out[below] = betaincinv(k[below] + 1.0, pairs - k[below], confidence)
    return out


def lowest_bound_rate(pairs: int, confidence: float = CONFIDENCE) -> float:
    """The lowest rate that `pairs` impostor pairs back without a model."""
    return float(upper_bound([0], pairs, confidence)[0])


def false_matches(sorted_impostor, thresholds):
    """How many impostor scores lie at or above each threshold."""
    return sorted_impostor.size - np.searchsorted(sorted_impostor, thresholds, "left")


class TailModel:
    """A normal tail fitted to the highest TAIL_SHARE of the impostor scores:
    FMR(t) = 1 - Phi(a + b t), a and b the least-squares line through the
    normal quantiles of the measured FMR at each of the tail's scores that
    ten or more false matches measure, then lowered (`fitted_intercept`
    keeps the first a) until the model is at or above the measured FMR at
    every one of them."""

    def __init__(self, sorted_impostor):
        n = sorted_impostor.size
        if n * TAIL_SHARE < TAIL_COUNT * (1 - 1e-9):
            raise ValueError(f"a tail model needs {math.ceil(TAIL_COUNT / TAIL_SHARE)} or more "
                             "impostor pairs")
        self.values, self.measured = _tail_points(sorted_impostor)
        if self.values.size < 3:
            raise ValueError("too few distinct scores in the impostor tail to fit it")
        z = ndtri(1.0 - self.measured)
        slope, intercept = np.polyfit(self.values.astype(np.float64), z, 1)
        if not slope > 0:
            raise ValueError("the impostor tail does not fall: no tail model")
        self.slope, self.fitted_intercept = float(slope), float(intercept)
        self.intercept = min(self.fitted_intercept, float(np.min(z - slope * self.values)))

    def fmr(self, thresholds):
        return ndtr(-(self.intercept + self.slope * np.asarray(thresholds, np.float64)))

    def describe(self):
        return {"kind": "normal tail", "start": int(self.values[0]), "slope": self.slope,
                "intercept": self.intercept, "fitted_intercept": self.fitted_intercept}


def _tail_points(sorted_impostor):
    """(scores, measured FMR) at each distinct score of the highest
    TAIL_SHARE of the impostor scores with ten or more false matches."""
    n = sorted_impostor.size
    values = np.unique(sorted_impostor)
    counts = false_matches(sorted_impostor, values)
    keep = (counts <= TAIL_SHARE * n) & (counts >= MEASURED_COUNT)
    return values[keep], counts[keep] / n


def check_tail(model: TailModel | None, sorted_impostor):
    """The tail model against the impostor tail: the worst factor between the
    two at every score that ten or more false matches measure ("good" up to
    x1.5, "fair" up to x2, else "poor"), and "poor" too when the model lies
    below the lower confidence bound (95 % over all of them) at any higher
    score, with fewer false matches; "untested" without a model."""
    if model is None:
        return {"checked_scores": 0, "worst_tail_factor": None, "points": [],
                "verdict": "untested"}
    n = sorted_impostor.size
    values, measured = model.values, model.measured
    modelled = model.fmr(values)
    factors = np.exp(np.abs(np.log(modelled / measured)))
    worst = float(factors.max())
    verdict = "good" if worst <= GOOD_FACTOR else "fair" if worst <= FAIR_FACTOR else "poor"
    # The few false matches above the well-measured tail must not contradict it.
    rare = np.unique(sorted_impostor[sorted_impostor > values[-1]])
    counts = false_matches(sorted_impostor, rare)
    # 95 % for the whole set of scores (Bonferroni): each is one more test.
    alpha = (1.0 - CONFIDENCE) / max(rare.size, 1)
    lower = betaincinv(counts.astype(np.float64), n - counts + 1.0, alpha)
    contradicted = int(np.sum(model.fmr(rare) < lower))
    if contradicted:
        verdict = "poor"
    # A few of the checked points for the reader: each decade's first and the worst.
    shown = sorted({int(np.argmax(measured <= r)) for r in 10.0 ** -np.arange(1, 9)
                    if (measured <= r).any()} | {int(np.argmax(factors))})
    points = [{"threshold": int(values[i]), "measured_fmr": float(measured[i]),
               "model_fmr": float(modelled[i]), "ratio": float(modelled[i] / measured[i])}
              for i in shown]
    return {"checked_scores": int(values.size), "worst_tail_factor": worst,
            "contradicted_scores": contradicted, "points": points, "verdict": verdict}


def score_range(weights, template_bytes: int, score_scale: int, score_offset: int):
    """(lowest, highest): the scores OrvMatch can give under these constants."""
    scale = orv.score_scale(template_bytes, weights, score_scale, score_offset)
    return scale["lowest"], scale["highest"]


def calibrate(impostor, *, template_bytes, score_scale, score_offset=0, weights=None,
              fmrs=TABLE_FMRS, source=None):
    """The calibration file's content (a dict) from impostor scores made with
    these constants; weights None means unit weights. Raises ValueError
    when the scores back no rate of `fmrs`."""
    impostor = np.asarray(impostor, np.int64)
    n = int(impostor.size)
    words = template_bytes // 4
    weight_list = None if weights is None else [int(w) for w in np.asarray(weights).ravel()]
    unit = [1] * words if weight_list is None else weight_list
    units = ScoreUnits(sum(unit), template_bytes, score_scale, score_offset)
    if n < 2:
        raise ValueError("fewer than two impostor pairs: nothing to calibrate")
    ordered = np.sort(impostor)
    try:  # the bulk's description only: the table never depends on it
        p, dof = fit_binomial(units.fraction(impostor))
        bulk = {"kind": "binomial", "p": p, "degrees_of_freedom": dof,
                "ks_distance": _ks_distance(p, dof, units, ordered)}
    except ValueError:
        bulk = None
    try:
        tail = TailModel(ordered)
    except ValueError:
        tail = None
    fit = check_tail(tail, ordered)
    bound_floor = lowest_bound_rate(n)
    model_floor = bound_floor / EXTRAPOLATION if tail and fit["verdict"] != "poor" else None

    # Every threshold from the lowest score to one above the highest.
    low, high = score_range(unit, template_bytes, score_scale, score_offset)
    candidates = np.arange(min(low, int(ordered[0])), max(high, int(ordered[-1])) + 2)
    counts = false_matches(ordered, candidates)
    measured = counts / n
    upper = upper_bound(counts, n)
    modelled = tail.fmr(candidates) if tail else None
    table, floor = [], 0
    for fmr in sorted(fmrs, reverse=True):
        limit = fmr * (1 + 1e-12)
        # Never below a threshold at which the data shows more than the rate.
        at = max(floor, int(np.argmax(measured <= limit)))
        if n * fmr >= MEASURED_COUNT * (1 - 1e-9):
            method = "measured"
        elif fmr >= bound_floor * (1 - 1e-12):
            method = "bound"
            at = max(at, int(np.argmax(upper <= limit)))
        elif model_floor is not None and fmr >= model_floor * (1 - 1e-12):
            method = "tail model"
            if not (modelled <= limit).any():
                break
            at = max(at, int(np.argmax(modelled <= limit)))
        else:
            break
        floor = at  # a lower rate never gets a lower threshold
        table.append({"fmr": fmr, "threshold": int(candidates[at]), "method": method,
                      "measured": method == "measured", "false_matches": int(counts[at]),
                      "measured_fmr": float(measured[at]), "fmr_upper": float(upper[at]),
                      "model_fmr": None if modelled is None else float(modelled[at])})
    if not table:
        highest = max(fmrs)
        raise ValueError(f"{n} impostor pairs back no rate of the table: FMR {highest:g} needs "
                         f"{math.ceil(math.log(1 - CONFIDENCE) / math.log(1 - highest))} or more")
    return {
        "orv_calibration": FORMAT_VERSION,
        "template_bytes": int(template_bytes),
        "score_scale": int(score_scale),
        "score_offset": int(score_offset),
        "weights": weight_list,
        "score_range": [low, high],
        "confidence": CONFIDENCE,
        "model": {"bulk": bulk,
                  "tail": None if tail is None else tail.describe(),
                  "impostor_mean": float(impostor.mean()), "impostor_std": float(impostor.std())},
        "fit": fit,
        "backed": {"measured_down_to": MEASURED_COUNT / n, "bound_down_to": bound_floor,
                   "model_down_to": model_floor},
        "source": dict(source or {}, impostor_pairs=n),
        "table": table,
    }


def _ks_distance(p, dof, units, ordered):
    values, first = np.unique(ordered, return_index=True)
    measured = 1.0 - first / ordered.size
    return float(np.max(np.abs(measured - binomial_tail(p, dof, units.lowest_fraction(values)))))


def threshold_for(calibration, fmr: float):
    """The table row for a requested FMR: the one with the largest fmr <= it.
    Raises ValueError when every row's rate is above it."""
    rows = [row for row in calibration["table"] if row["fmr"] <= fmr * (1 + 1e-9)]
    if not rows:
        lowest = min(row["fmr"] for row in calibration["table"])
        raise ValueError(f"the calibration backs FMR down to {lowest:g}, not {fmr:g} "
                         f"({calibration['source']['impostor_pairs']} impostor pairs)")
    return max(rows, key=lambda row: row["fmr"])


def _scale_text(calibration) -> str:
    low, high = calibration["score_range"]
    weight_sum = (calibration["template_bytes"] // 4 if calibration["weights"] is None
                  else sum(calibration["weights"]))
    fine = (calibration["score_offset"] == 0
            and calibration["score_scale"] == weight_sum * calibration["template_bytes"])
    return (f"scores {low} ... {high} at score scale {calibration['score_scale']}"
            + ((" (agreeing bits)" if calibration["weights"] is None
                else " (weighted agreeing bits)") if fine else ""))


def format_text(calibration) -> str:
    m, fit, backed = calibration["model"], calibration["fit"], calibration["backed"]
    bulk, tail = m["bulk"], m["tail"]
    n = calibration["source"]["impostor_pairs"]
    lines = [
        f"impostor pairs {n}: mean {m['impostor_mean']:.1f}, std {m['impostor_std']:.2f}; "
        + _scale_text(calibration),
        "bulk: no spread to fit" if bulk is None else
        f"bulk: binomial p {bulk['p']:.4f} with {bulk['degrees_of_freedom']:.1f} effective degrees "
        f"of freedom, Kolmogorov-Smirnov distance {bulk['ks_distance']:.4f}",
    ]
    if tail is None:
        lines.append("tail model: none (too few impostor pairs)")
    else:
        lines.append(f"tail model: normal above score {tail['start']}, FMR(t) = 1 - Phi("
                     f"{tail['intercept']:.3f} + {tail['slope']:.5f} t) (fitted intercept "
                     f"{tail['fitted_intercept']:.3f}, lowered to the measured tail)")
    if fit["checked_scores"]:
        lines.append(f"fit of the tail: {fit['verdict']}; off by up to "
                     f"x{fit['worst_tail_factor']:.2f} over the {fit['checked_scores']} scores "
                     f"with {MEASURED_COUNT} or more false matches"
                     + (f"; below the lower confidence bound at "
                        f"{fit['contradicted_scores']} higher scores"
                        if fit["contradicted_scores"] else ""))
        for row in fit["points"]:
            lines.append(f"  threshold {row['threshold']}: measured FMR {row['measured_fmr']:.2e}, "
                         f"model {row['model_fmr']:.2e}")
    else:
        lines.append(f"fit of the tail: {fit['verdict']}")
    confidence = f"{calibration['confidence'] * 100:g} %"
    lines.append(f"FMR       threshold  method      false matches  measured FMR  "
                 f"{confidence} upper bound  model FMR")
    for row in calibration["table"]:
        model = f"{row['model_fmr']:.2e}" if row["method"] == "tail model" else "-"
        lines.append(f"{row['fmr']:<8.0e}  {row['threshold']:9d}  {row['method']:<10}  "
                     f"{row['false_matches']:13d}  {row['measured_fmr']:12.2e}  "
                     f"{row['fmr_upper']:16.2e}  {model}")
    lowest = calibration["table"][-1]["fmr"]
    reason = (f"the tail model extrapolates at most x{EXTRAPOLATION:g} below "
              f"{backed['bound_down_to']:.2e}" if backed["model_down_to"] is not None else
              f"without a sound tail model, {n} impostor pairs back rates down to "
              f"{backed['bound_down_to']:.2e}")
    if lowest > min(TABLE_FMRS):
        lines.append(f"no row below FMR {lowest:g}: {reason}")
    return "\n".join(lines) + "\n"


def main(argv=None) -> int:
    parser = ev.argument_parser(
        "Fit the impostor scores of DATA and write a calibration file.",
        epilog="Exit status: 0 the calibration file was written; 1 fewer than two impostor pairs "
               "to fit; 2 usage or set-up error, or data that cannot be read.")
    parser.add_argument("-o", "--output", required=True, help="calibration file to write")
    args = parser.parse_args(argv)
    try:
        result, scores = ev.run(args)
        if scores["impostor"].size < 2:
            print(ev.format_text(result), end="", file=sys.stderr)
            print(f"{parser.prog}: fewer than two impostor pairs: nothing to fit", file=sys.stderr)
            return 1
        weights = None
        if args.weights:
            weights = read_weights(args.weights, result["template_bytes"] // 4)
        calibration = calibrate(
            scores["impostor"], template_bytes=result["template_bytes"],
            score_scale=result["score"]["scale"], score_offset=result["score"]["offset"],
            weights=weights, source={"data": result["data"], **result["counts"],
                                     # best-of-many scores have their own impostor tail
                                     **({"tolerance": result["tolerance"]}
                                        if "tolerance" in result else {})})
        text = json.dumps(calibration, indent=1) + "\n"
        write_file(args.output, text, signature=CALIBRATION_SIGNATURE, anywhere=True,
                   kind="calibration file", inputs=[p for p in (args.data, args.weights) if p])
    except (OSError, ValueError) as error:
        print(f"{parser.prog}: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(json.dumps(calibration, indent=2) + "\n" if args.json
                     else format_text(calibration))
    return 0


if __name__ == "__main__":
    sys.exit(main())
