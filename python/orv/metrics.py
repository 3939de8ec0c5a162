"""The error rates of the rule "accept when score >= threshold" from
genuine and impostor scores: FMR and FNMR at every threshold, the EER, FNMR
at target FMRs the impostor count supports, a threshold table, the score
distributions and d'."""
from __future__ import annotations

import math

import numpy as np

# The false-match rates whose FNMR is reported.
FMR_TARGETS = (1e-2, 1e-3, 1e-4, 1e-5)

# A measured FMR of f needs at least 3 / f impostor pairs: with fewer, even
# no false match at all leaves FMR above f at 95% confidence (rule of three).
SUPPORT_FACTOR = 3.0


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


def det_curve(genuine, impostor):
    """(fmr, fnmr, thresholds) of the rule "accept when score >= threshold":
    thresholds every distinct score and one above the highest, ascending;
    fmr[i] the share of impostor scores at or above thresholds[i] (falling
    from 1 to 0), fnmr[i] the share of genuine scores below it (rising from
    0 to 1). The points of a DET curve, in the argument order of
    sklearn.metrics.det_curve's results."""
    thresholds, fmr, fnmr = error_rates(genuine, impostor)
    return fmr, fnmr, thresholds


def threshold_at_fmr(impostor, fmr: float) -> int:
    """The lowest (integer) threshold at which the measured FMR of these
    impostor scores is at most fmr, one above the highest score at which it
    is not: the threshold of a "measured" row of orv.calibration. Raises
    ValueError when the impostor count cannot show fmr (fewer than
    3 / fmr scores; orv.calibration.calibrate bounds such rates)."""
    impostor = np.sort(np.asarray(impostor, dtype=np.int64))
    if not 0 < fmr <= 1:
        raise ValueError(f"fmr must be in (0, 1], got {fmr}")
    if not supports(impostor.size, fmr):
        raise ValueError(f"{impostor.size} impostor scores cannot show FMR {fmr:g}: it needs "
                         f"{math.ceil(SUPPORT_FACTOR / fmr)} or more")
    values = np.append(np.unique(impostor), impostor[-1] + 1)
    measured = (impostor.size - np.searchsorted(impostor, values, "left")) / impostor.size
    at = int(np.argmax(measured <= fmr * (1 + 1e-12)))
    # One above the highest score that keeps too many: the calibration's rule.
    return int(values[at - 1] + 1 if at > 0 else values[0])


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
