"""Evaluation: error rates of a hand-computed case, the whole pipeline on a
small tree with every kind of bad input, the impostor sample, the plots and
the development data set generator."""

import csv
import io
import json
import math
import os
import shlex
import subprocess
import sys
import warnings
import xml.etree.ElementTree as ElementTree
from html.parser import HTMLParser

import numpy as np
import pytest
from conftest import SOURCE_DIR
from PIL import Image

import orv
from orv import evaluate as ev
from orv import plot

# Worked by hand. Thresholds t = 1 ... 11, accept when score >= t:
#   FMR  1 .9 .7 .5 .3 .2 .1 0 0 0 0      FNMR 0 0 0 0 0 0 .2 .4 .6 .8 1
# FNMR first reaches FMR at t = 7 (.2 >= .1), closer than t = 6 (0 vs .2).
GENUINE = [6, 7, 8, 9, 10]
IMPOSTOR = [1, 2, 2, 3, 3, 4, 4, 5, 6, 7]


def test_error_rates_of_the_worked_case():
    thresholds, fmr, fnmr = ev.error_rates(GENUINE, IMPOSTOR)
    assert thresholds.tolist() == list(range(1, 12))
    assert fmr.tolist() == pytest.approx([1, .9, .7, .5, .3, .2, .1, 0, 0, 0, 0])
    assert fnmr.tolist() == pytest.approx([0, 0, 0, 0, 0, 0, .2, .4, .6, .8, 1])
    assert ev.equal_error_rate(GENUINE, IMPOSTOR) == pytest.approx((0.15, 7, 0.1, 0.2))
    # means 8 and 3.7, population variances 2 and 3.21
    assert ev.d_prime(GENUINE, IMPOSTOR) == pytest.approx(4.3 / math.sqrt(2.605))


def test_fnmr_at_fmr_only_where_the_impostor_count_supports_it():
    impostor = IMPOSTOR * 10  # the same rates over 100 pairs
    rows = ev.fnmr_at_fmr(GENUINE, impostor, targets=(0.1, 0.05, 0.01))
    assert rows == [
        {"fmr_target": 0.1, "supported": True, "threshold": 7, "fmr": 0.1, "fnmr": 0.2},
        {"fmr_target": 0.05, "supported": True, "threshold": 8, "fmr": 0.0, "fnmr": 0.4},
        {"fmr_target": 0.01, "supported": False, "needs_impostor_pairs": 300},
    ]
    table = ev.threshold_table(GENUINE, impostor, rows=3)  # medians 3.5 and 8
    assert table == [{"threshold": 4, "fmr": 0.5, "fnmr": 0.0},
                     {"threshold": 6, "fmr": 0.2, "fnmr": 0.0},
                     {"threshold": 8, "fmr": 0.0, "fnmr": 0.4}]
    # Medians, not means: one outlier moves the impostors' mean to 20.
    assert ev.threshold_table([10] * 5, [0, 0, 0, 0, 100], rows=3) == [
        {"threshold": 0, "fmr": 1.0, "fnmr": 0.0},
        {"threshold": 5, "fmr": 0.2, "fnmr": 0.0},
        {"threshold": 10, "fmr": 0.2, "fnmr": 0.0}]


def _brute_force_eer(genuine, impostor):
    """The EER rule by counting at every threshold: the first at which FNMR
    reaches FMR, or the one before it if strictly closer."""
    rows = []
    for t in sorted(set(genuine) | set(impostor) | {max(genuine + impostor) + 1}):
        fmr = sum(s >= t for s in impostor) / len(impostor)
        fnmr = sum(s < t for s in genuine) / len(genuine)
        rows.append((t, fmr, fnmr))
    at = next(i for i, (_, fmr, fnmr) in enumerate(rows) if fnmr >= fmr)
    if at > 0 and abs(rows[at - 1][1] - rows[at - 1][2]) < abs(rows[at][1] - rows[at][2]):
        at -= 1
    t, fmr, fnmr = rows[at]
    return (fmr + fnmr) / 2, t, fmr, fnmr


def test_eer_tie_goes_to_the_higher_threshold():
    # FMR 1 .5 0 0, FNMR 0 0 .5 1 at t = 0 ... 3: t = 1 and t = 2 are both
    # .5 apart; the higher one is the EER threshold.
    assert ev.equal_error_rate([1, 2], [0, 1]) == pytest.approx((0.25, 2, 0.0, 0.5))
    # Small integer scores tie often; 32 of each keep every rate exact.
    rng = np.random.default_rng(30)
    for _ in range(200):
        genuine = rng.integers(3, 12, 32).tolist()
        impostor = rng.integers(0, 9, 32).tolist()
        assert ev.equal_error_rate(genuine, impostor) == _brute_force_eer(genuine, impostor)


@pytest.mark.parametrize("fmr, pairs", [(1e-2, 300), (1e-3, 3000), (1e-4, 30000), (1e-5, 300000)])
def test_an_fmr_is_supported_from_exactly_three_over_it_impostor_pairs(fmr, pairs):
    assert ev.supports(pairs, fmr)
    assert not ev.supports(pairs - 1, fmr)
    row = ev.fnmr_at_fmr([5], [0] * (pairs - 1), targets=(fmr,))[0]
    assert row == {"fmr_target": fmr, "supported": False, "needs_impostor_pairs": pairs}


def test_fine_scale_makes_the_score_the_count_of_agreeing_bits(samples):
    (a, ta), (b, tb) = samples["brick"], samples["gravel"]
    scale = ev.fine_scale(np.ones(324, np.int32), 1296)
    assert scale == 324 * 1296
    equal_bits = 10368 - int(np.unpackbits(np.bitwise_xor(ta, tb)).sum())
    assert orv.match(ta, tb, score_scale=scale) == equal_bits
    with pytest.raises(ValueError, match="no fine score scale"):
        ev.fine_scale(np.full(324, 10**5, np.int32), 1296)


def _save(image, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    Image.fromarray(image).save(path)


@pytest.fixture()
def small_tree(tmp_path, samples):
    """Subjects a (3 captures), b (2 and a broken file), c (1), a stray image
    at the top and a text file; captures are shifted copies of a sample."""
    root = tmp_path / "data"
    for subject, name, shifts in (("a", "brick", (0, 1, 2)), ("b", "camera", (0, 1)),
                                  ("c", "coins", (0,))):
        for shift in shifts:
            _save(np.roll(samples[name][0], shift, axis=1), root / subject / "sub" / f"{shift}.png")
    (root / "b" / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    _save(samples["gravel"][0], root / "stray.png")
    (root / "notes.txt").write_text("not an image\n")  # skipped, as every command skips it
    (root / "a" / "notes.txt").write_text("not an image\n")
    (root / ".hidden").mkdir()  # passed over, as every command passes it over
    _save(samples["gravel"][0], root / ".hidden" / "1.png")
    return root


def test_bad_inputs_are_counted_and_the_evaluation_goes_on(small_tree):
    result, scores = ev.evaluate(small_tree)
    assert result["counts"] == {
        "images": 7, "enrolled": 6, "failed_to_enrol": 1, "skipped": 3, "subjects": 3,
        "single_capture_subjects": 1, "genuine_pairs": 3 + 1, "impostor_pairs": 15 - 4,
        "impostor_pairs_scored": 11, "impostor_sampled": False, "invalid_scores": 0}
    problems = {(p["input"].rsplit("/", 1)[-1], p["problem"].split(":")[0])
                for p in result["problems"]}
    assert problems == {("stray.png", "not inside a subject folder"),
                        ("notes.txt", "not an image file by its name"),
                        ("broken.png", "failed to enrol"), ("c", "one capture")}
    assert scores["genuine"].size == 4 and "metrics" in result
    json.dumps(result)  # JSON-ready as it is


def test_scores_are_the_matchers_for_every_pair(small_tree, monkeypatch):
    monkeypatch.setattr(ev, "ENROL_CHUNK", 2)  # enrolment in several chunks
    dataset = ev.load_dataset(small_tree)
    extractor = orv.Extractor()
    templates, kept, _ = ev.enrol(dataset, extractor)
    for template, index in zip(templates, kept, strict=True):
        image = orv.load_image(dataset.paths[index])
        assert np.array_equal(template, extractor.extract(image))
    labels = np.asarray([ord(dataset.subjects[i]) for i in kept])
    scores = ev.score_pairs(templates, labels, score_scale=4050, block_rows=2)
    genuine, impostor = [], []
    for i in range(len(kept)):
        for j in range(i + 1, len(kept)):
            score = orv.match(templates[i], templates[j], score_scale=4050)
            (genuine if labels[i] == labels[j] else impostor).append(score)
    assert sorted(scores["genuine"].tolist()) == sorted(genuine)
    assert sorted(scores["impostor"].tolist()) == sorted(impostor)


@pytest.mark.parametrize("block_rows", [1, 2, 5])
def test_pair_counts_at_the_impostor_cap_and_with_invalid_scores(block_rows):
    rng = np.random.default_rng(2)
    templates = rng.integers(0, 256, (6, 144), dtype=np.uint8)
    labels = [0, 0, 1, 1, 2, 2]  # 3 genuine pairs, 12 impostor pairs
    for cap, sampled in ((12, False), (11, True)):
        scores = ev.score_pairs(templates, labels, score_scale=450, max_impostors=cap,
                                block_rows=block_rows)
        assert scores["sampled"] is sampled and scores["impostor_pairs"] == 12
        if not sampled:
            assert scores["impostor"].size == 12 and scores["genuine"].size == 3

    # A scorer that has no value for the pairs with i + j divisible by 3:
    # only pairs i < j count, each once.
    def block_scores(start, stop, first, **constants):
        block = orv.score_matrix(templates[start:stop], templates[first:], **constants)
        i, j = np.arange(start, stop)[:, None], np.arange(first, 6)[None, :]
        return np.where((i + j) % 3 == 0, orv.SCORE_INVALID, block)

    scores = ev.score_pairs(templates, labels, score_scale=450, block_rows=block_rows,
                            block_scores=block_scores)
    pairs = [(i, j) for i in range(6) for j in range(i + 1, 6)]
    assert scores["invalid"] == sum((i + j) % 3 == 0 for i, j in pairs)
    assert scores["genuine"].size + scores["impostor"].size == 15 - scores["invalid"]


def test_impostor_sample_is_seeded_and_about_the_size_asked():
    rng = np.random.default_rng(1)
    templates = rng.integers(0, 256, (120, 1296), dtype=np.uint8)
    labels = np.arange(120) // 4
    first = ev.score_pairs(templates, labels, score_scale=4050, max_impostors=2000, seed=7)
    again = ev.score_pairs(templates, labels, score_scale=4050, max_impostors=2000, seed=7)
    assert first["sampled"] and first["impostor_pairs"] == 120 * 119 // 2 - 30 * 6
    assert abs(first["impostor"].size - 2000) < 200
    assert np.array_equal(first["impostor"], again["impostor"])
    assert first["genuine"].size == 30 * 6  # genuine pairs are never sampled


def test_csv_input_reads_paths_relative_to_its_folder(small_tree):
    listing = small_tree / "list.csv"
    listing.write_text("path,subject\na/sub/0.png,x\na/sub/1.png,x\nb/sub/0.png,y\n"
                       "only-one-field\nb/broken.png,y\n")
    dataset = ev.load_dataset(listing)
    assert dataset.subjects == ["x", "x", "y", "y"]
    assert dataset.paths[0] == str(small_tree / "a" / "sub" / "0.png")
    assert [p for p, _ in dataset.problems] == [f"{listing}:5"]
    result, _ = ev.evaluate(listing)
    assert result["counts"]["failed_to_enrol"] == 1 and result["counts"]["genuine_pairs"] == 1


@pytest.mark.parametrize("argv, status, says", [
    (["{empty}"], 1, "no genuine or no impostor pair"),
    (["{missing}"], 2, "no such file or folder"),
])
def test_command_entry_on_an_empty_or_missing_tree(tmp_path, capsys, argv, status, says):
    (tmp_path / "empty").mkdir()
    names = {"empty": tmp_path / "empty", "missing": tmp_path / "missing"}
    assert ev.main([a.format(**names) for a in argv]) == status
    captured = capsys.readouterr()
    assert says in captured.out + captured.err


def test_report_files_are_valid_pictures_and_html(small_tree, tmp_path):
    out = tmp_path / "report"
    assert ev.main([str(small_tree), "--report", str(out), "--json",
                    "--scores", str(tmp_path / "scores")]) == 0
    saved = np.load(tmp_path / "scores")
    assert saved["genuine"].size == 4 and saved["impostor"].size == 11
    for name in ("det", "histograms"):
        with Image.open(out / f"{name}.png") as png:
            png.load()
            assert png.width > 300 and png.height > 300
        assert ElementTree.parse(out / f"{name}.svg").getroot().tag.endswith("svg")
    assert json.loads((out / "report.json").read_text())["counts"]["enrolled"] == 6


class _Links(HTMLParser):
    """The files a page refers to, and its headings."""

    def __init__(self):
        super().__init__()
        self.files, self.headings, self._heading = [], [], None

    def handle_starttag(self, tag, attrs):
        self.files += [value for name, value in attrs if name in ("src", "href")]
        self._heading = tag if tag in ("h1", "h2") else None

    def handle_data(self, data):
        if self._heading:
            self.headings.append(data)
            self._heading = None


def _result_of(genuine, impostor, data="sets/overlap"):
    """What evaluate() reports for these scores, as far as the report reads it."""
    return {"data": data, "problems": [{"input": "x.txt", "problem": "not an image"}],
            "counts": {"images": 9, "enrolled": 9, "failed_to_enrol": 0, "skipped": 1,
                       "subjects": 3, "genuine_pairs": len(genuine),
                       "impostor_pairs": len(impostor), "impostor_pairs_scored": len(impostor),
                       "impostor_sampled": False},
            "score": {"scale": 419904, "offset": 0, "fine": True, "weights": None,
                      "identical": 10368},
            "metrics": ev.metrics(genuine, impostor)}


RNG = np.random.default_rng(5)
OVERLAP = (np.round(RNG.normal(6500, 500, 600)).astype(np.int64),
           np.round(RNG.normal(5600, 150, 40000)).astype(np.int64))
APART = (np.array([9000, 9100, 9200]), np.array([5000, 5100, 5200, 5300]))


@pytest.mark.parametrize("genuine, impostor, det_says", [
    (*OVERLAP, ["FMR 1e-3: FNMR", "FMR 1e-4: FNMR", "EER"]),
    (*APART, ["No errors to draw", "every threshold from 5301 to 9000 makes no error"]),
])
def test_report_page_and_plots(genuine, impostor, det_says, tmp_path, capsys):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no plotting library warning reaches the user
        names = plot.write_report(_result_of(genuine, impostor), {
            "genuine": genuine, "impostor": impostor}, tmp_path / "r")
    assert capsys.readouterr().err == ""
    assert sorted(names) == sorted(p.name for p in (tmp_path / "r").iterdir())
    page = (tmp_path / "r" / "report.html").read_text()
    links = _Links()
    links.feed(page)
    # Every file the page names is there, and its pictures decode.
    assert {"det.png", "histograms.png"} <= set(links.files)
    for name in links.files:
        assert (tmp_path / "r" / name).is_file(), name
        if name.endswith(".png"):
            with Image.open(tmp_path / "r" / name) as png:
                png.load()
    # Each table once, the headline first, and where the page was written.
    assert links.headings == ["orv evaluation of overlap", "FNMR at FMR", "Score distributions",
                              "Thresholds", "Inputs not used"]
    assert page.index('class="summary"') < page.index("<h2>")
    assert f"Written to {(tmp_path / 'r' / 'report.html').resolve()}" in page
    det = (tmp_path / "r" / "det.svg").read_text()
    assert "DET curve: overlap" in det
    for text in det_says:
        assert text in det
    histograms = (tmp_path / "r" / "histograms.svg").read_text()
    for text in ("density (log scale)", "agreeing template bits (identical templates 10368)",
                 "EER threshold"):
        assert text in histograms
    rows = [r for r in ev.metrics(genuine, impostor)["fnmr_at_fmr"] if r["supported"]]
    for r in rows:
        assert f"threshold {r['threshold']}" in histograms


def test_plots_of_the_worked_case(tmp_path):
    written = plot.det_curve(GENUINE, IMPOSTOR * 10, tmp_path / "det")
    written += plot.histograms(GENUINE, IMPOSTOR, tmp_path / "hist", threshold=7)
    written += plot.det_curves({"a": (GENUINE, IMPOSTOR), "b": (GENUINE[1:], IMPOSTOR[:-1])},
                               tmp_path / "both")
    assert [p.name for p in written] == ["det.png", "det.svg", "hist.png", "hist.svg",
                                         "both.png", "both.svg"]
    for path in written[1::2]:
        assert ElementTree.parse(path).getroot().tag.endswith("svg")


def test_development_data_set_is_deterministic_and_starts_untouched(tmp_path):
    source = tmp_path / "photos"
    source.mkdir()
    rng = np.random.default_rng(3)
    photo = rng.integers(0, 256, (200, 400), dtype=np.uint8)
    Image.fromarray(photo).save(source / "noise.png")
    script = SOURCE_DIR / "scripts" / "make_dev_dataset.py"
    for out in ("one", "two"):
        subprocess.run([sys.executable, str(script), str(tmp_path / out), "--source", str(source),
                        "--per-image", "3", "--captures", "4"], check=True, capture_output=True)
    manifest = list(csv.DictReader(io.StringIO((tmp_path / "one" / "manifest.csv").read_text())))
    assert len(manifest) == 2 * 4  # a 400 x 200 photograph holds two 184 px regions
    for row in manifest:
        assert (tmp_path / "one" / row["path"]).read_bytes() == \
            (tmp_path / "two" / row["path"]).read_bytes()
    first = manifest[0]
    assert first["capture"] == "0" and float(first["rotation"]) == 0
    left, top = int(first["left"]) + 28, int(first["top"]) + 28  # the centred 128 px view
    capture = np.asarray(Image.open(tmp_path / "one" / first["path"]))
    assert np.array_equal(capture, photo[top:top + 128, left:left + 128])
    assert ev.load_dataset(tmp_path / "one").subjects == [r["subject"] for r in manifest]


def test_orv_command_runs_the_package_entries(small_tree, orv_cli, tmp_path):
    run = subprocess.run([orv_cli, "evaluate", str(small_tree), "--json", "-j", "2"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["counts"] == ev.evaluate(small_tree)[0]["counts"]
    run = subprocess.run([orv_cli, "calibrate", str(small_tree), "--score-scale", "4050"],
                         capture_output=True, text=True)
    assert run.returncode == 2 and "orv calibrate: " in run.stderr  # -o is required


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_bars_show_on_a_terminal_only(small_tree, orv_cli, quiet):
    command = [orv_cli, "evaluate", str(small_tree)] + (["--quiet"] if quiet else [])
    # On a pseudo-terminal: each stage's bar ends full, then is removed.
    tty = subprocess.run(["script", "-qec", shlex.join(command), "/dev/null"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    # (text mode reads each carriage return as a line end)
    drawn = [line for line in tty.stdout.splitlines() if line.startswith("[")]
    expected = [] if quiet else ["[" + "#" * 40 + "] 7/7 images enrolled",
                                 "[" + "#" * 40 + "] 5/5 rows of pairs scored"]
    assert [line for line in drawn if line.startswith("[" + "#" * 40)] == expected
    assert "EER" in tty.stdout
    # Standard error that is no terminal gets no bar at all.
    piped = subprocess.run(command, capture_output=True, text=True, check=True)
    assert "[" not in piped.stderr and piped.stdout.splitlines()[-1] in tty.stdout


def test_images_the_command_refuses_as_flat_fail_to_enrol(small_tree, orv_cli, tmp_path):
    flat = small_tree / "c" / "flat.png"
    _save(np.full((128, 128), 128, np.uint8), flat)
    _save(np.tile(np.arange(128, dtype=np.uint8), (128, 1)), small_tree / "c" / "ramp.png")
    refused = subprocess.run([orv_cli, "extract", "-q", str(small_tree / "c"), "-o",
                              str(tmp_path / "t")], capture_output=True, text=True)
    reasons = {line.split(": ", 2)[1]: line.split(": ", 2)[2]
               for line in refused.stderr.splitlines()}
    result, _ = ev.evaluate(small_tree)
    failed = {p["input"]: p["problem"] for p in result["problems"]
              if p["problem"].startswith("failed to enrol: too little texture")}
    assert failed == {path: "failed to enrol: " + why for path, why in reasons.items()}
    assert str(flat) in failed
    assert ev.evaluate(small_tree, min_texture=0)[0]["counts"]["enrolled"] == \
        result["counts"]["enrolled"] + len(failed)


@pytest.mark.parametrize("listing", ["aligned.csv", "unaligned.csv"])
def test_real_stereo_pairs_resolve_from_their_csv_folder(listing, monkeypatch, tmp_path):
    # Relative CSV paths start at the CSV's folder, whatever the current one.
    monkeypatch.chdir(tmp_path)
    dataset = ev.load_dataset(SOURCE_DIR / "data" / "stereo" / listing)
    assert not dataset.problems and len(dataset.paths) == 2 * len(set(dataset.subjects)) >= 20
    for path in dataset.paths:
        with Image.open(path) as image:
            assert image.size == (128, 128) and image.mode == "L"


@pytest.mark.parametrize("option", [["--max-pixels", "100"], ["--max-file-bytes", "1000"],
                                    ["--min-texture", "100"]])
def test_input_limits_refuse_what_the_command_refuses(small_tree, orv_cli, tmp_path, option):
    refused = subprocess.run([orv_cli, "extract", "-q", *option, str(small_tree / "a"), "-o",
                              str(tmp_path / "t")], capture_output=True, text=True)
    reasons = {line.split(": ", 2)[1]: line.split(": ", 2)[2]
               for line in refused.stderr.splitlines()}
    assert len(reasons) == 3
    run = subprocess.run([orv_cli, "evaluate", "--json", *option, str(small_tree)],
                         capture_output=True, text=True)
    problems = {p["input"]: p["problem"] for p in json.loads(run.stdout)["problems"]
                if p["problem"].startswith("failed to enrol")
                and p["input"].startswith(str(small_tree / "a") + "/")}
    assert problems.keys() == reasons.keys()
    if option[0] == "--min-texture":  # the command's own words
        assert problems == {path: "failed to enrol: " + why for path, why in reasons.items()}
    assert not any(why.startswith("failed to enrol: /") for why in problems.values())


def test_bash_completes_the_options_of_the_entries(orv_cli):
    # The completion reads `orv evaluate --help`, which the package prints.
    script = os.path.join(SOURCE_DIR, "tools", "orv", "orv.bash")
    words = ["orv", "evaluate", "--min-t"]
    run = subprocess.run(["bash", "-c", 'source "$1"; shift; COMP_WORDS=("$@"); '
                          'COMP_CWORD=$(($# - 1)); _orv; echo "${COMPREPLY[*]}"', "_", script,
                          *words], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PATH=os.path.dirname(orv_cli) + ":"
                                  + os.environ["PATH"]))
    assert run.stdout.split() == ["--min-texture"]
