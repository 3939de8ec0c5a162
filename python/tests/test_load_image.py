"""Image files through the command's decoder: the same pixels and templates
as the orv command, and every kind of bad file refused with the right
exception."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest
from conftest import SAMPLE_NAMES, SOURCE_DIR, read_pgm

import orv



def sample_path(name):
    return str(SOURCE_DIR / "examples" / "images" / f"{name}.pgm")


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_header(width, height):
    """The signature and IHDR chunk of a PNG declaring width x height gray pixels."""
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                      8, 0, 0, 0, 0))


def test_samples_load_as_their_pixels_with_every_fit():
    for name in SAMPLE_NAMES:
        expected = read_pgm(sample_path(name))
        for fit in ("none", "crop", "resize", "cover"):
            image = orv.load_image(sample_path(name), fit=fit)
            assert image.dtype == np.uint8 and image.shape == (128, 128)
            np.testing.assert_array_equal(image, expected, err_msg=f"{name} {fit}")


@pytest.mark.parametrize("name, fit", [
    ("camera_framed.pgm", "cover"), ("camera_framed.pgm", "crop"), ("camera_large.png", "resize"),
    ("camera_rgb.png", "none"), ("coins_small.png", "cover"), ("chelsea.jpg", "cover")])
def test_images_give_the_commands_templates(tmp_path, orv_cli, name, fit):
    source = SOURCE_DIR / "tests" / "tools" / "fixtures" / name
    if name.endswith(".jpg"):  # a JPEG of another size, written here
        from PIL import Image

        source = tmp_path / name
        Image.fromarray(read_pgm(sample_path("chelsea"))).resize((200, 150)).save(source,
                                                                                 quality=90)
    # Run where the image is, so that its template lands at out/<stem>.orv.
    subprocess.run([orv_cli, "extract", "--fit", fit, source.name, "-o", str(tmp_path / "out")],
                   check=True, capture_output=True, cwd=source.parent)
    extractor = orv.Extractor()
    stem = os.path.splitext(name)[0]
    from_command, _ = orv.read_template(tmp_path / "out" / f"{stem}.orv", extractor)
    image = orv.load_image(source, fit=fit)
    np.testing.assert_array_equal(extractor.extract(image), from_command)
    if fit != "none":
        assert orv.load_image(source, fit=fit, width=100, height=60).shape == (60, 100)


def test_bad_files_raise_the_right_exception(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "notes.txt").write_text("not an image")
    (tmp_path / "cut.png").write_bytes(png_header(128, 128))
    (tmp_path / "huge.png").write_bytes(png_header(20000, 20000)
                                        + png_chunk(b"IDAT", zlib.compress(bytes(1000))))
    (tmp_path / "empty.pgm").write_bytes(b"")
    (tmp_path / "big.pgm").write_bytes(b"P5\n300 300\n255\n" + bytes(90000))
    (tmp_path / "sub").mkdir()
    os.mkfifo(tmp_path / "fifo")
    cases = [
        ("missing.png", {}, FileNotFoundError, "missing.png"),
        ("-", {}, FileNotFoundError, "./-"),  # a file named "-", never standard input
        ("sub", {}, IsADirectoryError, "sub"),
        ("fifo", {}, OSError, "not a regular file"),
        ("notes.txt", {}, ValueError, "notes.txt"),
        ("cut.png", {}, ValueError, "cut.png"),
        ("empty.pgm", {}, ValueError, "empty.pgm"),
        ("huge.png", {}, ValueError, "max_pixels"),
        ("big.pgm", {"max_pixels": 1000}, ValueError, "max_pixels"),
        ("big.pgm", {"max_file_bytes": 1000}, ValueError, "max_file_bytes"),
        ("big.pgm", {"fit": "none"}, ValueError, "fit=cover"),
        ("big.pgm", {"fit": "stretch"}, ValueError, "unknown fit 'stretch'"),
        ("big.pgm", {"width": 0}, ValueError, "at least 1"),
        ("big.pgm", {"height": 2**31}, ValueError, "32-bit"),
        ("big.pgm", {"max_pixels": 0}, ValueError, "positive"),
        ("big.pgm", {"max_file_bytes": 1.5}, TypeError, "max_file_bytes"),
        # The fitted image is bounded too, before anything is allocated.
        ("big.pgm", {"width": 10**6, "height": 10**6}, ValueError, "fit size of 1000000 x 1000000"),
        ("big.pgm", {"width": 301, "height": 300, "max_pixels": 90300 - 1}, ValueError, "fit size"),
    ]
    for path, kwargs, error, message in cases:
        with pytest.raises(error) as caught:
            orv.load_image(path, **kwargs)
        if error is ValueError:
            assert not isinstance(caught.value, OSError)
        assert message in str(caught.value), (path, kwargs, str(caught.value))
    assert orv.load_image("big.pgm").shape == (128, 128)  # cover by default
    assert orv.load_image(tmp_path / "big.pgm", max_pixels=90000).shape == (128, 128)
    assert orv.load_image("big.pgm", width=301, height=300, max_pixels=90300).shape == (300, 301)
