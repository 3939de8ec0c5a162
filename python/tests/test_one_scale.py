"""One score scale: the thresholds orv evaluate and orv calibrate print, and
the one verify --fmr takes from the calibration as built, give the same
decision in verify, identify, gallery search, orv.match and
Gallery.search, on the scale every one of them states."""

import json
import subprocess

import numpy as np
import pytest
from PIL import Image

import orv
from orv import calibration as cal
from orv import evaluate as ev


@pytest.fixture(scope="module")
def data(tmp_path_factory, samples):
    """Three shifted captures of each sample, a gallery of every capture and
    the reports of evaluate and calibrate on them."""
    root = tmp_path_factory.mktemp("scale")
    extractor = orv.Extractor()
    gallery = orv.Gallery(**extractor.config)
    for index, (name, (image, _)) in enumerate(sorted(samples.items())):
        (root / "data" / name).mkdir(parents=True)
        for shift in range(3):
            path = root / "data" / name / f"{shift}.png"
            Image.fromarray(np.roll(image, 2 * shift + index, axis=1)).save(path)
            gallery.add(f"{name}{shift}", extractor.extract(orv.load_image(path)))
    gallery.save(str(root / "g.orvg"))
    calibration = root / "cal.json"
    assert cal.main([str(root / "data"), "-o", str(calibration)]) == 0
    return root, gallery, json.loads(calibration.read_text())


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    return done


def test_every_printed_threshold_decides_alike_everywhere(orv_cli, data, capsys):
    root, gallery, calibration = data
    capsys.readouterr()
    assert ev.main([str(root / "data"), "--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert report["score"]["scale"] == orv.default_score_scale(1296)
    metrics = report["metrics"]
    thresholds = {metrics["eer"]["threshold"]}
    thresholds |= {row["threshold"] for row in metrics["fnmr_at_fmr"] if row["supported"]}
    thresholds |= {row["threshold"] for row in metrics["thresholds"][::5]}
    # verify --fmr prints the threshold of the calibration file's row.
    for row in calibration["table"]:
        done = run([orv_cli, "verify", "--json", "--fmr", repr(row["fmr"]), "--calibration",
                    str(root / "cal.json"), str(root / "data/brick/0.png"),
                    str(root / "data/brick/1.png")])
        printed = json.loads(done.stdout)
        assert printed["threshold"] == row["threshold"]
        assert printed["scoreScale"]["highest"] == 10368 == calibration["score_range"][1]
        thresholds.add(printed["threshold"])
    assert len(thresholds) >= 3
    extractor = orv.Extractor()
    template = {f"{n}{s}": extractor.extract(orv.load_image(root / "data" / n / f"{s}.png"))
                for n in ("brick", "camera") for s in range(3)}
    # A capture against itself, another capture of its scene, other scenes.
    pairs = [("brick0", "brick0"), ("brick0", "brick2"), ("camera1", "camera0"),
             ("brick0", "camera0")]
    path = {name: str(root / "data" / name[:-1] / f"{name[-1]}.png") for name in template}
    for threshold in sorted(thresholds):
        searched = json.loads(run([orv_cli, "gallery", "search", "--json", "-k", "18",
                                   "--threshold", str(threshold), str(root / "g.orvg")]
                                  + [path[a] for a, _ in pairs]).stdout)
        for (a, b), found in zip(pairs, searched["probes"]):
            score = orv.match(template[a], template[b])
            accept = score >= threshold
            verify = run([orv_cli, "verify", "--threshold", str(threshold), path[a], path[b]])
            assert (verify.returncode == 0) == accept, (a, b, threshold, verify.stdout)
            assert verify.stdout.startswith(f"{score} ")
            assert "(scores 0 ... 10368 agreeing bits)" in verify.stdout
            assert (b in [hit["id"] for hit in found["ranking"]]) == accept
            ids, _, _ = gallery.search(template[a], k=18, threshold=threshold)
            assert (b in ids) == accept
        assert searched["scoreScale"]["unit"] == "agreeing bits"
    # identify --fmr keeps exactly the gallery entries verify --fmr accepts.
    row = calibration["table"][0]
    ranked = json.loads(run([orv_cli, "identify", "--json", "--fmr", repr(row["fmr"]),
                             "--calibration", str(root / "cal.json"), path["brick0"]]
                            + [path[b] for b in template]).stdout)
    kept = {hit["file"] for hit in ranked["ranking"]}
    assert kept == {path[b] for b in template
                    if orv.match(template["brick0"], template[b]) >= row["threshold"]}
    assert ranked["threshold"] == row["threshold"]


@pytest.mark.parametrize("command", [
    ["verify", "--threshold", "10369", "A", "A"],
    ["verify", "--threshold", "-1", "A", "A"],
    ["gallery", "search", "--threshold", "10369", "G", "A"],
])
def test_a_threshold_outside_the_scale_is_refused_with_its_range(orv_cli, data, command):
    root, gallery, _ = data
    names = {"A": str(root / "data/brick/0.png"), "G": str(root / "g.orvg")}
    done = subprocess.run([orv_cli] + [names.get(word, word) for word in command],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert "is outside the scores 0 ... 10368 agreeing bits" in done.stderr
    with pytest.raises(ValueError, match="outside the scores 0 ... 10368 agreeing bits"):
        gallery.search(np.zeros(1296, np.uint8), threshold=int(command[command.index("--threshold") + 1]))
