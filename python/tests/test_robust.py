"""Misalignment tolerance, learned and fused word weights, multi-capture
enrolment: each checked against an independent computation (numpy bit and
pixel moves, orv.match), and every option off giving today's scores."""

import numpy as np
import pytest
from PIL import Image

import orv
from orv import evaluate as ev
from orv import pairs
from orv import robust
from orv import weights as ww


def _bits(template):
    """(points, scales, orientations) bits of a reference template."""
    return np.unpackbits(template, bitorder="little").reshape(81, 8, 16)


def _pack(bits):
    return np.packbits(bits.reshape(-1), bitorder="little")


@pytest.mark.parametrize("turn,move_x,move_y", [(1, 0, 0), (-3, 0, 0), (0, 1, 0), (2, -2, 1)])
def test_structural_variant_is_a_roll_of_orientations_and_a_clamped_move(turn, move_x, move_y):
    t = np.random.default_rng(3).integers(0, 256, 1296, dtype=np.uint8)
    variant, mask = orv._core.template_variant(t, turn, move_x, move_y)
    grid = _bits(t).reshape(9, 9, 8, 16)  # rows, columns, scales, orientations
    rows = np.clip(np.arange(9) - move_y, 0, 8)
    columns = np.clip(np.arange(9) - move_x, 0, 8)
    expected = np.roll(grid[rows][:, columns], turn, axis=3)
    assert np.array_equal(variant, _pack(expected))
    inside = ((np.arange(9) - move_y >= 0) & (np.arange(9) - move_y < 9))[:, None] & \
             ((np.arange(9) - move_x >= 0) & (np.arange(9) - move_x < 9))[None, :]
    assert np.array_equal(mask, np.repeat(inside.reshape(-1), 4).astype(np.int32))


@pytest.mark.parametrize("variants,resamplings,structures", [
    (robust.VariantSet(), [(0, 1, 0, 0)], [(0, 0, 0)]),
    # Repeats, and -0.0 as 0.0, count once; the identity comes first, once.
    (robust.VariantSet(rotations=(4, -4, 4, -0.0)), [(0, 1, 0, 0), (4, 1, 0, 0), (-4, 1, 0, 0)],
     [(0, 0, 0)]),
    (robust.VariantSet(zooms=(1.1,), shifts=(2, 0)),
     [(0, 1, 0, 0), (0, 1.1, 2, 2), (0, 1.1, 2, 0), (0, 1.1, 0, 2), (0, 1.1, 0, 0)], [(0, 0, 0)]),
    (robust.VariantSet(turns=(1, 0, 1), moves=(0, -1)),
     [(0, 1, 0, 0)],
     [(0, 0, 0), (1, 0, 0), (1, 0, -1), (1, -1, 0), (1, -1, -1), (0, 0, -1), (0, -1, 0), (0, -1, -1)]),
])
def test_variant_set_is_every_combination_of_distinct_values(variants, resamplings, structures):
    assert variants.resamplings() == resamplings
    assert variants.structures() == structures
    assert variants.count() == len(resamplings) * len(structures)
    assert variants.active == (variants.count() > 1)


def test_resampling_moves_pixels_as_numpy_does(samples):
    image = samples["brick"][0]
    assert np.array_equal(robust.resample(image), image)
    # A quarter turn counter-clockwise on screen, and whole-pixel shifts,
    # land on pixel centres: exact.
    assert np.array_equal(robust.resample(image, 90.0), np.rot90(image))
    shifted = robust.resample(image, dx=3.0, dy=-2.0)
    assert np.array_equal(shifted[:-2, 3:], image[2:, :-3])
    # Left of the image the edge is mirrored: columns 0, 1, 2 take 2, 1, 0.
    assert np.array_equal(shifted[:-2, :3], image[2:, 2::-1])
    # Zoom 2 about the centre of 128 px (63.5): output 0 samples input 31.75.
    zoomed = robust.resample(image, zoom=2.0).astype(np.float64)
    g = image.astype(np.float64)
    want = g[31, 31] * .0625 + g[31, 32] * .1875 + g[32, 31] * .1875 + g[32, 32] * .5625
    assert zoomed[0, 0] == np.clip(np.rint(want), 0, 255)


def _tree(tmp_path, samples):
    """Three subjects of four captures: turned, moved and zoomed views."""
    root = tmp_path / "data"
    for subject in ("brick", "camera", "coins"):
        image = samples[subject][0]
        for n, (deg, zoom, dx) in enumerate([(0, 1, 0), (9, 1, 0), (-6, 1.06, 2), (4, 0.95, -3)]):
            path = root / subject / f"{n}.png"
            path.parent.mkdir(parents=True, exist_ok=True)
            Image.fromarray(robust.resample(image, deg, zoom, dx)).save(path)
    return root


def test_options_off_give_todays_scores_and_on_give_the_best_variant(tmp_path, samples,
                                                                     monkeypatch):
    root = _tree(tmp_path, samples)
    monkeypatch.setattr(pairs, "PROBE_CHUNK", 5)  # probe variants made in several chunks
    _, plain = ev.evaluate(root)
    for off in (robust.VariantSet(), robust.VariantSet(turns=(0,), rotations=(0.0,))):
        _, same = ev.evaluate(root, variants=off)
        assert np.array_equal(same["genuine"], plain["genuine"])
        assert np.array_equal(same["impostor"], plain["impostor"])
    variants = robust.VariantSet(rotations=(-5.0, 0.0, 5.0), turns=(-1, 0, 1))
    result, tolerant = ev.evaluate(root, variants=variants)
    assert result["tolerance"]["variants"] == 9
    # Independently: every pair's best variant by orv.match, later capture as the probe.
    dataset = ev.load_dataset(root)
    ex = orv.Extractor()
    images = [orv.load_image(p, fit="cover", width=128, height=128) for p in dataset.paths]
    probes = robust.probe_variants(images, variants, ex)
    scale = result["score"]["scale"]
    genuine, impostor = [], []
    for j in range(len(images)):
        for i in range(j):
            best = max(orv.match(v, probes[i, 0], score_scale=scale) for v in probes[j])
            (genuine if dataset.subjects[i] == dataset.subjects[j] else impostor).append(best)
    assert sorted(tolerant["genuine"]) == sorted(genuine)
    assert sorted(tolerant["impostor"]) == sorted(impostor)
    assert np.mean(tolerant["genuine"]) > np.mean(plain["genuine"])


@pytest.mark.parametrize("block", [1, 2, 64])
def test_best_scores_are_each_probes_best_variant_by_match(block):
    # 5 probes of 3 variants in blocks that do and do not divide them.
    rng = np.random.default_rng(8)
    probes = rng.integers(0, 256, (5, 3, 144), dtype=np.uint8)
    gallery = rng.integers(0, 256, (4, 144), dtype=np.uint8)
    weights = rng.integers(0, 4, 36).astype(np.int32)
    got = robust.best_scores(probes, gallery, weights=weights, score_scale=1000, score_offset=-50,
                             block=block)
    want = [[max(orv.match(v, g, weights=weights, score_scale=1000, score_offset=-50)
                 for v in probe) for g in gallery] for probe in probes]
    assert got.dtype == np.int64 and got.tolist() == want


def test_word_agreement_is_the_matchers_per_word_count():
    rng = np.random.default_rng(1)
    a, b = rng.integers(0, 256, (2, 3, 1296), dtype=np.uint8)
    e = ww.word_agreement(a, b)
    for k in (0, 17, 323):
        one = np.zeros(324, np.int32)
        one[k] = 1
        for p in range(3):
            assert e[p, k] == orv.match(a[p], b[p], weights=one, score_scale=1296)


def test_learned_weights_favour_the_words_genuine_pairs_keep():
    # 20 subjects x 4 captures: words 0-99 are the subject's own with 1/32
    # of the bits flipped per capture, the others random in every capture.
    rng = np.random.default_rng(2)
    templates, labels = [], []
    for s in range(20):
        base = rng.integers(0, 256, 1296, dtype=np.uint8)
        for _ in range(4):
            t = rng.integers(0, 256, 1296, dtype=np.uint8)
            noise = np.packbits(rng.random(400 * 8) < 1 / 32, bitorder="little")
            t[:400] = base[:400] ^ noise
            templates.append(t)
            labels.append(s)
    w = ww.learn(np.asarray(templates), np.asarray(labels))
    assert w.dtype == np.int32 and w.max() == ww.MAX_WEIGHT
    assert w[:100].min() > 8 * w[100:].max()
    folds = ww.cross_validate(np.asarray(templates), np.asarray(labels), folds=4)
    assert all(f["learned"]["eer"] <= f["unit"]["eer"] for f in folds)


def test_learned_weights_are_the_separation_of_each_word_rounded_to_64ths():
    # Per word: (mean genuine - mean impostor agreement) over the mean of
    # the two population variances, scaled so the best word weighs 64 and
    # rounded to the nearest integer; counted here pair by pair.
    rng = np.random.default_rng(11)
    labels = np.array([0, 0, 0, 1, 1, 1, 2, 2])
    templates = rng.integers(0, 256, (8, 24), dtype=np.uint8)
    # Subject 0 keeps words 0 and 1 but for a few bits, subject 1 word 2.
    templates[labels == 0, :8] = templates[0, :8]
    templates[[1, 2], :1] ^= np.uint8(0x05)
    templates[labels == 1, 8:12] = templates[3, 8:12]
    separation = []
    for k in range(6):
        genuine, impostor = [], []
        for i in range(8):
            for j in range(i + 1, 8):
                word = np.bitwise_xor(templates[i, 4 * k:4 * k + 4], templates[j, 4 * k:4 * k + 4])
                agree = 32 - int(np.unpackbits(word).sum())
                (genuine if labels[i] == labels[j] else impostor).append(agree)
        spread = (np.var(genuine) + np.var(impostor)) / 2
        gap = max(np.mean(genuine) - np.mean(impostor), 0.0)
        separation.append(gap / spread if spread > 0 else 0.0)
    raw = np.array(separation) / max(separation) * ww.MAX_WEIGHT
    assert any(0.5 <= r % 1 < 1 for r in raw)  # a weight that rounds up
    assert ww.learn(templates, labels).tolist() == [int(np.floor(r + 0.5)) for r in raw]


def test_weights_learned_with_variants_measure_each_pair_at_its_best_variant():
    # The captures as extracted (variant 0) are misaligned: random. Variant
    # 2 is the aligned one, its words 0-99 the subject's own with 1/32 of
    # the bits flipped; variant 1 is the same with every word random.
    rng = np.random.default_rng(6)
    probes, labels = [], []
    for s in range(16):
        base = rng.integers(0, 256, 1296, dtype=np.uint8)
        for _ in range(3):
            rows = rng.integers(0, 256, (3, 1296), dtype=np.uint8)
            noise = np.packbits(rng.random(400 * 8) < 1 / 32, bitorder="little")
            rows[2, :400] = base[:400] ^ noise
            probes.append(rows)
            labels.append(s)
    probes, labels = np.asarray(probes), np.asarray(labels)
    # Enrolled templates are the aligned rows; probes are searched.
    templates = probes[:, 2]
    w = ww.learn(templates, labels, probes=probes)
    assert w[:100].min() > 8 * w[100:].max()
    # Plain pairs of the misaligned captures show no such words.
    plain = ww.learn(probes[:, 0], labels)
    assert plain[:100].mean() < 2 * plain[100:].mean()
    e = ww._best_variant_agreement(templates[:2], probes[[1, 5]])
    for p, j in enumerate((1, 5)):
        best = max(range(3), key=lambda v: orv.match(templates[p], probes[j, v], score_scale=10368))
        assert np.array_equal(e[p], ww.word_agreement(templates[p:p + 1], probes[j, best][None])[0])


def test_fused_weights_follow_how_stable_each_word_is():
    rng = np.random.default_rng(4)
    base = rng.integers(0, 256, 1296, dtype=np.uint8)
    captures = np.stack([base.copy() for _ in range(3)])
    captures[1:, 4:8] ^= 0xFF    # word 1 flips every bit in two captures of three
    captures[2, 8] ^= 0xFF       # word 2: 8 of 32 bits flip in one capture
    fused = ww.fuse(captures)
    # mean agreement: word 1 (0 + 0 + 32) / 3 below chance, word 2 (32 + 24 + 24) / 3
    assert fused[0] == ww.MAX_WEIGHT and fused[1] == 0
    assert fused[2] == round(ww.MAX_WEIGHT * ((32 + 24 + 24) / 3 - 16) / 16)
    given = np.arange(1, 325, dtype=np.int32)
    assert np.array_equal(ww.fuse(captures[:1], given), given)  # one capture: as given


def test_multi_capture_records_score_by_their_best_template(tmp_path, samples):
    root = _tree(tmp_path, samples)
    result, scores = ev.evaluate(root, enrol_captures=2)
    # Each subject: captures 0 and 1 enrolled, 2 and 3 probe every record.
    assert result["counts"]["genuine_pairs"] == 6 and result["counts"]["impostor_pairs"] == 12
    dataset = ev.load_dataset(root)
    t = orv.Extractor().extract_many(
        [orv.load_image(p, fit="cover", width=128, height=128) for p in dataset.paths])
    scale = result["score"]["scale"]
    want = sorted(max(orv.match(t[4 * s + p], t[4 * r + c], score_scale=scale) for c in (0, 1))
                  for s in range(3) for p in (2, 3) for r in range(3) if r == s)
    assert sorted(scores["genuine"]) == want
    _, fused = ev.evaluate(root, enrol_captures=2, fuse=True)
    assert fused["genuine"].size == 6
    with pytest.raises(ValueError):
        ev.evaluate(root, fuse=True)


def test_learn_weights_entry_writes_a_weights_file(tmp_path, samples, capsys):
    root = tmp_path / "data"
    for s, name in enumerate(["brick", "camera", "coins", "gravel"]):
        for n in range(3):
            path = root / name / f"{n}.png"
            path.parent.mkdir(parents=True, exist_ok=True)
            Image.fromarray(robust.resample(samples[name][0], 3.0 * n, dx=n)).save(path)
    out = tmp_path / "w.txt"
    assert ww.main([str(root), "-o", str(out), "--folds", "2"]) == 0
    weights = ev.read_weights(out, 324)
    assert weights.min() >= 0 and weights.max() == ww.MAX_WEIGHT
    assert "cross-validation, 2 folds" in capsys.readouterr().out
    assert ww.main([str(root), "-o", str(out), "--fuse"]) == 2
    assert "not used in learning weights" in capsys.readouterr().err
    assert ww.main([str(root), "-o", str(out), "--folds", "2", "--rotations=-3,0,3"]) == 0
    assert "best of 3 probe variants" in capsys.readouterr().out


def test_gallery_search_over_variants_takes_each_records_best(samples):
    ex = orv.Extractor()
    gallery = orv.Gallery(**ex.config)
    names = ["brick", "camera", "coins", "gravel"]
    for name in names:
        enrolled = ex.extract_many([robust.resample(samples[name][0], 6.0, 1.05),
                                    robust.resample(samples[name][0], -3.0)])
        gallery.add(name, enrolled, weights=ww.fuse(enrolled))
    variants = robust.VariantSet(rotations=(-6.0, 0.0, 6.0), turns=(-1, 0, 1))
    probe = samples["camera"][0]
    ids, scores, template_index, variant_index = robust.search(gallery, probe, ex, variants, k=4)
    rows = robust.probe_variants([probe], variants, ex)[0]
    plain = gallery.search(rows[0], k=4)
    assert ids[0] == "camera" and scores[0] >= plain[1][list(plain[0]).index("camera")]
    for rank, name in enumerate(ids):
        best = max((s, v) for v, row in enumerate(rows)
                   for s in [dict(zip(*gallery.search(row, k=4)[:2]))[name]])
        assert scores[rank] == best[0]
        assert dict(zip(*gallery.search(rows[variant_index[rank]], k=4)[:2]))[name] == best[0]
