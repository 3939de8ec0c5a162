"""Thresholds for a chosen false-match rate, from a model of impostor scores.

    python3 -m orv.calibration DATA -o calibration.json [options]

Two unrelated templates agree in a fraction x of their bits. Were the bits
independent coin flips, x would be binomial over all 10368 of them; they are
not, but x stays close to a binomial over fewer, "effective", degrees of
freedom N, estimated from the impostor mean p and variance v of x:

    N = p (1 - p) / v,   FMR(x) = P(Bin(N, p) >= N x) = I_p(N x, N - N x + 1)

(I the regularised incomplete beta function, which extends the binomial
tail to the real N x.) The fit is checked against the measured tail and
reported. Impostor tails are often heavier than this binomial (look-alike
subjects), so the table extrapolates with the smaller N of a binomial that
also passes through every well-measured tail point (ten false matches or
more). The calibration file maps false-match rates 1e-1 ... 1e-8 to score
thresholds: where the data can show the rate, the lowest score whose
measured FMR is at most the rate; below that, the lowest score whose
modelled FMR is; never below the threshold of a higher rate. Rates below
3 / impostor pairs thus come from the model alone, and the file says so.

The file is JSON:

    {"orv_calibration": 1, "template_bytes": 1296, "score_scale": 419904,
     "score_offset": 0, "weights": null,
     "model": {"kind": "binomial", "p": ..., "degrees_of_freedom": ...},
     "fit": {...}, "source": {...},
     "table": [{"fmr": 0.1, "threshold": 5790, "model_fmr": ...,
                "measured_fmr": ..., "measured": true}, ...]}

`orv verify --fmr F` and `orv identify --fmr F` score with the file's
constants (and its weights; null means unit weights) and accept at the
threshold of the table row with the largest fmr <= F.
"""
from __future__ import annotations

import json
import math
import sys

import numpy as np
from scipy.optimize import brentq
from scipy.special import betainc

from . import evaluate as ev
from .metrics import supports
from .pairs import read_weights

FORMAT_VERSION = 1
# 1e-1, 5e-2, 2e-2, 1e-2, ... 1e-8, each the double nearest its decimal form.
TABLE_FMRS = tuple(sorted((float(f"{m}e-{e}") for e in range(1, 9) for m in (1, 2, 5)
                           if (m, e) not in ((2, 1), (5, 1))), reverse=True))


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


def fit_binomial(fractions):
    """(p, N): the binomial whose mean and variance the fractions have."""
    x = np.asarray(fractions, np.float64)
    p, variance = float(x.mean()), float(x.var())
    if not 0 < p < 1 or variance <= 0:
        raise ValueError("impostor scores without spread: no binomial fits them")
    return p, p * (1 - p) / variance


def binomial_tail(p: float, dof: float, fractions):
    """P(Bin(dof, p) >= dof x) for each fraction x, continuous in x."""
    k = dof * np.asarray(fractions, np.float64)
    inside = (k > 0) & (k <= dof)
    out = np.where(k <= 0, 1.0, 0.0)
    out[inside] = betainc(k[inside], dof - k[inside] + 1.0, p)
    return out


def _measured_tail(impostor):
    """(values, P(score >= value)) over the distinct impostor scores."""
    values, counts = np.unique(np.asarray(impostor, np.int64), return_counts=True)
    return values, 1.0 - (np.cumsum(counts) - counts) / counts.sum()


def _tail_points(impostor):
    """(threshold, measured FMR) at the decade rates with ten or more false
    matches behind them."""
    values, tail = _measured_tail(impostor)
    points = []
    for target in (1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6):
        if len(impostor) * target < 10:
            break
        at = int(np.argmax(tail <= target))
        points.append((int(values[at]), float(tail[at])))
    return points


def check_fit(p, dof, units: ScoreUnits, impostor):
    """How well the model matches the impostor scores: the Kolmogorov-Smirnov
    distance between the two distributions, and the measured and modelled
    FMR at the thresholds of the decade rates the data shows well."""
    values, measured = _measured_tail(impostor)
    model = binomial_tail(p, dof, units.lowest_fraction(values))
    tail = []
    for threshold, fmr in _tail_points(impostor):
        modelled = float(binomial_tail(p, dof, units.lowest_fraction([threshold]))[0])
        tail.append({"threshold": threshold, "measured_fmr": fmr, "model_fmr": modelled,
                     "ratio": modelled / fmr})
    worst = max((abs(math.log10(max(row["ratio"], 1e-300))) for row in tail), default=0.0)
    verdict = "good" if worst <= math.log10(2) else "fair" if worst <= 1 else "poor"
    return {"ks_distance": float(np.max(np.abs(measured - model))), "tail": tail,
            "worst_tail_factor": 10**worst, "verdict": verdict}


def tail_degrees_of_freedom(p, dof, units: ScoreUnits, impostor):
    """The degrees of freedom the table extrapolates with: the fewest of dof
    and, for each well-measured tail point, the N whose binomial passes
    through it. Impostor tails heavier than the mean-variance binomial thus
    get higher, honest thresholds; a binomial sample keeps about dof."""
    best = dof
    for threshold, fmr in _tail_points(impostor):
        x = float(units.lowest_fraction([threshold])[0])
        if not p < x < 1:
            continue

        def gap(n, x=x, fmr=fmr):
            return math.log(max(float(binomial_tail(p, n, [x])[0]), 1e-300)) - math.log(fmr)

        if gap(dof) < 0 < gap(1.0):  # the model at dof falls below this point
            best = min(best, brentq(gap, 1.0, dof, xtol=1e-6))
    return best


def calibrate(impostor, *, template_bytes, score_scale, score_offset=0, weights=None,
              fmrs=TABLE_FMRS, source=None):
    """The calibration file's content (a dict) from impostor scores made with
    these constants; weights None means unit weights."""
    impostor = np.asarray(impostor, np.int64)
    words = template_bytes // 4
    weight_list = None if weights is None else [int(w) for w in np.asarray(weights).ravel()]
    weight_sum = words if weight_list is None else sum(weight_list)
    units = ScoreUnits(weight_sum, template_bytes, score_scale, score_offset)
    p, dof = fit_binomial(units.fraction(impostor))

    extrapolation = tail_degrees_of_freedom(p, dof, units, impostor)

    candidates = np.arange(units.identical - units.full // units.divisor, units.identical + 2)
    model = binomial_tail(p, extrapolation, units.lowest_fraction(candidates))
    sorted_impostor = np.sort(impostor)
    measured = (impostor.size - np.searchsorted(sorted_impostor, candidates, "left")) / impostor.size
    table, floor = [], 0
    for fmr in sorted(fmrs, reverse=True):
        row = {"fmr": fmr, "measured": supports(impostor.size, fmr)}
        rates = measured if row["measured"] else model
        at = max(floor, int(np.argmax(rates <= fmr * (1 + 1e-12))))
        floor = at  # a lower rate never gets a lower threshold
        row.update(threshold=int(candidates[at]), model_fmr=float(model[at]),
                   measured_fmr=float(measured[at]))
        table.append(row)
    return {
        "orv_calibration": FORMAT_VERSION,
        "template_bytes": int(template_bytes),
        "score_scale": int(score_scale),
        "score_offset": int(score_offset),
        "weights": weight_list,
        "model": {"kind": "binomial", "p": p, "degrees_of_freedom": dof,
                  "tail_degrees_of_freedom": extrapolation,
                  "impostor_mean": float(impostor.mean()), "impostor_std": float(impostor.std())},
        "fit": check_fit(p, dof, units, impostor),
        "source": dict(source or {}, impostor_pairs=int(impostor.size)),
        "table": table,
    }


def threshold_for(calibration, fmr: float):
    """The table row for a requested FMR: the one with the largest fmr <= it.
    Raises ValueError when every row's rate is above it."""
    rows = [row for row in calibration["table"] if row["fmr"] <= fmr * (1 + 1e-9)]
    if not rows:
        lowest = min(row["fmr"] for row in calibration["table"])
        raise ValueError(f"the calibration goes down to FMR {lowest:g}, not {fmr:g}")
    return max(rows, key=lambda row: row["fmr"])


def format_text(calibration) -> str:
    m, fit = calibration["model"], calibration["fit"]
    lines = [
        f"impostor pairs {calibration['source']['impostor_pairs']}: mean {m['impostor_mean']:.1f}, "
        f"std {m['impostor_std']:.2f} at score scale {calibration['score_scale']}",
        f"binomial model: p {m['p']:.4f}, {m['degrees_of_freedom']:.1f} effective degrees of freedom "
        f"(mean and variance); the table extrapolates with {m['tail_degrees_of_freedom']:.1f}",
        f"fit: {fit['verdict']}; Kolmogorov-Smirnov distance {fit['ks_distance']:.4f}; "
        f"measured tail off by up to x{fit['worst_tail_factor']:.2f}",
    ]
    for row in fit["tail"]:
        lines.append(f"  threshold {row['threshold']}: measured FMR {row['measured_fmr']:.2e}, "
                     f"model {row['model_fmr']:.2e}")
    lines.append("FMR       threshold  model FMR  measured FMR")
    for row in calibration["table"]:
        measured = (f"{row['measured_fmr']:.2e}" if row["measured"]
                    else "model only: the data cannot show it")
        lines.append(f"{row['fmr']:<8.0e}  {row['threshold']:9d}  {row['model_fmr']:.2e}   {measured}")
    return "\n".join(lines) + "\n"


def main(argv=None) -> int:
    parser = ev.argument_parser("Fit the impostor scores of DATA and write a calibration file.")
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
        with open(args.output, "w", encoding="utf-8") as out:
            out.write(text)
    except (OSError, ValueError) as error:
        print(f"{parser.prog}: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(json.dumps(calibration, indent=2) + "\n" if args.json
                     else format_text(calibration))
    return 0


if __name__ == "__main__":
    sys.exit(main())
