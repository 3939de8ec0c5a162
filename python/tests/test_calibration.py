"""Calibration: the binomial model recovers the degrees of freedom of
binomial scores, score units of worked examples, the threshold table's
rules, its honesty on a heavier tail, and the file the entry writes."""

import json

import numpy as np
import pytest

from orv import calibration as cal
from orv import evaluate as ev

FINE = 324 * 1296  # the fine scale of unit weights: score = agreeing bits of 10368


@pytest.mark.parametrize("weight_sum, scale, offset, score, identical, lowest", [
    (324, FINE, 0, 5184, 10368, 0.5),
    (324, 4050, 0, 50, 100, 50 * 103 / 10368),  # steps of (324 x 1296) // 4050 = 103 bits
    (324, 4050, 1296 * 10, 40, 90, 50 * 103 / 10368),  # an offset of 10 points
    (648, 2 * FINE, 0, 10368, 20736, 0.5),  # weights of 2: S counts every bit twice
])
def test_score_units(weight_sum, scale, offset, score, identical, lowest):
    units = cal.ScoreUnits(weight_sum, 1296, scale, offset)
    assert units.identical == identical
    assert units.lowest_fraction([score])[0] == pytest.approx(lowest)


def binomial_scores(dof, p, count, seed):
    """Fine-scale scores of templates whose agreement is Bin(dof, p) / dof."""
    agreeing = np.random.default_rng(seed).binomial(dof, p, count)
    return agreeing * (10368 // dof)


@pytest.mark.parametrize("dof, p", [(1296, 0.52), (648, 0.5), (144, 0.55)])
def test_model_recovers_the_degrees_of_freedom_of_binomial_scores(dof, p):
    scores = binomial_scores(dof, p, 40000, seed=dof)
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    model = calibration["model"]
    assert model["degrees_of_freedom"] == pytest.approx(dof, rel=0.03)
    assert model["p"] == pytest.approx(p, abs=0.002)
    assert model["tail_degrees_of_freedom"] == pytest.approx(dof, rel=0.1)
    assert calibration["fit"]["verdict"] == "good"
    # The modelled tail is the binomial's own: P(K >= k) at the 1e-3 row.
    row = next(r for r in calibration["table"] if r["fmr"] == 1e-3)
    k = -(-row["threshold"] // (10368 // dof))
    exact = cal.binomial_tail(p, dof, [k / dof])[0]
    assert exact == pytest.approx(1e-3, rel=0.5)


def test_table_rules():
    scores = binomial_scores(1296, 0.53, 20000, seed=5)
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    table = calibration["table"]
    assert [r["fmr"] for r in table] == sorted(cal.TABLE_FMRS, reverse=True)
    thresholds = [r["threshold"] for r in table]
    assert thresholds == sorted(thresholds)
    ordered = np.sort(scores)
    for row in table:
        assert row["measured"] == (20000 * row["fmr"] >= 3)
        if row["measured"]:  # the lowest threshold whose measured FMR is low enough
            above = lambda t: np.sum(ordered >= t) / ordered.size  # noqa: E731
            assert above(row["threshold"]) <= row["fmr"] < above(row["threshold"] - 1) \
                or row["threshold"] == table[table.index(row) - 1]["threshold"]
        else:
            assert row["model_fmr"] <= row["fmr"] * (1 + 1e-9)


def test_heavier_tail_than_the_binomial_gets_honest_thresholds():
    body = binomial_scores(1296, 0.52, 95000, seed=1)
    look_alikes = binomial_scores(144, 0.56, 5000, seed=2)
    scores = np.concatenate([body, look_alikes])
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    model = calibration["model"]
    assert calibration["fit"]["verdict"] != "good"
    assert model["tail_degrees_of_freedom"] < 0.8 * model["degrees_of_freedom"]
    units = cal.ScoreUnits(324, 1296, FINE, 0)
    for row in calibration["fit"]["tail"]:  # the extrapolating model is never below the data
        modelled = cal.binomial_tail(model["p"], model["tail_degrees_of_freedom"],
                                     units.lowest_fraction([row["threshold"]]))[0]
        assert modelled >= row["measured_fmr"] * 0.999


@pytest.mark.parametrize("fmr, row", [(1e-4, 1e-4), (3e-4, 2e-4), (1.0, 0.1), (1e-8, 1e-8)])
def test_threshold_for_takes_the_largest_rate_at_most_the_one_asked(fmr, row):
    calibration = cal.calibrate(binomial_scores(1296, 0.5, 5000, seed=9), template_bytes=1296,
                                score_scale=FINE)
    assert cal.threshold_for(calibration, fmr)["fmr"] == row


def test_threshold_for_refuses_a_rate_below_the_table():
    calibration = cal.calibrate(binomial_scores(1296, 0.5, 5000, seed=9), template_bytes=1296,
                                score_scale=FINE)
    with pytest.raises(ValueError, match="goes down to FMR 1e-08"):
        cal.threshold_for(calibration, 1e-9)


def test_entry_writes_the_file_the_command_reads(tmp_path, samples):
    from PIL import Image

    root = tmp_path / "data"
    for index, (name, (image, _)) in enumerate(samples.items()):
        for shift in range(3):
            (root / name).mkdir(parents=True, exist_ok=True)
            Image.fromarray(np.roll(image, shift + index, axis=0)).save(root / name / f"{shift}.png")
    out = tmp_path / "calibration.json"
    assert cal.main([str(root), "-o", str(out)]) == 0
    written = json.loads(out.read_text())
    assert written["orv_calibration"] == 1 and written["weights"] is None
    assert (written["template_bytes"], written["score_scale"], written["score_offset"]) == \
        (1296, FINE, 0)
    assert written["source"]["impostor_pairs"] == 18 * 17 // 2 - 6 * 3
    assert all(set(row) >= {"fmr", "threshold", "measured"} for row in written["table"])
    # Too few impostors to fit is reported, not a crash.
    assert cal.main([str(root / "brick"), "-o", str(tmp_path / "none.json")]) == 1
    assert not (tmp_path / "none.json").exists()
