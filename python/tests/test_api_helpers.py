"""The evaluation helpers against brute force, Extractor.texture and
extract's min_texture against what the command refuses, and orv.fit
against load_image's fitting of the same pixels."""

import subprocess

import numpy as np
import pytest
from PIL import Image

import orv
from orv import evaluate as ev


@pytest.mark.parametrize("seed", [1, 2])
def test_det_curve_and_threshold_at_fmr_against_brute_force(seed):
    rng = np.random.default_rng(seed)
    genuine = rng.integers(5000, 9000, 300)
    impostor = rng.integers(4000, 6500, 2000)
    fmr, fnmr, thresholds = ev.det_curve(genuine, impostor)
    assert np.all(np.diff(thresholds) > 0) and thresholds[-1] == max(genuine.max(), impostor.max()) + 1
    for t, f, g in zip(thresholds, fmr, fnmr):
        assert f == np.mean(impostor >= t) and g == np.mean(genuine < t)
    for rate in (0.1, 0.01, 1.5e-3):
        t = ev.threshold_at_fmr(impostor, rate)
        assert np.mean(impostor >= t) <= rate < np.mean(impostor >= t - 1)
    with pytest.raises(ValueError, match="cannot show FMR 0.001: it needs 3000 or more"):
        ev.threshold_at_fmr(impostor, 1e-3)


def test_texture_and_min_texture_refuse_what_the_command_refuses(tmp_path, samples, orv_cli):
    images = {"flat": np.full((128, 128), 90, np.uint8),
              "ramp": np.tile(np.arange(0, 256, 2, dtype=np.uint8), (128, 1)),  # 34 %
              "faint": (samples["brick"][0] // 32 + 100).astype(np.uint8),
              **{name: image for name, (image, _) in samples.items()}}
    for k in (32, 48, 64):  # texture in one corner only: 17 %, 24 %, 32 %
        images[f"corner{k}"] = np.full((128, 128), 128, np.uint8)
        images[f"corner{k}"][:k, :k] = samples["brick"][0][:k, :k]
    for name, image in images.items():
        Image.fromarray(image).save(tmp_path / f"{name}.png")
    done = subprocess.run([orv_cli, "extract", "-q", str(tmp_path), "-o", str(tmp_path / "t")],
                          capture_output=True, text=True)
    refused = {line.split(": ")[1].rsplit("/", 1)[-1][:-4] for line in done.stderr.splitlines()}
    extractor = orv.Extractor()
    flat = extractor.extract(np.full((128, 128), 128, np.uint8))
    templates = extractor.extract_many(list(images.values()))
    textures = extractor.texture(templates)
    for (name, image), template, texture in zip(images.items(), templates, textures):
        # The share of bits that differ from a featureless image's template.
        assert texture == np.unpackbits(template ^ flat).sum() * 100 // (1296 * 8)
        assert extractor.texture(template) == texture
        if name in refused:
            with pytest.raises(ValueError, match=f"too little texture to be recognised \\({texture}%"):
                extractor.extract(image, min_texture=30)
        else:
            assert np.array_equal(extractor.extract(image, min_texture=30), template)
    assert refused == {"flat", "corner32", "corner48"}
    with pytest.raises(ValueError, match="1296"):
        extractor.texture(templates[:, :100])


@pytest.mark.parametrize("fit", ["cover", "resize", "crop", "none"])
@pytest.mark.parametrize("shape", [(150, 201), (128, 128), (97, 300)])
def test_fit_is_load_images_fitting(tmp_path, fit, shape):
    image = np.random.default_rng(shape[0]).integers(0, 256, shape, dtype=np.uint8)
    path = tmp_path / "image.png"
    Image.fromarray(image).save(path)
    try:
        expected = orv.load_image(path, fit=fit)
    except ValueError as error:
        with pytest.raises(ValueError, match=str(error).split(": ")[-1][:20]):
            orv.fit(image, fit=fit)
        return
    np.testing.assert_array_equal(orv.fit(image, fit=fit), expected)
    np.testing.assert_array_equal(orv.fit(np.asfortranarray(image), fit=fit), expected)


def test_fit_refuses_arrays_over_max_pixels_and_bad_input():
    image = np.zeros((100, 50), np.uint8)
    assert orv.fit(image, max_pixels=5000).shape == (128, 128)
    with pytest.raises(ValueError, match="50 x 100 pixels, more than max_pixels 4999"):
        orv.fit(image, max_pixels=4999)
    with pytest.raises(TypeError):
        orv.fit(image.astype(np.int16))
    with pytest.raises(ValueError, match="2-D"):
        orv.fit(np.zeros((2, 3, 4), np.uint8))
    with pytest.raises(ValueError, match="unknown fit"):
        orv.fit(image, fit="stretch")


@pytest.mark.parametrize("weights, scale, offset, expected", [
    (None, None, 0, dict(scale=419904, offset=0, lowest=0, highest=10368, unit="agreeing bits")),
    ([2] * 324, None, 0,
     dict(scale=839808, offset=0, lowest=0, highest=20736, unit="weighted agreeing bits")),
    (None, 4050, 1296 * 10, dict(scale=4050, offset=12960, lowest=-10, highest=90, unit=None)),
])
def test_score_scale_states_the_range_orv_match_gives(weights, scale, offset, expected):
    assert orv.score_scale(1296, weights, scale, offset) == expected
    same, other = np.zeros(1296, np.uint8), np.full(1296, 0xFF, np.uint8)
    assert orv.match(same, same, weights, scale, offset) == expected["highest"]
    assert orv.match(same, other, weights, scale, offset) == expected["lowest"]
