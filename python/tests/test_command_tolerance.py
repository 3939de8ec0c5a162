"""orv verify and orv identify with misalignment tolerance: the best variant
by the same rule as orv evaluate (checked with orv.match over
robust.probe_variants), today's scores with the options off, and --fmr
thresholds only from a calibration of the same variant set."""

import json
import math
import subprocess

import numpy as np
import pytest
from PIL import Image

import orv
from orv import robust

FINE = 419904  # score scale under which a score counts agreeing bits
TOLERANCE = ["--rotations=-6,0,6", "--zooms=0.94,1", "--shifts=-4,0,4", "--turns", "1"]
VARIANTS = robust.VariantSet(rotations=(-6.0, 0.0, 6.0), zooms=(0.94, 1.0),
                             shifts=(-4.0, 0.0, 4.0), turns=(-1, 0, 1))


def _numpy_resample(image, degrees, zoom, dx, dy):
    """The resampling's definition in numpy: bilinear, mirrored borders."""
    height, width = image.shape
    cx, cy = (width - 1) / 2.0, (height - 1) / 2.0
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    u, v = x - cx - dx, y - cy - dy
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    sx, sy = cx + (c * u - s * v) / zoom, cy + (s * u + c * v) / zoom
    x0, y0 = np.floor(sx), np.floor(sy)
    fx, fy = sx - x0, sy - y0

    def mirror(index, size):
        index = np.mod(index.astype(np.intp), 2 * size)
        return np.where(index < size, index, 2 * size - 1 - index)

    xa, xb, ya, yb = mirror(x0, width), mirror(x0 + 1, width), mirror(y0, height), mirror(y0 + 1, height)
    g = image.astype(np.float64)
    out = (g[ya, xa] * (1 - fx) + g[ya, xb] * fx) * (1 - fy) + (g[yb, xa] * (1 - fx) + g[yb, xb] * fx) * fy
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


@pytest.mark.parametrize("warp", [(4.0, 1.0, 0.0, 0.0), (-8.0, 0.92, 6.0, -6.0), (0.0, 1.08, 0.0, 0.0),
                                  (3.3, 0.97, 2.5, -1.25), (-170.0, 1.3, -40.0, 70.0)])
def test_resampling_is_its_numpy_definition(samples, warp):
    odd = np.random.default_rng(5).integers(0, 256, (37, 53), dtype=np.uint8)
    for image in (samples["camera"][0], odd):
        assert np.array_equal(robust.resample(image, *warp), _numpy_resample(image, *warp))


def _run(orv_cli, *args, cwd=None):
    return subprocess.run([orv_cli, *args], capture_output=True, text=True, cwd=cwd)


@pytest.fixture
def captures(tmp_path, samples):
    """Enrolment images of three subjects and a turned, zoomed, shifted probe
    of the first."""
    paths = {}
    for name in ("camera", "brick", "coins"):
        paths[name] = tmp_path / f"{name}.png"
        Image.fromarray(samples[name][0]).save(paths[name])
    paths["probe"] = tmp_path / "probe.png"
    Image.fromarray(robust.resample(samples["camera"][0], 7.0, 0.95, 3.0, -4.0)).save(paths["probe"])
    return paths


def test_verify_and_identify_score_the_best_variant(orv_cli, captures, tmp_path):
    ex = orv.Extractor()
    enrolled = {n: ex.extract(orv.load_image(captures[n])) for n in ("camera", "brick", "coins")}
    variants = robust.probe_variants([orv.load_image(captures["probe"])], VARIANTS, ex)[0]
    best = {n: max(orv.match(t, v, score_scale=FINE) for v in variants) for n, t in enrolled.items()}
    plain = {n: orv.match(t, variants[0], score_scale=FINE) for n, t in enrolled.items()}
    assert best["camera"] > plain["camera"] + 300  # the tolerance finds the misaligned capture

    scale = ["--score-scale", str(FINE), "--json"]
    for options, want in (([], plain), (["--rotations=0", "--turns", "0"], plain), (TOLERANCE, best)):
        for name in enrolled:
            run = _run(orv_cli, "verify", "--threshold", "0", *scale, *options,
                       str(captures[name]), str(captures["probe"]))
            assert run.returncode == 0, run.stderr
            assert json.loads(run.stdout)["score"] == want[name]
        # Loose images and a gallery file rank by the same scores.
        gallery = orv.Gallery(**ex.config)
        for name, t in enrolled.items():
            gallery.add(name, t[None, :])
        gallery.save(str(tmp_path / "g.orvg"))
        run = _run(orv_cli, "identify", *scale, *options, str(captures["probe"]),
                   str(captures["brick"]), str(tmp_path / "g.orvg"))
        assert run.returncode == 0, run.stderr
        ranking = json.loads(run.stdout)["ranking"]
        got = {(r.get("id") or "loose " + r["file"]): r["score"] for r in ranking}
        assert got == {**{n: want[n] for n in enrolled}, "loose " + str(captures["brick"]): want["brick"]}

    # A template cannot be resampled; turns alone are made from it.
    subprocess.run([orv_cli, "extract", "-q", str(captures["probe"]), "-o", str(tmp_path / "t")],
                   check=True)
    template = str(tmp_path / "t" / str(captures["probe"]).lstrip("/")).replace(".png", ".orv")
    run = _run(orv_cli, "verify", "--threshold", "0", *TOLERANCE, str(captures["camera"]), template)
    assert run.returncode == 2 and "a template cannot be resampled" in run.stderr
    run = _run(orv_cli, "verify", "--threshold", "0", "--turns", "1", *scale, str(captures["camera"]),
               template)
    turned = robust.VariantSet(turns=(-1, 0, 1))
    assert json.loads(run.stdout)["score"] == max(
        orv.match(enrolled["camera"], v, score_scale=FINE)
        for v in robust.structural_variants(variants[:1], turned, ex)[0])


def test_fmr_takes_a_threshold_only_from_a_calibration_of_the_same_variants(
        orv_cli, captures, tmp_path, samples):
    data = tmp_path / "data"
    for s, name in enumerate(("brick", "camera", "coins", "gravel")):
        for n in range(3):
            path = data / name / f"{n}.png"
            path.parent.mkdir(parents=True, exist_ok=True)
            Image.fromarray(robust.resample(samples[name][0], 4.0 * n, 1.0, n, -n)).save(path)
    calibration = tmp_path / "tolerant.json"
    run = _run(orv_cli, "calibrate", str(data), *TOLERANCE, "-o", str(calibration))
    assert run.returncode == 0, run.stderr
    table = json.loads(calibration.read_text())["table"]
    threshold = next(row["threshold"] for row in table if row["fmr"] == 0.1)

    pair = [str(captures["camera"]), str(captures["probe"])]
    # The same set in another order is the same set.
    same = ["--turns=1,0,-1", "--shifts=4,-4,0", "--zooms=1,0.94", "--rotations=6,-6,0"]
    for options in (TOLERANCE, same):
        run = _run(orv_cli, "verify", "--fmr", "0.1", "--calibration", str(calibration), "--json",
                   *options, *pair)
        assert run.returncode in (0, 1), run.stderr
        document = json.loads(run.stdout)
        assert document["threshold"] == threshold and document["variants"] == 162
    for options, calibration_args in ((TOLERANCE[:-2], ["--calibration", str(calibration)]),
                                      ([], ["--calibration", str(calibration)]),
                                      (TOLERANCE, [])):  # the built-in calibration: no variants
        for command in ("verify", "identify"):
            run = _run(orv_cli, command, "--fmr", "0.1", *calibration_args, *options, *pair)
            assert run.returncode == 2 and "other probe variants" in run.stderr, run.stderr


def test_tolerance_options_outside_their_range_are_refused(orv_cli, captures):
    pair = [str(captures["camera"]), str(captures["probe"])]
    for option in ("--zooms=0", "--rotations=a", "--turns=9", "--moves=9", "--shifts=100",
                   "--rotations=-10,-9,-8,-7,-6,-5,-4,-3,-2,-1,0,1,2,3,4,5,6,7,8,9,10"):
        extra = ["--zooms=0.8,0.9,1,1.1,1.2", "--shifts=-5,-4,-3,-2,-1,0,1,2,3,4,5"] \
            if option.startswith("--rotations=-10") else []
        run = _run(orv_cli, "verify", "--threshold", "0", option, *extra, *pair)
        assert run.returncode == 2 and run.stderr, option


def test_variant_limit_is_checked_without_building_the_variants(orv_cli, captures):
    def values(first, step, count):
        return ",".join(str(first + k * step) for k in range(count))

    pair = [str(captures["camera"]), str(captures["probe"])]
    run = _run(orv_cli, "verify", "--threshold", "0", f"--rotations={values(-90, 1.5, 100)}",
               f"--zooms={values(0.5, 0.01, 100)}", f"--shifts={values(-15, 1, 30)}", *pair)
    assert run.returncode == 2 and "9000000 variants" in run.stderr, run.stderr
