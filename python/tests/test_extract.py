"""Extraction from numpy arrays: golden templates, strides, many images at
once, configurations and bad input."""

import pickle

import numpy as np
import pytest

import orv


@pytest.fixture(scope="module")
def extractor():
    return orv.Extractor()


def test_samples_give_their_golden_templates(extractor, samples):
    for name, (image, golden) in samples.items():
        template = extractor.extract(image)
        assert template.dtype == np.uint8 and template.shape == (1296,)
        np.testing.assert_array_equal(template, golden, err_msg=name)


def test_extract_many_gives_the_golden_templates_as_stack_and_as_list(extractor, samples):
    images = [image for image, _ in samples.values()]
    golden = np.stack([g for _, g in samples.values()])
    for threads in (1, 4, None):
        np.testing.assert_array_equal(extractor.extract_many(np.stack(images), threads), golden)
        np.testing.assert_array_equal(extractor.extract_many(images, threads=threads), golden)


def test_any_strides_give_the_same_template(extractor, samples):
    image, golden = samples["chelsea"]
    padded = np.zeros((256, 384), np.uint8)
    padded[::2, ::3] = image
    views = {
        "fortran": np.asfortranarray(image),
        "every other row and third column": padded[::2, ::3],
        "negative strides": image[::-1, ::-1].copy()[::-1, ::-1],
        "transposed": image.T.copy().T,
        "read-only": np.frombuffer(image.tobytes(), np.uint8).reshape(128, 128),
    }
    for what, view in views.items():
        assert view.flags.c_contiguous == (what == "read-only"), what
        np.testing.assert_array_equal(extractor.extract(view), golden, err_msg=what)
    ramp = np.broadcast_to(np.arange(128, dtype=np.uint8), (128, 128))  # zero row stride
    np.testing.assert_array_equal(extractor.extract(ramp), extractor.extract(ramp.copy()))
    stack = np.stack([image, image[::-1]], axis=2)  # (H, W, 2): a strided (2, H, W) view
    many = extractor.extract_many(np.moveaxis(stack, 2, 0))
    np.testing.assert_array_equal(many[0], golden)
    np.testing.assert_array_equal(many[1], extractor.extract(image[::-1]))


def test_extract_many_equals_a_loop_of_extract(extractor):
    rng = np.random.default_rng(16)
    images = rng.integers(0, 256, (37, 128, 128), dtype=np.uint8)
    images[5] = 0  # flat images are valid input too
    images[6] = 255
    expected = np.stack([extractor.extract(image) for image in images])
    for threads in (1, 3, 64, None):
        np.testing.assert_array_equal(extractor.extract_many(images, threads), expected)
    assert extractor.extract_many(np.zeros((0, 128, 128), np.uint8)).shape == (0, 1296)
    assert extractor.extract_many([]).shape == (0, 1296)


def test_the_input_is_left_as_it_was(extractor, samples):
    image, _ = samples["coins"]
    copy = image.copy()
    extractor.extract(copy)
    extractor.extract_many([copy, copy])
    np.testing.assert_array_equal(copy, image)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda e: e.extract(np.zeros((128, 128), np.int16)), TypeError, "dtype int16"),
        (lambda e: e.extract(np.zeros((128, 128), np.float64)), TypeError, "expected uint8"),
        (lambda e: e.extract(np.zeros((128, 128), bool)), TypeError, "dtype bool"),
        (lambda e: e.extract([[0] * 128] * 128), TypeError, "numpy array"),
        (lambda e: e.extract(None), TypeError, "NoneType"),
        (lambda e: e.extract(np.zeros((128, 127), np.uint8)), ValueError, "(128, 127)"),
        (lambda e: e.extract(np.zeros((127, 128), np.uint8)), ValueError, "expects (128, 128)"),
        (lambda e: e.extract(np.zeros(128 * 128, np.uint8)), ValueError, "1-D"),
        (lambda e: e.extract(np.zeros((1, 128, 128), np.uint8)), ValueError, "3-D"),
        (lambda e: e.extract_many(np.zeros((128, 128), np.uint8)), ValueError, "3-D (count"),
        (lambda e: e.extract_many(np.zeros((2, 128, 64), np.uint8)), ValueError, "(2, 128, 64)"),
        (lambda e: e.extract_many(np.zeros((2, 128, 128), np.int8)), TypeError, "int8"),
        (
            lambda e: e.extract_many([np.zeros((128, 128), np.uint8), np.zeros((64, 64), np.uint8)]),
            ValueError,
            "images[1]",
        ),
        (lambda e: e.extract_many([np.zeros((128, 128), np.uint8), "x"]), TypeError, "images[1]"),
        (lambda e: e.extract_many(7), TypeError, "int"),
        (lambda e: e.extract_many(b"\0" * 16384), TypeError, "bytes"),
        (lambda e: e.extract_many([], threads=0), ValueError, "at least 1"),
        (lambda e: e.extract_many([], threads=-3), ValueError, "at least 1"),
        (lambda e: e.extract_many([], threads=2.5), TypeError, "threads"),
        (lambda e: e.extract_many([], threads=2**40), ValueError, "32-bit"),
    ],
)
def test_bad_input_raises(extractor, call, error, message):
    with pytest.raises(error) as caught:
        call(extractor)
    assert message in str(caught.value)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"width": 0}, "refuses"),
        ({"width": 16}, "refuses"),  # margins take the whole width
        ({"step_x": 0}, "refuses"),
        ({"margin_y": -1}, "refuses"),
        ({"scale_step": float("nan")}, "refuses"),
        ({"scale_step": -0.5}, "refuses"),
        ({"scales": 0}, "refuses"),
        ({"step_x": 1}, "refuses"),  # more than MAX_GRID_AXIS columns
        ({"scales": 3, "orientations": 5}, "multiple of 8"),
        ({"width": 2**31}, "32-bit"),
        ({"width": True}, "bool"),
        ({"height": "128"}, "int"),
    ],
)
def test_refused_configurations_raise(kwargs, message):
    with pytest.raises((ValueError, TypeError)) as caught:
        orv.Extractor(**kwargs)
    assert message in str(caught.value)


def test_configuration_grid_and_pickling(liborv):
    config = dict(width=100, height=90, margin_x=10, margin_y=5, step_x=20, step_y=16,
                  first_scale=1, scale_step=0.25, scales=8, orientations=16)
    extractor = orv.Extractor(**config)
    assert extractor.config == config
    assert extractor.shape == (90, 100)
    x, y = extractor.grid
    # Columns and rows stop before the last margin's pixels: 90 + 10 and
    # 85 + 5 reach the edge.
    assert x.tolist() == [10, 30, 50, 70] and y.tolist() == [5, 21, 37, 53, 69]
    assert extractor.grid_shape == (5, 4)
    assert extractor.template_bytes == 16 * 20
    # The counts agree with the library's own OrvInfo.
    context = liborv.OrvInit(1, 0.25, 8, 16, 100, 90, 10, 5, 20, 16)
    try:
        assert liborv.OrvInfo(context, 0x10002)[0] == 4
        assert liborv.OrvInfo(context, 0x10003)[0] == 5
        assert liborv.OrvInfo(context, 0x10001)[0] == extractor.template_bytes
    finally:
        liborv.OrvFinal(context)
    clone = pickle.loads(pickle.dumps(extractor))
    assert clone.config == config
    image = np.random.default_rng(3).integers(0, 256, (90, 100), dtype=np.uint8)
    np.testing.assert_array_equal(clone.extract(image), extractor.extract(image))


def test_reference_constants():
    assert orv.REFERENCE_CONFIG == orv.Extractor().config
    assert orv.Extractor(**orv.REFERENCE_CONFIG).template_bytes == 1296
    assert orv.default_score_scale(1296) == 324 * 1296 and orv.DEFAULT_SCORE_OFFSET == 0
    assert orv.default_score_scale(1296, [2] * 324) == 648 * 1296
    np.testing.assert_array_equal(orv.default_weights(1296), np.ones(324, np.int32))
    assert orv.SCORE_INVALID == -(2**31)
    assert orv.__version__ == ".".join(map(str, orv.VERSION))
    assert orv.available_cores() >= 1


def test_one_extractor_serves_python_threads_at_once(extractor, samples):
    from concurrent.futures import ThreadPoolExecutor

    names = list(samples) * 8
    with ThreadPoolExecutor(8) as pool:
        templates = list(pool.map(lambda name: extractor.extract(samples[name][0]), names))
        stacks = list(pool.map(lambda _: extractor.extract_many(
            [image for image, _ in samples.values()], threads=2), range(8)))
    for name, template in zip(names, templates):
        np.testing.assert_array_equal(template, samples[name][1], err_msg=name)
    golden = np.stack([g for _, g in samples.values()])
    for stack in stacks:
        np.testing.assert_array_equal(stack, golden)
