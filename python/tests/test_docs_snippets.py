"""The Python snippets of the documentation run as written: each file's
blocks in order in one namespace, from a folder that holds the sample
images where the snippets expect them, with the reader's own data (the
names a snippet takes as given) made from the samples."""

import os
import re

import numpy as np
import pytest
from conftest import SOURCE_DIR
from PIL import Image

import orv

DOCS = ["README.md", "docs/python.md"]


def snippets(name):
    text = (SOURCE_DIR / name).read_text(encoding="utf-8")
    return re.findall(r"^```python\n(.*?)^```$", text, re.M | re.S)


@pytest.mark.parametrize("name", DOCS)
def test_snippets_run_as_written(name, tmp_path, samples, monkeypatch):
    blocks = snippets(name)
    assert blocks, name
    os.makedirs(tmp_path / "examples")
    os.symlink(SOURCE_DIR / "examples" / "images", tmp_path / "examples" / "images")
    folder = tmp_path / "subjects"  # alice/1.png, alice/session2/1.png, bob/1.png ...
    for subject, sample in (("alice", "brick"), ("bob", "coins"), ("carol", "camera")):
        for capture, shift in (("1.png", 0), ("session2/1.png", 3)):
            (folder / subject / capture).parent.mkdir(parents=True, exist_ok=True)
            Image.fromarray(np.roll(samples[sample][0], shift, axis=1)).save(folder / subject / capture)
    (folder / "bob" / "notes.txt").write_text("not an image")
    images = np.stack([image for image, _ in samples.values()])
    extractor = orv.Extractor()
    given = {"paths": [str(SOURCE_DIR / "examples" / "images" / f"{n}.pgm") for n in samples],
             "images": images, "probes": extractor.extract_many(images[:2]),
             "probe": extractor.extract(images[0]), "folder": str(folder),
             "alice_images": images[:2], "bob_image": images[2]}
    monkeypatch.chdir(tmp_path)
    namespace = dict(given)
    for block in blocks:
        exec(compile(block, name, "exec"), namespace)  # noqa: S102 - the docs' own code
