"""Every writer of the package goes through one safe write: what it may
replace (an earlier file of its kind, or an empty one: never an input, a
text file, a FIFO, a device or a folder), what it keeps (mode, links), and
the cluster's gallery folder (replace only when asked, the manifest gone
before any shard changes, shards checked against the manifest)."""

import json
import os
import stat

import numpy as np
import pytest

import orv
from orv import _files, cluster
from orv import calibration as cal
from orv import weights as word_weights

TEMPLATE = np.zeros(1296, np.uint8)


def _template(path):
    orv.write_template(path, TEMPLATE, orv.Extractor())


def _gallery(path):
    g = orv.Gallery()
    g.add("a", TEMPLATE)
    g.save(str(path))


def _weights(path):
    word_weights.write_weights(path, np.ones(324, np.int32), "test")


def _calibration(path):
    _files.write_file(path, json.dumps({"orv_calibration": 1}), signature=cal.CALIBRATION_SIGNATURE,
                      anywhere=True, kind="calibration file")


def _manifest(path):
    cluster._write_json_atomic(str(path), {"format": "orv-cluster-gallery", "version": 1})


WRITERS = {"template": _template, "gallery": _gallery, "weights": _weights,
           "calibration": _calibration, "manifest": _manifest}


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_writers_replace_only_their_own_files(writer, tmp_path):
    write = WRITERS[writer]
    # What must stay as it is, and does: a text file, also through a link,
    # a FIFO (never opened to block), a device through a link, a folder.
    (tmp_path / "notes.txt").write_text("notes\n")
    os.symlink("notes.txt", tmp_path / "to-notes")
    os.mkfifo(tmp_path / "fifo")
    os.symlink("/dev/null", tmp_path / "device")
    (tmp_path / "folder").mkdir()
    for name in ("notes.txt", "to-notes", "fifo", "device", "folder"):
        with pytest.raises(OSError, match="not replaced|not a regular file"):
            write(tmp_path / name)
    assert (tmp_path / "notes.txt").read_text() == "notes\n"
    assert stat.S_ISFIFO(os.lstat(tmp_path / "fifo").st_mode)
    assert os.path.islink(tmp_path / "device")
    # A new file, then its own kind again, through a link, keeping the mode;
    # an empty file holds nothing to lose.
    write(tmp_path / "out")
    first = (tmp_path / "out").read_bytes()
    os.chmod(tmp_path / "out", 0o600)
    os.symlink("out", tmp_path / "link")
    write(tmp_path / "link")
    assert os.path.islink(tmp_path / "link") and (tmp_path / "out").read_bytes() == first
    assert stat.S_IMODE(os.stat(tmp_path / "out").st_mode) == 0o600
    (tmp_path / "empty").write_bytes(b"")
    write(tmp_path / "empty")
    assert (tmp_path / "empty").read_bytes() == first
    assert sorted(os.listdir(tmp_path)) == ["device", "empty", "fifo", "folder", "link",
                                            "notes.txt", "out", "to-notes"]


def test_inputs_are_never_replaced(tmp_path):
    weights = tmp_path / "w.txt"
    _weights(weights)
    before = weights.read_bytes()
    with pytest.raises(OSError, match="is an input"):
        word_weights.write_weights(os.path.join(tmp_path, ".", "w.txt"), np.ones(324), inputs=[weights])
    assert weights.read_bytes() == before


def test_calibrate_leaves_its_input_images_and_other_files(tmp_path, samples, capsys):
    from PIL import Image

    root = tmp_path / "data"
    for name, (image, _) in samples.items():
        for shift in range(2):
            (root / name).mkdir(parents=True, exist_ok=True)
            Image.fromarray(np.roll(image, shift, axis=0)).save(root / name / f"{shift}.png")
    image = root / "gravel" / "0.png"
    notes = tmp_path / "notes.txt"
    notes.write_text("notes\n")
    kept = {p: p.read_bytes() for p in (image, notes)}
    for target in kept:
        assert cal.main([str(root), "-o", str(target)]) == 2
        assert "not replaced" in capsys.readouterr().err
    assert {p: p.read_bytes() for p in kept} == kept
    # Its own earlier output is replaced.
    out = tmp_path / "calibration.json"
    assert cal.main([str(root), "-o", str(out)]) == 0
    assert cal.main([str(root), "-o", str(out)]) == 0
    assert json.loads(out.read_text())["orv_calibration"] == 1


def test_gallery_lock_serialises_writers(tmp_path):
    path = str(tmp_path / "g.orvg")
    _gallery(path)
    with orv.Gallery.lock(path) as held:
        assert held.held
        with pytest.raises(OSError, match="another process"):
            orv.Gallery.lock(path, wait=False)
    assert not held.held
    orv.Gallery.lock(path, wait=False).release()


class _InlineClient:
    """Runs each task at once in this process, as a Dask client would."""

    class _Done:
        def __init__(self, value):
            self.value = value

    def __init__(self, fail=False):
        self.fail = fail

    def submit(self, fn, *args, **kwargs):
        if self.fail:
            raise RuntimeError("the cluster went away")
        return self._Done(fn(*args))

    def gather(self, futures):
        return [f.value for f in futures]


@pytest.fixture()
def folder(tmp_path):
    images = os.path.join(os.environ.get("ORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                          "examples", "images")
    paths = sorted(os.path.join(images, n) for n in os.listdir(images) if n.endswith(".pgm"))
    out = str(tmp_path / "gallery")
    cluster.enrol(_InlineClient(), paths, out, chunk_size=2)
    return out, paths


def test_enrolling_into_a_gallery_folder_needs_replace(folder):
    out, paths = folder
    manifest = os.path.join(out, cluster.MANIFEST_NAME)
    before = {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)}
    with pytest.raises(FileExistsError, match="holds a gallery"):
        cluster.enrol(_InlineClient(), paths[:2], out)
    assert {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)} == before
    # Cut short after the manifest went and before any shard was written: no
    # manifest is left to describe shards it did not write.
    with pytest.raises(RuntimeError):
        cluster.enrol(_InlineClient(fail=True), paths[:2], out, replace=True)
    assert not os.path.exists(manifest)
    with pytest.raises(OSError):
        cluster.search_local(out, TEMPLATE)
    replaced = cluster.enrol(_InlineClient(), paths[:2], out, chunk_size=2, replace=True)
    assert sorted(os.listdir(out)) == [cluster.MANIFEST_NAME, "shard-000000.orvg"]
    assert replaced.records == 2


def test_shards_are_checked_against_the_manifest(folder):
    out, paths = folder
    enrolment = cluster.open_gallery(out)
    assert len(enrolment.shards) == (len(paths) + 1) // 2
    assert len(cluster.search_local(out, TEMPLATE, k=None)[0]) == len(paths)
    first, second = enrolment.shard_paths()[:2]
    os.replace(first, first + ".kept")
    # Another shard of the same record count in its place.
    with open(second, "rb") as f, open(first, "wb") as g:
        g.write(f.read())
    with pytest.raises(ValueError, match="not the shard this gallery was enrolled with"):
        cluster.search_local(out, TEMPLATE)
    os.unlink(first)
    with pytest.raises(ValueError, match="cannot be read"):
        cluster.search_local(out, TEMPLATE)


@pytest.mark.parametrize("change, says", [
    (lambda m: m.pop("config"), "broken manifest: no 'config'"),
    (lambda m: m["shards"][0].update(file="../../elsewhere/g.orvg"), "not a file in the folder"),
    (lambda m: m["shards"][0].update(file="/tmp/g.orvg"), "not a file in the folder"),
    (lambda m: m["shards"].__setitem__(1, dict(m["shards"][0])), "listed twice"),
    (lambda m: m["shards"][0].pop("records"), "a file name and a record count"),
    (lambda m: m.update(records=m["records"] + 1), "do not add up"),
    (lambda m: m.update(config={"width": "wide"}), "broken manifest"),
])
def test_broken_manifests_are_refused_with_a_message(folder, change, says):
    out, _ = folder
    path = os.path.join(out, cluster.MANIFEST_NAME)
    m = json.load(open(path))
    change(m)
    with open(path, "w") as f:
        json.dump(m, f)
    with pytest.raises(ValueError, match=says):
        cluster.search_local(out, TEMPLATE)


def test_a_manifest_that_is_not_json(folder):
    out, _ = folder
    with open(os.path.join(out, cluster.MANIFEST_NAME), "w") as f:
        f.write("{not json")
    with pytest.raises(ValueError, match="not JSON"):
        cluster.open_gallery(out)


def test_cluster_records_are_whole_and_identifiers_printable(tmp_path):
    import shutil

    images = os.path.join(os.environ.get("ORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                          "examples", "images")
    subjects = tmp_path / "subjects"
    for subject, names in (("alice", ("camera", "broken")), ("bob", ("coins", "brick"))):
        (subjects / subject).mkdir(parents=True)
        for n in names:
            if n == "broken":
                (subjects / subject / "2.pgm").write_bytes(b"P5\n")
            else:
                shutil.copy(os.path.join(images, f"{n}.pgm"), subjects / subject / f"{n}.pgm")
    grouped = cluster.enrol(_InlineClient(), [str(subjects)], str(tmp_path / "g"), id_from="folder")
    assert orv.Gallery.open(grouped.shard_paths()[0]).ids() == ["bob"]
    reasons = dict(grouped.failures)
    assert "not all of its captures" in reasons[str(subjects / "alice" / "camera.pgm")]
    camera, coins = (os.path.join(images, f"{n}.pgm") for n in ("camera", "coins"))
    named = cluster.enrol(_InlineClient(), [camera, coins], str(tmp_path / "h"),
                          identifiers=["bob\n   0 search mallory", "carol"])
    assert orv.Gallery.open(named.shard_paths()[0]).ids() == ["carol"]
    assert "control characters" in dict(named.failures)[camera]
