"""Calibration: score units of worked examples, the bulk model's degrees of
freedom, and a table its own impostor scores never contradict: on heavy
upper tails, outliers and small sets, in the file and through the command."""

import itertools
import json
import subprocess

import numpy as np
import pytest
from scipy import stats

import orv
from orv import calibration as cal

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


@pytest.mark.parametrize("weights, scale, offset, expected", [
    ([1] * 324, FINE, 0, (0, 10368)),
    ([2] * 324, 2 * FINE, 0, (0, 20736)),
    ([1] * 324, 4050, 0, (0, 100)),
    ([1] * 324, 4050, 1296 * 10, (-10, 90)),
    ([-1] + [1] * 323, 322 * 1296, 0, (-32, 10336)),  # a negative weight counts against
])
def test_score_range(weights, scale, offset, expected):
    assert cal.score_range(weights, 1296, scale, offset) == expected


def binomial_scores(dof, p, count, seed):
    """Fine-scale scores of templates whose agreement is Bin(dof, p) / dof."""
    agreeing = np.random.default_rng(seed).binomial(dof, p, count)
    return agreeing * (10368 // dof)


def heavy_tail(count=60000, seed=1):
    """Unrelated captures, and 4 % correlated ones (look-alike scenes) whose
    agreement has far fewer degrees of freedom: a tail far heavier than the
    bulk's binomial."""
    look_alikes = count // 25
    return np.concatenate([binomial_scores(1296, 0.52, count - look_alikes, seed),
                           binomial_scores(96, 0.57, look_alikes, seed + 1)])


def assert_never_contradicted(calibration, scores):
    """Every row against the scores it came from, recomputed here: the
    measured FMR at its threshold is at most its rate, a lower rate never
    has a lower threshold, a bound row's 95 % Clopper-Pearson bound is at
    most its rate, and a row below the bound's reach sits above every
    impostor score."""
    scores = np.asarray(scores)
    n, table = scores.size, calibration["table"]
    assert [r["fmr"] for r in table] == sorted((r["fmr"] for r in table), reverse=True)
    assert [r["threshold"] for r in table] == sorted(r["threshold"] for r in table)
    for row in table:
        k = int(np.sum(scores >= row["threshold"]))
        assert k / n <= row["fmr"] * (1 + 1e-12), row
        assert row["false_matches"] == k
        upper = 1.0 if k == n else stats.beta.ppf(0.95, k + 1, n - k)
        assert row["fmr_upper"] == pytest.approx(upper, rel=1e-6)
        if row["method"] == "measured":
            assert n * row["fmr"] >= 10 * (1 - 1e-9)
        else:
            assert upper <= row["fmr"] * (1 + 1e-9) or row["method"] == "tail model"
        if row["method"] == "tail model":
            assert row["threshold"] > scores.max() or n * row["fmr"] >= 1
            assert row["model_fmr"] <= row["fmr"] * (1 + 1e-12)


@pytest.mark.parametrize("dof, p", [(1296, 0.52), (648, 0.5), (144, 0.55)])
def test_bulk_model_recovers_the_degrees_of_freedom_and_the_tail_fits(dof, p):
    scores = binomial_scores(dof, p, 40000, seed=dof)
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    bulk = calibration["model"]["bulk"]
    assert bulk["degrees_of_freedom"] == pytest.approx(dof, rel=0.03)
    assert bulk["p"] == pytest.approx(p, abs=0.002)
    assert calibration["fit"]["verdict"] in ("good", "fair")
    assert calibration["table"][-1]["method"] == "tail model"
    assert_never_contradicted(calibration, scores)


def test_a_heavy_tail_is_poor_and_gets_no_row_the_data_cannot_back():
    scores = heavy_tail()
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    fit = calibration["fit"]
    # The worst factor, from the model's own formula at every tail score
    # that ten or more false matches measure.
    tail, n = calibration["model"]["tail"], scores.size
    values = np.unique(scores)
    counts = np.array([np.sum(scores >= v) for v in values])
    keep = (values >= tail["start"]) & (counts >= 10) & (counts <= 0.05 * n)
    model = stats.norm.sf(tail["intercept"] + tail["slope"] * values[keep])
    factors = np.maximum(model / (counts[keep] / n), counts[keep] / n / model)
    assert fit["worst_tail_factor"] == pytest.approx(factors.max(), rel=1e-9)
    assert fit["worst_tail_factor"] > 2 and fit["verdict"] == "poor"
    assert {r["method"] for r in calibration["table"]} == {"measured", "bound"}
    assert calibration["table"][-1]["fmr"] >= stats.beta.ppf(0.95, 1, n)
    assert_never_contradicted(calibration, scores)


@pytest.mark.parametrize("outliers", [[10000], [9000, 9500, 9999], [7000] * 20])
def test_outliers_keep_rows_ordered_and_above_them(outliers):
    scores = np.concatenate([binomial_scores(1296, 0.52, 20000, seed=4), outliers])
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    assert_never_contradicted(calibration, scores)
    for row in calibration["table"]:
        if row["fmr"] * scores.size < 1:
            assert row["threshold"] > max(outliers)


@pytest.mark.parametrize("count, lowest", [(200, 2e-2), (3000, 1e-5)])  # 3 / 3000, / 100
def test_small_sets_are_never_good_and_stop_where_their_count_does(count, lowest):
    scores = binomial_scores(1296, 0.5, count, seed=count)
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    assert calibration["table"][-1]["fmr"] == lowest
    assert_never_contradicted(calibration, scores)
    if count < 1000:
        assert calibration["fit"]["verdict"] == "untested"


def test_two_impostor_pairs_back_no_rate():
    with pytest.raises(ValueError, match="back no rate of the table: FMR 0.1 needs 29"):
        cal.calibrate([5000, 5100], template_bytes=1296, score_scale=FINE)


def test_threshold_for_takes_the_largest_rate_at_most_the_one_asked():
    calibration = cal.calibrate(binomial_scores(1296, 0.5, 5000, seed=9), template_bytes=1296,
                                score_scale=FINE)
    rates = [r["fmr"] for r in calibration["table"]]
    for asked, row in [(1.0, 0.1), (3e-2, 2e-2), (rates[-1], rates[-1])]:
        assert cal.threshold_for(calibration, asked)["fmr"] == row
    with pytest.raises(ValueError, match=f"backs FMR down to {rates[-1]:g}, not 1e-09"):
        cal.threshold_for(calibration, 1e-9)


@pytest.fixture(scope="module")
def impostor_files(tmp_path_factory, samples):
    """Template files of the samples and the fine scores of their impostor pairs."""
    folder = tmp_path_factory.mktemp("impostors")
    extractor = orv.Extractor()
    paths = {}
    for name, (_, template) in samples.items():
        paths[name] = folder / f"{name}.orv"
        orv.write_template(paths[name], template, extractor)
    pairs = [(a, b, orv.match(samples[a][1], samples[b][1], score_scale=FINE))
             for a, b in itertools.combinations(sorted(samples), 2)]
    return folder, paths, pairs


def test_verify_and_identify_never_accept_a_measured_impostor_at_a_rate_its_data_contradicts(
        orv_cli, impostor_files):
    folder, paths, pairs = impostor_files
    # The real impostor pairs spread over the upper half of the set, their
    # tail heavier than the bulk's: each pair's own score is one of the
    # impostor scores behind the file.
    real = np.array([score for _, _, score in pairs])
    scores = np.concatenate([binomial_scores(1296, 0.5, 1200, seed=3), real])
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=FINE)
    path = folder / "heavy.json"
    path.write_text(json.dumps(calibration))
    command = [orv_cli, "identify", "--json", "--calibration", str(path), "--fmr"]
    names = sorted(paths)
    for fmr in [row["fmr"] for row in calibration["table"]] + [1e-8]:
        for at, probe in enumerate(names[:-1]):
            done = subprocess.run(command + [repr(fmr), str(paths[probe])]
                                  + [str(paths[name]) for name in names[at + 1:]],
                                  capture_output=True, text=True)
            if fmr < calibration["table"][-1]["fmr"]:
                assert done.returncode == 2 and "backs FMR down to" in done.stderr
                continue
            for hit in json.loads(done.stdout)["ranking"]:
                assert np.mean(scores >= hit["score"]) <= fmr, (probe, hit, fmr)
    # verify decides as identify does, at a rate that accepts some pairs.
    fmr = calibration["table"][0]["fmr"]
    for a, b, score in pairs:
        done = subprocess.run([orv_cli, "verify", "--json", "--calibration", str(path), "--fmr",
                               repr(fmr), str(paths[a]), str(paths[b])],
                              capture_output=True, text=True)
        result = json.loads(done.stdout)
        assert result["score"] == score
        assert (result["decision"] == "accept") == (np.mean(scores >= score) <= fmr
                                                    and score >= result["threshold"])


def test_entry_writes_the_file_the_command_reads(tmp_path, samples):
    from PIL import Image

    root = tmp_path / "data"
    for index, (name, (image, _)) in enumerate(samples.items()):
        for shift in range(3):
            (root / name).mkdir(parents=True, exist_ok=True)
            Image.fromarray(np.roll(image, shift + index, axis=0)).save(root / name / f"{shift}.png")
    out = tmp_path / "calibration.json"
    # 135 impostor pairs: rates down to 5e-2 are measured, one more is bound.
    assert cal.main([str(root), "-o", str(out)]) == 0
    written = json.loads(out.read_text())
    assert written["orv_calibration"] == 1 and written["weights"] is None
    assert (written["template_bytes"], written["score_scale"], written["score_offset"]) == \
        (1296, FINE, 0)
    assert written["score_range"] == [0, 10368]
    assert written["source"]["impostor_pairs"] == 18 * 17 // 2 - 6 * 3
    assert [row["method"] for row in written["table"]] == ["measured", "bound"]
    # Too few impostors to fit is reported, not a crash.
    assert cal.main([str(root / "brick"), "-o", str(tmp_path / "none.json")]) == 1
    assert not (tmp_path / "none.json").exists()


def test_scores_without_spread_and_negative_weights_still_get_honest_rows():
    flat = np.full(500, 6000)
    calibration = cal.calibrate(flat, template_bytes=1296, score_scale=FINE)
    assert calibration["model"]["bulk"] is None
    assert all(row["threshold"] == 6001 for row in calibration["table"])
    assert "bulk: no spread to fit" in cal.format_text(calibration)
    # A negative weight lets scores pass the weight sum's 32 x W.
    weights = [-1] + [1] * 323
    scores = np.concatenate([binomial_scores(1296, 0.5, 3000, seed=8), [10336, 10336]])
    calibration = cal.calibrate(scores, template_bytes=1296, score_scale=322 * 1296,
                                weights=weights)
    assert calibration["score_range"] == [-32, 10336]
    assert_never_contradicted(calibration, scores)


def test_row_methods_switch_exactly_at_their_backing_rates():
    # 1000 impostor pairs: 10 false matches measure FMR 0.01, fewer do not;
    # the bound backs rates down to lowest_bound_rate(1000) and not below.
    impostor = np.random.default_rng(3).binomial(128, 0.5, 1000)
    bound = cal.lowest_bound_rate(1000)
    rows = cal.calibrate(impostor, template_bytes=16, score_scale=64,
                         fmrs=(0.01, 0.0099, bound, bound * 0.98))["table"]
    methods = {row["fmr"]: row["method"] for row in rows}
    assert methods[0.01] == "measured" and methods[0.0099] == "bound"
    assert methods[bound] == "bound" and methods.get(bound * 0.98) != "bound"
