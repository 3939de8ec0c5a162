"""orv.walk_inputs is the command's folder walk: the same files, the same
record names as `orv gallery add --id-from`."""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

import orv

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
IMAGES = os.path.join(SOURCE_DIR, "examples", "images")


@pytest.fixture
def subjects(tmp_path):
    """subjects/NAME/[session/]N.pgm with a manifest, notes and hidden files."""
    tree = tmp_path / "subjects"
    for path, sample in [("alice/1.pgm", "camera"), ("alice/s2/1.PGM", "astronaut"),
                         ("bob/1.pgm", "coins"), (".cache/1.pgm", "brick"),
                         ("bob/.1.pgm", "brick")]:
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(IMAGES, sample + ".pgm"), tree / path)
    (tree / "manifest.csv").write_text("path,subject\n")
    (tree / "bob" / "notes.txt").write_text("notes\n")
    return tree


def test_the_walk_takes_what_the_command_takes(subjects, tmp_path):
    walk = orv.walk_inputs(subjects, id_from="folder")
    assert [(os.path.relpath(f.path, subjects), f.id) for f in walk.files] == [
        ("alice/1.pgm", "alice"), ("alice/s2/1.PGM", "alice"), ("bob/1.pgm", "bob")]
    assert [os.path.relpath(p, subjects) for p in walk.skipped] == ["bob/notes.txt", "manifest.csv"]
    assert [f.id for f in orv.walk_inputs(subjects / "alice", id_from="folder").files] == [
        "alice", "s2"]
    assert [f.id for f in orv.walk_inputs([subjects / "bob" / "1.pgm"]).files] == ["1"]
    assert orv.walk_inputs(subjects / "bob", kinds="templates").skipped == [
        str(subjects / "bob" / "notes.txt")]
    with pytest.raises(ValueError, match="id_from"):
        orv.walk_inputs(subjects, id_from="path")


def test_records_by_folder_are_the_command_records(subjects, tmp_path, orv_cli):
    gallery = str(tmp_path / "g.orvg")
    subprocess.run([orv_cli, "gallery", "create", gallery], check=True, capture_output=True)
    added = subprocess.run([orv_cli, "gallery", "add", "--id-from", "folder", "--json", gallery,
                            str(subjects)], check=True, capture_output=True, text=True)
    records = [(r["id"], [t["file"] for t in r["templates"]])
               for r in json.loads(added.stdout)["enrolled"]]
    walk = orv.walk_inputs(subjects, id_from="folder")
    expected = {}
    for f in walk.files:
        expected.setdefault(f.id, []).append(f.path)
    assert records == list(expected.items())
    assert "skipped 2 files" in added.stderr


@pytest.mark.parametrize("id_from, fuse", [("folder", False), ("folder", True), ("name", False)])
def test_enrol_files_makes_the_command_gallery(subjects, tmp_path, orv_cli, id_from, fuse):
    # The same records, templates and weights, so the same file.
    (subjects / "bob" / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    command = str(tmp_path / "command.orvg")
    subprocess.run([orv_cli, "gallery", "create", command], check=True, capture_output=True)
    added = subprocess.run([orv_cli, "gallery", "add", "--id-from", id_from, command,
                            str(subjects)] + (["--fuse"] if fuse else []),
                           capture_output=True, text=True)
    gallery = orv.Gallery(**orv.REFERENCE_CONFIG)
    enrolled = orv.enrol_files(gallery, subjects, id_from=id_from, fuse=fuse)
    gallery.save(str(tmp_path / "python.orvg"))
    assert (tmp_path / "python.orvg").read_bytes() == pathlib.Path(command).read_bytes()
    broken = str(subjects / "bob" / "broken.png")
    assert f"orv: {broken}: {enrolled.failures[0][1]}\n" in added.stderr
    # bob's record lacks a capture: the command and enrol_files leave it out.
    assert [p for p, _ in enrolled.failures] == [broken] + (
        [str(subjects / "bob" / "1.pgm")] if id_from == "folder" else [
            str(subjects / "alice" / "s2" / "1.PGM"), str(subjects / "bob" / "1.pgm")])
    assert enrolled.ids == (["alice"] if id_from == "folder" else ["1"])
