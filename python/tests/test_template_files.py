"""Template files in the command's format, both ways between Python and the
orv command, and every kind of bad file."""

import os
import re
import struct
import subprocess

import numpy as np
import pytest

import orv


@pytest.fixture(scope="module")
def extractor():
    return orv.Extractor()


def header(config=orv.REFERENCE_CONFIG, length=1296, magic=b"ORVT", version=1):
    c = config
    return magic + struct.pack(
        "<Ii" + "f" + "i" * 9,
        version, c["first_scale"], c["scale_step"], c["scales"], c["orientations"],
        c["width"], c["height"], c["margin_x"], c["margin_y"], c["step_x"], c["step_y"], length)


def test_written_files_hold_the_header_and_read_back(tmp_path, extractor, samples):
    image, golden = samples["brick"]
    path = tmp_path / "brick.orv"
    orv.write_template(path, extractor.extract(image), extractor)
    assert path.read_bytes() == header() + golden.tobytes()
    assert not [p for p in os.listdir(tmp_path) if p != "brick.orv"]  # no temporary left
    for expected in (None, extractor):
        template, config = orv.read_template(str(path), expected)
        np.testing.assert_array_equal(template, golden)
        assert config == orv.REFERENCE_CONFIG
    other = orv.Extractor(width=100, height=100, step_x=20, step_y=20)
    orv.write_template(tmp_path / "small.orv", np.arange(other.template_bytes, dtype=np.uint8), other)
    template, config = orv.read_template(tmp_path / "small.orv")
    assert config == other.config and orv.Extractor(**config).template_bytes == len(template)


def test_the_command_reads_python_files_and_python_reads_the_commands(tmp_path, extractor,
                                                                       samples, orv_cli):
    image, golden = samples["camera"]
    orv.write_template(tmp_path / "python.orv", golden, extractor)
    images = os.path.join(os.environ["ORV_SOURCE_DIR"], "examples", "images")
    subprocess.run([orv_cli, "extract", "camera.pgm", "-o", str(tmp_path / "cli")], check=True,
                   capture_output=True, cwd=images)
    template, _ = orv.read_template(tmp_path / "cli" / "camera.orv", extractor)
    np.testing.assert_array_equal(template, golden)
    scored = subprocess.run([orv_cli, "match", str(tmp_path / "python.orv"),
                             str(tmp_path / "cli" / "camera.orv")],
                            check=True, capture_output=True, text=True)
    assert scored.stdout.split()[0] == "10368"  # identical: every bit agrees


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", "wrong magic"),
        (b"PNG\0" + bytes(1344), "wrong magic"),
        (b"ORVT", "truncated"),
        (header()[:30], "truncated"),
        (header(version=2) + bytes(1296), "version 2"),
        (header() + bytes(1295), "truncated"),
        (header() + bytes(1297), "1 byte after"),
        (header(length=-1) + bytes(1296), "length -1"),
        (header(length=2**31 - 1) + bytes(10), "length 2147483647|truncated"),
        (header(dict(orv.REFERENCE_CONFIG, width=100)) + bytes(1296), "another configuration"),
    ],
)
def test_bad_files_are_refused(tmp_path, extractor, content, message):
    path = tmp_path / "bad.orv"
    path.write_bytes(content)
    for expected in (extractor, None):
        if expected is None and "another configuration" in message:
            continue  # without an extractor any configuration is accepted
        with pytest.raises(ValueError) as caught:
            orv.read_template(path, expected)
        assert re.search(message, str(caught.value)) and "bad.orv" in str(caught.value)


def test_unreadable_and_unwritable_paths(tmp_path, extractor):
    with pytest.raises(OSError):
        orv.read_template(tmp_path / "missing.orv")
    with pytest.raises(OSError):
        orv.read_template(tmp_path)
    with pytest.raises(OSError):
        orv.write_template(tmp_path / "no" / "such" / "dir.orv", np.zeros(1296, np.uint8), extractor)
    with pytest.raises(ValueError, match="1295 bytes"):
        orv.write_template(tmp_path / "short.orv", np.zeros(1295, np.uint8), extractor)
    with pytest.raises(TypeError):
        orv.write_template(tmp_path / "wide.orv", np.zeros(1296, np.int32), extractor)
    assert os.listdir(tmp_path) == []
    # a failed write leaves an existing file as it was
    existing = tmp_path / "kept.orv"
    existing.write_bytes(b"old")
    with pytest.raises(ValueError):
        orv.write_template(existing, np.zeros(4, np.uint8), extractor)
    assert existing.read_bytes() == b"old"
