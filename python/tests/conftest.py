"""Shared fixtures of the Python tests: the bundled sample images, their
golden templates, the C library through ctypes and the orv command."""

import ctypes
import os
import pathlib

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ORV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLE_NAMES = ["astronaut", "brick", "camera", "chelsea", "coins", "gravel"]


def read_pgm(path):
    """An 8-bit binary PGM (P5) as a 2-D uint8 array."""
    data = pathlib.Path(path).read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P5" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(data, np.uint8, width * height, at + 1)
    return pixels.reshape(height, width)


@pytest.fixture(scope="session")
def samples():
    """name -> (image, golden template) for every bundled sample."""
    out = {}
    for name in SAMPLE_NAMES:
        image = read_pgm(SOURCE_DIR / "examples" / "images" / f"{name}.pgm")
        golden = (SOURCE_DIR / "tests" / "fixtures" / "golden" / f"{name}.template").read_bytes()
        out[name] = (image, np.frombuffer(golden, np.uint8))
    return out


@pytest.fixture(scope="session")
def liborv():
    """liborv.so through ctypes, with OrvInit, OrvInfo, OrvExtract, OrvMatch."""
    lib = ctypes.CDLL(os.environ["ORV_LIBRARY"])
    u8p = ctypes.POINTER(ctypes.c_uint8)
    i32 = ctypes.c_int32
    lib.OrvInit.restype = ctypes.c_void_p
    lib.OrvInit.argtypes = [i32, ctypes.c_float, i32, i32, i32, i32, i32, i32, i32, i32]
    lib.OrvFinal.argtypes = [ctypes.c_void_p]
    lib.OrvInfo.restype = ctypes.POINTER(i32)
    lib.OrvInfo.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.OrvExtract.restype = i32
    lib.OrvExtract.argtypes = [ctypes.c_void_p, u8p, u8p]
    lib.OrvMatch.restype = i32
    lib.OrvMatch.argtypes = [u8p, u8p, i32, ctypes.c_ssize_t, ctypes.POINTER(i32), i32, i32]
    return lib


def c_match(lib, a, b, weights, scale, offset):
    """OrvMatch itself on numpy arrays."""
    a = np.ascontiguousarray(a, np.uint8)
    b = np.ascontiguousarray(b, np.uint8)
    w = np.ascontiguousarray(weights, np.int32)
    u8p = ctypes.POINTER(ctypes.c_uint8)
    return lib.OrvMatch(
        a.ctypes.data_as(u8p),
        b.ctypes.data_as(u8p),
        len(a),
        0,
        w.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        scale,
        offset,
    )


@pytest.fixture(scope="session")
def orv_cli():
    """Path of the orv command; its tests skip in a build without it."""
    if "ORV_CLI" not in os.environ:
        pytest.skip("the orv command is not built (ORV_BUILD_TOOLS=OFF)")
    return os.environ["ORV_CLI"]
