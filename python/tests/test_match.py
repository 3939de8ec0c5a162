"""Scores: worked examples, an independent numpy computation of the score
formula in wrapping 32-bit arithmetic, and OrvMatch itself through ctypes."""

import numpy as np
import pytest
from conftest import c_match

import orv

INT32_MIN = -(2**31)


def wrap32(value):
    return (int(value) + 2**31) % 2**32 - 2**31


def divide32(a, b):
    """32-bit signed division truncating toward zero; INT32_MIN / -1 wraps."""
    q = abs(a) // abs(b)
    return wrap32(q if (a < 0) == (b < 0) else -q)


def reference_score(a, b, weights, scale, offset):
    """The score formula on its own, or None when it has no value."""
    words = len(a) // 4
    differing = np.unpackbits(np.bitwise_xor(a[: 4 * words], b[: 4 * words]))
    equal = 32 - differing.reshape(words, 32).sum(axis=1).astype(np.int64)
    w = np.asarray(weights, np.int64)
    weight_sum = wrap32(w.sum())
    agreement = wrap32((equal * w).sum())
    if scale == 0:
        return None
    divisor = divide32(wrap32(weight_sum * len(a)), scale)
    if divisor == 0:
        return None
    return wrap32(divide32(agreement, divisor) - divide32(offset, len(a)))


def full(value, n):
    return np.full(n, value, np.uint8)


# (a, b, weights, score_scale, score_offset, score)
WORKED = [
    (full(0x5A, 4), full(0x5A, 4), [1], 1, 0, 8),
    (full(0x5A, 4), full(0xA5, 4), [1], 1, 10, -2),
    (full(0x5A, 4), full(0xA5, 4), [1], 1, -7, 1),
    (full(0, 8), np.array([0, 0, 0, 0, 0xFF, 0, 0, 0], np.uint8), [3, 1], 1, 0, 3),
    (full(0, 8), np.array([0, 0, 0, 0, 0xFF, 0, 0, 0], np.uint8), [3, 1], 2, 0, 7),
    (full(0x37, 1296), full(0x37, 1296), None, 1000, 0, 24),
    # the default scale: the (weighted) count of agreeing bits
    (full(0x37, 1296), full(0x37, 1296), None, None, 0, 10368),
    (full(0x37, 1296), full(0xC8, 1296), None, None, 0, 0),
    (full(0, 8), np.array([0, 0, 0, 0, 0xFF, 0, 0, 0], np.uint8), [3, 1], None, 0, 3 * 32 + 24),
    # a zero weight leaves the word out of both sums
    (full(0, 8), np.array([0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF], np.uint8), [1, 0], 1, 0, 4),
    # trailing bytes past the last whole word are not compared
    (full(0, 6), np.array([0, 0, 0, 0, 9, 9], np.uint8), [1], 1, 0, 5),
]


@pytest.mark.parametrize("a, b, weights, scale, offset, score", WORKED)
def test_worked_examples(liborv, a, b, weights, scale, offset, score):
    assert orv.match(a, b, weights, scale, offset) == score
    assert orv.match(a.tobytes(), bytearray(b.tobytes()), weights, scale, offset) == score
    w = orv.default_weights(len(a)) if weights is None else weights
    s = orv.default_score_scale(len(a), weights) if scale is None else scale
    assert c_match(liborv, a, b, w, s, offset) == score
    assert reference_score(a, b, w, s, offset) == score


def random_case(rng):
    """Random templates, weights and constants, often out of the usual range."""
    byte_count = int(rng.choice([4, 8, 12, 64, 1296, 1298, 4096]))
    a = rng.integers(0, 256, byte_count, dtype=np.uint8)
    b = a.copy() if rng.random() < 0.2 else rng.integers(0, 256, byte_count, dtype=np.uint8)
    kind = rng.integers(0, 4)
    words = byte_count // 4
    if kind == 0:
        weights = np.ones(words, np.int64)
    elif kind == 1:
        weights = rng.integers(-5, 20, words)
    elif kind == 2:  # sums that wrap
        weights = rng.integers(-(2**31), 2**31, words)
    else:  # a weight sum of zero
        weights = rng.integers(-3, 4, words)
        weights[-1] -= weights.sum()
        if not -(2**31) <= weights[-1] < 2**31:
            weights[-1] = 0
    scale = int(rng.choice([0, 1, -1, 7, -4050, 4050, 2**31 - 1, INT32_MIN, rng.integers(-10**6, 10**6)]))
    offset = int(rng.choice([0, 13, -7, 2**31 - 1, INT32_MIN]))
    return a, b, weights, scale, offset


def test_match_equals_orvmatch_and_the_formula_on_random_cases(liborv):
    rng = np.random.default_rng(1616)
    scored = invalid = 0
    for _ in range(3000):
        a, b, weights, scale, offset = random_case(rng)
        expected = reference_score(a, b, weights, scale, offset)
        library = c_match(liborv, a, b, weights, scale, offset)
        if expected is None:
            assert library == orv.SCORE_INVALID
            with pytest.raises(ValueError, match="no score"):
                orv.match(a, b, weights, scale, offset)
            invalid += 1
        else:
            assert library == expected
            assert orv.match(a, b, weights, scale, offset) == expected
            scored += 1
    assert scored > 1000 and invalid > 300  # both paths were exercised


def test_score_matrix_equals_orvmatch_for_every_pair(liborv):
    rng = np.random.default_rng(7)
    A = rng.integers(0, 256, (23, 1296), dtype=np.uint8)
    A[3] = A[0]
    A[4] = ~A[0]
    B = rng.integers(0, 256, (9, 1296), dtype=np.uint8)
    for weights, scale, offset in [(None, None, 0), (rng.integers(-9, 30, 324), 977, -55),
                                   (rng.integers(-(2**31), 2**31, 324), 3, 2**31 - 1)]:
        w = orv.default_weights(1296) if weights is None else weights
        s = orv.default_score_scale(1296) if scale is None else scale
        if reference_score(A[0], A[1], w, s, offset) is None:
            continue
        for first, second in [(A, None), (A, B), (B[:0], A), (A, B[::2])]:
            second_rows = first if second is None else second
            expected = np.array([[c_match(liborv, x, y, w, s, offset) for y in second_rows]
                                 for x in first], np.int32).reshape(len(first), len(second_rows))
            for threads in (1, 5, None):
                matrix = orv.score_matrix(first, second, weights, scale, offset, threads)
                assert matrix.dtype == np.int32
                np.testing.assert_array_equal(matrix, expected)
    # A set against itself over several tiles of the mirrored half
    many = rng.integers(0, 256, (150, 1296), dtype=np.uint8)
    against_itself = orv.score_matrix(many, threads=3)
    np.testing.assert_array_equal(against_itself, orv.score_matrix(many, many.copy()))
    for i, j in [(149, 0), (0, 149), (64, 63), (127, 128), (100, 37)]:
        assert against_itself[i, j] == c_match(liborv, many[i], many[j], [1] * 324, 324 * 1296, 0)
    # non-contiguous rows and templates
    wide = np.zeros((23, 2 * 1296), np.uint8)
    wide[:, ::2] = A
    np.testing.assert_array_equal(orv.score_matrix(wide[:, ::2]), orv.score_matrix(A))
    assert orv.match(wide[0, ::2], A[1]) == orv.match(A[0], A[1])


TEMPLATE = np.zeros(1296, np.uint8)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: orv.match(TEMPLATE, TEMPLATE[:1292]), ValueError, "different lengths"),
        (lambda: orv.match(TEMPLATE.astype(np.int8), TEMPLATE), TypeError, "int8"),
        (lambda: orv.match(list(TEMPLATE), TEMPLATE), TypeError, "numpy array"),
        (lambda: orv.match(TEMPLATE.reshape(36, 36), TEMPLATE), ValueError, "1-D"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, np.ones(323, np.int32)), ValueError, "323 weights"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, np.ones(324) * 1.5), TypeError, "integers"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, np.ones((2, 162), int)), ValueError, "1-D"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, [2**31] + [1] * 323), ValueError, "32-bit"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, [1] * 324, 2**31), ValueError, "score_scale"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, None, 1.5), TypeError, "score_scale"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, None, None, -(2**31) - 1), ValueError, "score_offset"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, None, 0), ValueError, "must not be 0"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, np.zeros(324, int)), ValueError, "no score"),
        (lambda: orv.match(TEMPLATE, TEMPLATE, None, 10**9), ValueError, "no score"),
        (lambda: orv.match(TEMPLATE[:3], TEMPLATE[:3]), ValueError, "at least 4 bytes"),
        (lambda: orv.match(b"", b""), ValueError, "no score"),
        (lambda: orv.score_matrix(TEMPLATE), ValueError, "2-D"),
        (lambda: orv.score_matrix(TEMPLATE[None], TEMPLATE[None, :4]), ValueError, "different lengths"),
        (lambda: orv.score_matrix(TEMPLATE[None].astype(np.uint16)), TypeError, "uint16"),
        (lambda: orv.score_matrix(TEMPLATE[None], threads=0), ValueError, "at least 1"),
        (lambda: orv.score_matrix(TEMPLATE[None], weights=[0] * 324), ValueError, "no score"),
    ],
)
def test_bad_input_raises(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)
