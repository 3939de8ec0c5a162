"""The tutorial's example enrols a folder and tells genuine from impostor
pairs."""

import os
import subprocess
import sys

import numpy as np

from conftest import read_pgm


def write_pgm(path, image):
    path.write_bytes(b"P5\n%d %d\n255\n" % (image.shape[1], image.shape[0]) + image.tobytes())


def test_genuine_impostor_example(tmp_path):
    source = os.environ["ORV_SOURCE_DIR"]
    rng = np.random.default_rng(5)
    for name in ("brick", "chelsea", "coins"):
        image = read_pgm(os.path.join(source, "examples", "images", f"{name}.pgm"))
        for k in range(3):
            noisy = image.astype(np.int16) + rng.integers(-4, 5, image.shape)
            write_pgm(tmp_path / f"{name}_{k}.pgm", np.clip(noisy, 0, 255).astype(np.uint8))
    (tmp_path / "notes.txt").write_text("not an image")
    script = os.path.join(source, "python", "examples", "genuine_impostor.py")
    run = subprocess.run([sys.executable, script, str(tmp_path), "--threads", "2"],
                         capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    assert lines[0] == "9 images of 3 subjects"
    genuine, impostor = lines[1].split(), lines[2].split()
    assert genuine[:3] == ["genuine", "pairs", "9"] and impostor[:3] == ["impostor", "pairs", "27"]
    assert float(genuine[4]) > 8000 > 6200 > float(impostor[4])  # the means, in agreeing bits
    assert lines[3] == "scores: agreeing bits, 0 ... 10368"
    assert "notes.txt" in run.stderr
