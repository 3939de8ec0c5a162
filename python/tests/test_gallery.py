"""orv.Gallery against orv.match, record by record, and its file round trip."""

import numpy as np
import pytest

import orv

SMALL = dict(width=44, height=44, step_x=12, step_y=12)  # 144-byte templates


def ranking(records, probe, k, threshold=None, weights=None, score_scale=None, score_offset=0):
    """The expected (ids, scores, template_index, agreement): per record its
    template of the highest agreement S (orv.match at the finest scale, W
    times the template bytes, where the score is S itself), the first on a
    tie, and that template's score; ranked by S (every record here has the
    search's weights), ties in enrolment order."""
    fine = (36 if weights is None else int(np.sum(weights))) * 144
    rows = []
    for rid, templates in records:
        agreements = [orv.match(probe, t, weights, fine, 0) for t in templates]
        best = int(np.argmax(agreements))
        score = orv.match(probe, templates[best], weights, score_scale, score_offset)
        if threshold is None or score >= threshold:
            rows.append((rid, score, best, agreements[best]))
    rows.sort(key=lambda r: -r[3])
    rows = rows[:k]
    return tuple([r[i] for r in rows] for i in range(4))


@pytest.fixture
def enrolled():
    rng = np.random.default_rng(4)
    gallery = orv.Gallery(**SMALL)
    base = rng.integers(0, 256, 144, dtype=np.uint8)
    records = []
    for r in range(40):
        count = 1 + r % 3
        noise = rng.integers(0, 256, (count, 144), dtype=np.uint8) & (
            rng.integers(0, 256, (count, 144), dtype=np.uint8) < 40
        ).astype(np.uint8) * 0xFF
        templates = base ^ noise
        gallery.add(f"r{r}", templates)
        records.append((f"r{r}", list(templates)))
    probes = base ^ (rng.integers(0, 256, (3, 144), dtype=np.uint8) & 0x11)
    return gallery, records, probes


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"threshold": 60},
        {"score_scale": 1000, "score_offset": -77},
        {"weights": list(np.arange(36) % 5)},
    ],
)
def test_search_ranks_as_match(enrolled, options):
    gallery, records, probes = enrolled
    for k in (1, 5, 100):
        many = gallery.search_many(probes, k=k, threads=2, agreements=True, **options)
        for p, probe in enumerate(probes):
            ids, scores, index = gallery.search(probe, k=k, **options)
            want = ranking(records, probe, k, **options)
            assert (ids, scores.tolist(), index.tolist()) == want[:3]
            assert [many[p][0]] + [a.tolist() for a in many[p][1:4]] == list(want)
            assert scores.dtype == np.int32


def test_remove_replace_and_errors(enrolled):
    gallery, records, probes = enrolled
    assert len(gallery) == 40 and gallery.ids()[:2] == ["r0", "r1"]
    gallery.remove("r0")
    gallery.replace("r1", np.zeros(144, np.uint8))
    assert gallery.ids()[-1] == "r1" and len(gallery) == 39
    with pytest.raises(KeyError):
        gallery.remove("r0")
    with pytest.raises(KeyError):
        gallery.add("r2", np.zeros(144, np.uint8))
    with pytest.raises(ValueError):
        gallery.add("short", np.zeros(100, np.uint8))
    with pytest.raises(TypeError):
        gallery.add("float", np.zeros(144, np.float32))
    with pytest.raises(ValueError):
        gallery.search(probes[0], k=0)


def test_file_round_trip_and_refusals(enrolled, tmp_path):
    gallery, records, probes = enrolled
    path = tmp_path / "g.orvg"
    gallery.save(str(path))
    for mapped in (False, True):
        opened = orv.Gallery.open(str(path), config=orv.Extractor(**SMALL).config, mapped=mapped)
        assert opened.info["records"] == 40 and opened.info["template_bytes"] == 144
        assert opened.info["fingerprint"] == gallery.info["fingerprint"]
        for probe in probes:
            a = gallery.search(probe, k=40)
            b = opened.search(probe, k=40)
            assert a[0] == b[0] and a[1].tolist() == b[1].tolist()
    with pytest.raises(ValueError, match="another extractor configuration"):
        orv.Gallery.open(str(path), config=orv.REFERENCE_CONFIG)
    data = bytearray(path.read_bytes())
    path.write_bytes(bytes(data[:-1]))
    for mapped in (False, True):
        with pytest.raises(ValueError, match="truncated"):
            orv.Gallery.open(str(path), mapped=mapped)
    data[500] ^= 4
    path.write_bytes(bytes(data))
    for mapped in (False, True):
        with pytest.raises(ValueError, match="corrupted"):
            orv.Gallery.open(str(path), mapped=mapped)
        with pytest.raises(OSError):
            orv.Gallery.open(str(tmp_path / "missing"), mapped=mapped)
