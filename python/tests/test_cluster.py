"""Sharded enrolment and search on a local Dask cluster of worker processes."""

import hashlib
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import orv
from orv import cluster
from cluster_support import local_cluster, orv_match_all, random_shards, texture, write_pgm

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


@pytest.fixture(scope="module")
def dask():
    with local_cluster(3) as (lc, client):
        yield lc, client


def reference_ranking(scores, agreements, k, threshold):
    """Every record ranked by agreement then enrolment index, by plain
    sorting; the records' weights are all the same, so S alone decides."""
    out = []
    for row, agree in zip(scores, agreements):
        hits = [(-int(a), i, int(s)) for i, (s, a) in enumerate(zip(row, agree))
                if threshold is None or s >= threshold]
        hits.sort()
        out.append([(s, i) for _, i, s in (hits if k is None else hits[:k])])
    return out


@pytest.mark.parametrize(
    "weights,scale",
    [(np.zeros(324, np.int32), None), (None, 0), (np.ones(324, np.int32), 10**9)],
)
def test_constants_without_a_score_are_refused_before_any_task(dask, liborv, weights, scale, tmp_path):
    _, client = dask
    paths, union = random_shards(str(tmp_path), np.random.default_rng(1), [3])
    w = np.ones(324) if weights is None else weights
    assert orv_match_all(liborv, union[:1], union[:1], w, scale or 0, 0)[0, 0] == orv.SCORE_INVALID
    with pytest.raises(ValueError, match="no value|score_scale|weight"):
        cluster.search(client, paths, union[:1], weights=weights, score_scale=scale)


def test_sharded_search_equals_single_search(dask, liborv, tmp_path):
    _, client = dask
    rng = np.random.default_rng(18)
    # Uneven shards, an empty one, and copies across shards so ties span them.
    paths, union = random_shards(str(tmp_path), rng, [300, 0, 1, 257, 420, 64])
    probes = np.concatenate([union[[0, 310, 700]], rng.integers(0, 256, (2, 1296), dtype=np.uint8)])
    weights = rng.integers(0, 100, 324).astype(np.int32)
    cases = [
        dict(k=1),
        dict(k=7),
        dict(k=25, threshold=5400),
        dict(k=None, threshold=5184),
        dict(k=10, weights=weights, score_scale=3000, score_offset=-40000),
    ]
    for case in cases:
        w = case.get("weights")
        scale = case.get("score_scale")
        w = np.ones(324) if w is None else w
        scores = orv_match_all(
            liborv, probes, union, w, 324 * 1296 if scale is None else scale, case.get("score_offset", 0)
        )
        # S itself: OrvMatch at the finest scale, W times the template bytes.
        agreements = orv_match_all(liborv, probes, union, w, int(np.sum(w)) * 1296, 0)
        expected = reference_ranking(scores, agreements, case["k"], case.get("threshold"))
        got = cluster.search(client, paths, probes, **case)
        assert [[(h.score, h.index) for h in hits] for hits in got] == expected, case
        assert all(h.identifier == f"r{h.index}" for hits in got for h in hits)
        assert got == cluster.search_local(paths, probes, **case)
    # The planted copies tie at the top score; enrolment order breaks the tie.
    top = cluster.search(client, paths, probes[:1], k=None)[0]
    tied = [h.index for h in top if h.score == top[0].score]
    assert len(tied) > 1 and tied == sorted(tied)


def test_records_with_weights_of_their_own_merge_as_one_gallery(dask, tmp_path):
    # Weight sums differ between records, so shards are merged by S / W as
    # fractions; copies across shards tie and go by enrolment order.
    _, client = dask
    rng = np.random.default_rng(23)
    base = rng.integers(0, 256, 1296, dtype=np.uint8)
    whole = orv.Gallery()
    paths, r = [], 0
    for s, n in enumerate([40, 25, 33]):
        shard = orv.Gallery()
        for _ in range(n):
            t = base ^ (rng.integers(0, 256, 1296, dtype=np.uint8) & rng.integers(0, 256, 1296, dtype=np.uint8))
            if r % 7 == 6:
                t = base  # the same template in several shards
            w = rng.integers(1, 4, 324).astype(np.int32) if r % 3 == 0 else None
            shard.add(f"r{r}", t, w)
            whole.add(f"r{r}", t, w)
            r += 1
        paths.append(str(tmp_path / f"s{s}.orvg"))
        shard.save(paths[-1])
    probes = np.stack([base, rng.integers(0, 256, 1296, dtype=np.uint8)])
    for k in (1, 12, None):
        expected = [
            [cluster.Hit(int(sc), int(i[1:]), i) for i, sc in zip(ids, scores)]
            for ids, scores, _ in whole.search_many(probes, k=k or r)
        ]
        assert cluster.search_local(paths, probes, k=k) == expected
        assert cluster.search(client, paths, probes, k=k) == expected
    # The copies of the probe agree in every bit: they rank first, whatever
    # their weights make of their scores.
    copies = {f"r{i}" for i in range(r) if i % 7 == 6}
    assert len(copies) > 2 and {h.identifier for h in expected[0][: len(copies)]} == copies


def test_shards_are_shared_by_the_workers_threads():
    workers = {"tcp://b": {"nthreads": 2}, "tcp://a": {"nthreads": 1}}
    # Each shard to the worker whose bytes per thread stay lowest, the first
    # in address order on a tie.
    assert cluster._assign([10] * 6, workers) == [("tcp://a", [1, 4]), ("tcp://b", [0, 2, 3, 5])]
    assert cluster._assign([30, 10, 10, 10], workers) == [("tcp://a", [1, 2]), ("tcp://b", [0, 3])]
    assert cluster._assign([5], {}) == []


def test_a_lost_or_added_worker_moves_only_what_it_must():
    three = {w: {"nthreads": 1} for w in ("a", "b", "c")}
    first = dict(cluster._assign([10] * 9, three))
    assert first == {"a": [0, 3, 6], "b": [1, 4, 7], "c": [2, 5, 8]}
    placed = {n: w for w, g in first.items() for n in g}
    # b lost: a's and c's shards stay, b's are shared out.
    two = dict(cluster._assign([10] * 9, {"a": {}, "c": {}}, [placed[n] for n in range(9)]))
    assert set(first["a"]) <= set(two["a"]) and set(first["c"]) <= set(two["c"])
    assert sorted(two["a"] + two["c"]) == list(range(9)) and abs(len(two["a"]) - len(two["c"])) <= 1
    # d added: it takes only shards beyond the others' shares (a shard of slack).
    four = {w: {"nthreads": 1} for w in ("a", "b", "c", "d")}
    again = dict(cluster._assign([10] * 12, four, [placed.get(n) for n in range(12)]))
    assert all(set(first[w]) <= set(again[w]) for w in "abc")
    assert again["d"] == [9, 10, 11]


def test_shards_stay_open_on_their_worker(dask, tmp_path):
    _, client = dask
    rng = np.random.default_rng(7)
    paths, union = random_shards(str(tmp_path), rng, [50] * 9)
    for _ in range(4):
        cluster.search(client, paths, union[:2], k=3)
    opened = client.run(lambda: dict(cluster._shard_cache.opened))
    counts = [n for per_worker in opened.values() for p, n in per_worker.items() if p in paths]
    assert sorted(set(p for w in opened.values() for p in w if p in paths)) == sorted(paths)
    assert set(counts) == {1}


def test_damaged_shards_are_refused(tmp_path):
    (path,), union = random_shards(str(tmp_path), np.random.default_rng(3), [10])
    good = open(path, "rb").read()
    flipped = bytearray(good)
    flipped[len(good) // 2] ^= 4
    for name, data in [("cut", good[:-1]), ("flipped", bytes(flipped)), ("empty", b"")]:
        (tmp_path / name).write_bytes(data)
        with pytest.raises(ValueError):
            cluster.search_local([str(tmp_path / name)], union[:1])
    assert cluster.search_local([path], union[:1], k=1)[0] == [cluster.Hit(10368, 0, "r0")]


@pytest.fixture(scope="module")
def image_set(tmp_path_factory):
    """Three hundred generated images and five unusable files among them."""
    folder = tmp_path_factory.mktemp("images")
    rng = np.random.default_rng(2026)
    paths = []
    for i in range(300):
        p = folder / f"img{i:03d}.pgm"
        write_pgm(p, texture(rng))
        paths.append(str(p))
    bad = []
    (folder / "small.pgm").write_bytes(b"P5\n64 64\n255\n" + bytes(64 * 64))
    bad.append(str(folder / "small.pgm"))
    (folder / "cut.pgm").write_bytes(b"P5\n128 128\n255\n" + bytes(1000))
    bad.append(str(folder / "cut.pgm"))
    (folder / "notes.pgm").write_text("not an image\n")
    bad.append(str(folder / "notes.pgm"))
    (folder / "empty.pgm").write_bytes(b"")
    bad.append(str(folder / "empty.pgm"))
    bad.append(str(folder / "missing.pgm"))
    for n, p in zip((17, 95, 96, 250, 299), bad):
        paths.insert(n, p)
    return paths, bad


def test_enrolment_equals_local_templates_and_reports_bad_files(dask, orv_cli, image_set, tmp_path):
    _, client = dask
    paths, bad = image_set
    good = [p for p in paths if p not in bad]
    local = tmp_path / "local"
    command = subprocess.run(
        [orv_cli, "extract", *paths, "-o", str(local)], capture_output=True, text=True
    )
    assert command.returncode == 1
    # "orv: PATH: REASON" for every refused image, among notes and a summary.
    refused = {}
    for line in command.stderr.splitlines():
        path, _, reason = line.removeprefix("orv: ").partition(": ")
        if path in paths:
            refused[path] = reason
    assert sorted(refused) == sorted(bad)
    written = {p.stem: p for p in local.rglob("*.orv")}
    expected = [written[pathlib.Path(p).stem].read_bytes()[52:] for p in good]

    enrolment = cluster.enrol(client, paths, str(tmp_path / "gallery"), chunk_size=37)
    assert len(enrolment.shards) == (len(paths) + 36) // 37
    assert enrolment.records == len(good) and enrolment.inputs == len(paths)
    # The command's reasons, word for word, in input order.
    assert enrolment.failures == [(p, refused[p]) for p in paths if p in bad]

    ids = [i for shard_path in enrolment.shard_paths() for i in orv.Gallery.open(shard_path).ids()]
    assert ids == good
    # With this scale a score counts the equal bits: 10368 only for the very
    # same template.
    hits = cluster.search(
        client, enrolment, np.array([np.frombuffer(t, np.uint8) for t in expected]), k=2,
        score_scale=324 * 1296,
    )
    assert [h[0] for h in hits] == [cluster.Hit(10368, i, p) for i, p in enumerate(good)]
    assert max(h[1].score for h in hits) < 10368

    # The manifest tells the same; a second run rewrites identical shards.
    again = cluster.open_gallery(str(tmp_path / "gallery"))
    assert again.shards == enrolment.shards and again.failures == enrolment.failures
    digest = lambda: {
        f: hashlib.sha256((tmp_path / "gallery" / f).read_bytes()).hexdigest()
        for f in os.listdir(tmp_path / "gallery")
    }
    before = digest()
    cluster.enrol(client, paths, str(tmp_path / "gallery"), chunk_size=37, replace=True)
    assert digest() == before


def test_command_enrols_and_searches_the_samples(dask, tmp_path):
    lc, _ = dask
    samples = os.path.join(SOURCE_DIR, "examples", "images")
    (tmp_path / "broken.pgm").write_bytes(b"P5\n")
    env = dict(os.environ)
    command = [sys.executable, "-m", "orv.cluster"]
    # Relative paths, from another folder than the workers': the records keep
    # the spelling given.
    enrol = subprocess.run(
        command
        + ["enrol", "--scheduler", lc.scheduler_address, "-o", str(tmp_path / "g"), "--chunk-size", "4"]
        + ["--json", "images", str(tmp_path / "broken.pgm")],
        capture_output=True,
        text=True,
        env=env,
        cwd=os.path.dirname(samples),
    )
    assert enrol.returncode == 1, enrol.stderr
    # The folder's README is passed over by its name, as the command does.
    note, failure = enrol.stderr.splitlines()
    assert note == "orv.cluster: skipped 1 file not named as an image (images/README.md)"
    assert failure.startswith(str(tmp_path / "broken.pgm") + ": ")
    manifest = json.loads(enrol.stdout)
    assert manifest["records"] == 7 and len(manifest["shards"]) == 2

    names = sorted(f for f in os.listdir(samples) if f.endswith(".pgm"))
    search = subprocess.run(
        command
        + ["search", "--scheduler", lc.scheduler_address, "-g", str(tmp_path / "g"), "-k", "2", "--json"]
        + [os.path.join(samples, n) for n in names],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    result = json.loads(search.stdout)
    assert [r["hits"][0]["identifier"] for r in result] == [os.path.join("images", n) for n in names]
    assert {r["hits"][0]["score"] for r in result} == {10368}
    assert all(r["scoreScale"] == orv.score_scale(1296) for r in result)
    assert all(len(r["hits"]) == 2 and r["hits"][1]["score"] < 10368 for r in result)


EXAMPLE_OUTPUT = """\
enrolled 7 of 7 images into 4 shards
scores: agreeing bits, 0 ... 10368
astronaut.pgm: astronaut.pgm 10368, astronaut_2.pgm 8590, brick.pgm 5679
astronaut_2.pgm: astronaut_2.pgm 10368, astronaut.pgm 8590, chelsea.pgm 5723
brick.pgm: brick.pgm 10368, chelsea.pgm 5762, camera.pgm 5710
camera.pgm: camera.pgm 10368, chelsea.pgm 5846, brick.pgm 5710
chelsea.pgm: chelsea.pgm 10368, camera.pgm 5846, brick.pgm 5762
coins.pgm: coins.pgm 10368, chelsea.pgm 5619, astronaut.pgm 5608
gravel.pgm: gravel.pgm 10368, camera.pgm 5681, astronaut_2.pgm 5604
"""


def test_example_prints_the_samples_ranking():
    # The same ranking as orv.match over the samples' templates gives: by
    # agreement (the score at the finest scale), equal ones in name order,
    # though several share a score at the default scale.
    folder = os.path.join(SOURCE_DIR, "examples", "images")
    names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".pgm"))
    extractor = orv.Extractor()
    templates = {n: extractor.extract(orv.load_image(os.path.join(folder, n + ".pgm"))) for n in names}
    for line, name in zip(EXAMPLE_OUTPUT.splitlines()[2:], names, strict=True):
        best = sorted((-orv.match(templates[name], templates[n], None, 324 * 1296), n) for n in names)
        shown = [f"{n}.pgm {orv.match(templates[name], templates[n])}" for _, n in best[:3]]
        assert line == f"{name}.pgm: " + ", ".join(shown)
    run = subprocess.run(
        [sys.executable, os.path.join(SOURCE_DIR, "examples", "cluster_example.py")],
        capture_output=True,
        text=True,
        check=True,
    )
    assert run.stdout == EXAMPLE_OUTPUT


def test_shard_of_another_configuration_is_refused(tmp_path):
    t = np.zeros((2, 1296), np.uint8)
    path = str(tmp_path / "s.orvg")
    cluster.write_shard(path, cluster.Config(scale_step=0.25), ["a", "b"], t)
    gallery = cluster.Enrolment(str(tmp_path), cluster.Config(), 1296, [{"file": "s.orvg"}], 2, 2, [])
    with pytest.raises(ValueError, match="a shard of"):
        cluster.search_local(gallery, t[:1])
    assert [h.identifier for h in cluster.search_local([path], t[:1])[0]] == ["a", "b"]


def test_enrol_takes_a_dask_bag(dask, tmp_path):
    from dask import bag

    _, client = dask
    samples = sorted(str(p) for p in (pathlib.Path(SOURCE_DIR) / "examples" / "images").glob("*.pgm"))
    from_list = cluster.enrol(client, samples, str(tmp_path / "list"), chunk_size=4)
    from_bag = cluster.enrol(client, bag.from_sequence(samples, npartitions=3), str(tmp_path / "bag"), chunk_size=4)
    assert from_bag.shards == from_list.shards
    for a, b in zip(from_list.shard_paths(), from_bag.shard_paths()):
        assert pathlib.Path(a).read_bytes() == pathlib.Path(b).read_bytes()


def test_extraction_in_small_batches_gives_the_same_result(image_set, monkeypatch):
    paths, bad = image_set
    positions, templates, failures = cluster.extract_paths(paths)
    monkeypatch.setattr(cluster, "_EXTRACT_BATCH", 7)
    again = cluster.extract_paths(paths)
    assert list(positions) == [i for i, p in enumerate(paths) if p not in bad] == list(again[0])
    np.testing.assert_array_equal(again[1], templates)
    assert again[2] == failures and [p for p, _ in failures] == [p for p in paths if p in bad]


def test_texture_limit_accepts_its_value_and_refuses_one_more(tmp_path):
    path = str(tmp_path / "t.pgm")
    write_pgm(path, texture(np.random.default_rng(5)))
    t = int(cluster.texture_of(cluster.extract_paths([path], min_texture=0)[1])[0])
    positions, _, failures = cluster.extract_paths([path], min_texture=t)
    assert list(positions) == [0] and failures == []
    positions, _, failures = cluster.extract_paths([path], min_texture=t + 1)
    assert list(positions) == [] and [p for p, _ in failures] == [path]


def test_identifiers_at_the_bounds_of_the_gallery_rules():
    longest = "x" * cluster.MAX_ID_BYTES
    ids = ["a~", "a\x7f", "a\x9f", "a\xa0", longest, longest[:-1] + "\xe9", "", "a~"]
    refused = cluster._refused_identifiers(ids)
    # DEL to U+009F are controls; a 2-byte last character is one byte too many.
    assert sorted(refused) == [1, 2, 5, 6, 7]


def test_rewritten_shard_is_mapped_afresh(tmp_path):
    path = str(tmp_path / "s.orvg")
    t = np.zeros((1, 1296), np.uint8)
    cluster.write_shard(path, cluster.Config(), ["old"], t)
    assert cluster.search_local([path], t)[0][0].identifier == "old"
    assert cluster.search_local([path], t)[0][0].identifier == "old"
    cluster.write_shard(path, cluster.Config(), ["new", "newer"], np.zeros((2, 1296), np.uint8))
    assert [h.identifier for h in cluster.search_local([path], t)[0]] == ["new", "newer"]
    assert cluster._shard_cache.opened[path] == 2


def test_identifiers_a_gallery_would_refuse_are_failures(dask, tmp_path):
    _, client = dask
    images = pathlib.Path(SOURCE_DIR) / "examples" / "images"
    paths = [str(images / f"{n}.pgm") for n in ("camera", "brick", "coins", "gravel", "chelsea")]
    ids = ["a", "b", "a", "c" * 256, ""]
    enrolment = cluster.enrol(client, paths, str(tmp_path), chunk_size=2, identifiers=ids)
    assert enrolment.failures == [
        (paths[2], "record 'a' is already enrolled"),
        (paths[3], "identifier of 256 bytes, at most 255"),
        (paths[4], "empty identifier"),
    ]
    assert sorted(i for p in enrolment.shard_paths() for i in orv.Gallery.open(p).ids()) == ["a", "b"]


def test_enrolment_by_subject_folder_ranks_as_the_command(dask, orv_cli, tmp_path):
    # Folders walked as the command walks them; each subject folder is one
    # record of its captures, never split across shards.
    _, client = dask
    images = pathlib.Path(SOURCE_DIR) / "examples" / "images"
    tree = tmp_path / "subjects"
    for path, sample in [("alice/1.pgm", "camera"), ("alice/s2/2.pgm", "astronaut"),
                         ("bob/1.pgm", "coins"), ("carol/1.pgm", "brick")]:
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        (tree / path).write_bytes((images / f"{sample}.pgm").read_bytes())
    (tree / "manifest.csv").write_text("path,subject\n")
    # A record is enrolled with all of its captures or not at all.
    (tree / "dave" / "1.pgm").parent.mkdir()
    (tree / "dave" / "1.pgm").write_bytes((images / "gravel.pgm").read_bytes())
    (tree / "dave" / "2.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    enrolment = cluster.enrol(client, [str(tree)], str(tmp_path / "c"), chunk_size=1,
                              id_from="folder")
    assert [s["records"] for s in enrolment.shards] == [1, 1, 1, 0]
    assert enrolment.records == 3 and enrolment.inputs == 6
    assert [(os.path.relpath(p, tree), why.split(":")[0]) for p, why in enrolment.failures] == [
        ("dave/1.pgm", "record 'dave' not enrolled"), ("dave/2.png", "cannot decode PNG image")]
    assert enrolment.skipped == [str(tree / "manifest.csv")]
    gallery = str(tmp_path / "g.orvg")
    subprocess.run([orv_cli, "gallery", "create", gallery], check=True)
    subprocess.run([orv_cli, "gallery", "add", "-q", "--id-from", "folder", gallery, str(tree)])
    probes = [str(images / f"{n}.pgm") for n in ("astronaut", "coins", "gravel")]
    searched = subprocess.run([orv_cli, "gallery", "search", "--json", "-k", "3", gallery] + probes,
                              check=True, capture_output=True, text=True)
    expected = [[(h["id"], h["score"]) for h in p["ranking"]]
                for p in json.loads(searched.stdout)["probes"]]
    extractor = orv.Extractor()
    templates = extractor.extract_many([orv.load_image(p) for p in probes])
    hits = cluster.search(client, enrolment, templates, k=3)
    assert [[(h.identifier, h.score) for h in hs] for hs in hits] == expected
