"""Labelled image sets and the scores of their pairs: a data set from a
folder of subject folders or a `path,subject` CSV file, weights files,
enrolment of every image, and the genuine and impostor scores of every
pair (each pair's later capture as its best probe variant, with a
tolerance)."""
from __future__ import annotations

import csv
import functools
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import orv

from . import robust
from ._texture import refusal, textures
from .progress import OFF

# The formats of the package's decoder, by file name: the images that
# orv.walk_inputs (the command's folder walk) takes.
IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".pgm", ".ppm", ".pnm"}

# The command's default --min-texture, in percent.
DEFAULT_MIN_TEXTURE = 30

# Beyond this many impostor pairs a seeded random sample of them is scored.
DEFAULT_MAX_IMPOSTORS = 10_000_000

# Images decoded at a time before their templates are extracted.
ENROL_CHUNK = 4096

# Images whose probe variants are made at a time (each gives every variant's
# resampled image before extraction).
PROBE_CHUNK = 32

INT32_MAX = 2**31 - 1
SCORE_INVALID = -(2**31)


@dataclass
class Dataset:
    """Images and their subjects, with the problems met while listing them."""

    paths: list = field(default_factory=list)
    subjects: list = field(default_factory=list)
    problems: list = field(default_factory=list)  # (path, message): inputs not used


def load_dataset(data) -> Dataset:
    """Lists DATA: a subject-per-folder tree or a `path,subject` CSV file.

    The tree is walked as the orv command walks folders (orv.walk_inputs):
    hidden names are passed over, and files not named as images and images
    outside any subject folder are skipped. A relative path in the CSV is
    relative to the CSV's folder. Raises FileNotFoundError when DATA does
    not exist; everything else that is wrong with it becomes an entry of
    `problems`.
    """
    data = Path(data)
    out = Dataset()
    if data.is_dir():
        walk = orv.walk_inputs(data, id_from="folder")
        out.problems += [(error, "cannot list the folder: skipped") for error in walk.errors]
        skipped = set(walk.skipped)
        for file in walk.files:
            if Path(file.path).parent == data:
                out.problems.append((file.path, "not inside a subject folder: skipped"))
            else:
                out.paths.append(file.path)
                out.subjects.append(file.id)
        out.problems += [(path, "not an image file by its name: skipped")
                         for path in sorted(skipped)]
    elif data.is_file():
        with open(data, newline="", encoding="utf-8", errors="replace") as handle:
            for number, row in enumerate(csv.reader(handle), start=1):
                cells = [cell.strip() for cell in row]
                if not any(cells):
                    continue
                if number == 1 and [c.lower() for c in cells[:2]] == ["path", "subject"]:
                    continue
                if len(cells) < 2 or not cells[0] or not cells[1]:
                    out.problems.append((f"{data}:{number}", "not a 'path,subject' line: skipped"))
                    continue
                path = Path(cells[0])
                out.paths.append(str(path if path.is_absolute() else data.parent / path))
                out.subjects.append(cells[1])
    else:
        raise FileNotFoundError(f"{data}: no such file or folder")
    return out


def read_weights(path, words: int) -> np.ndarray:
    """A weights file as the command reads it: whitespace-separated integers,
    '#' to the end of a line a comment, one per 4-byte template word."""
    values = []
    for number, line in enumerate(Path(path).read_text(errors="replace").splitlines(), start=1):
        for token in line.split("#", 1)[0].split():
            try:
                value = int(token, 10)
            except ValueError:
                raise ValueError(f"{path}: line {number}: '{token}' is not a 32-bit integer") from None
            if not -(2**31) <= value <= INT32_MAX:
                raise ValueError(f"{path}: line {number}: '{token}' is not a 32-bit integer")
            values.append(value)
    if len(values) != words:
        raise ValueError(f"{path}: {len(values)} weights, expected {words} (one per 4 template bytes)")
    return np.asarray(values, dtype=np.int32)


def fine_scale(weights, template_bytes: int) -> int:
    """The score scale under which a score is the weighted count of agreeing
    bits: (sum of weights) x template bytes. Raises ValueError when that is
    not a positive 32-bit integer."""
    product = int(np.sum(np.asarray(weights, dtype=np.int64))) * int(template_bytes)
    if not 0 < product <= INT32_MAX:
        raise ValueError("no fine score scale for these weights: their sum times the template "
                         f"bytes is {product}, outside 1 ... {INT32_MAX}; pass --score-scale")
    return product


def enrol(dataset: Dataset, extractor, fit: str = "cover", threads=None, *,
          min_texture: int = DEFAULT_MIN_TEXTURE, progress=None, limits=None):
    """Templates of every usable image. Returns (templates, kept, failures):
    a (count, bytes) uint8 array, the dataset indices it holds, and
    (path, message) for every image that could not be enrolled: unreadable,
    or with less texture than min_texture percent (0 accepts every image),
    as the orv command refuses them. progress: an orv.progress.Stages.
    limits: load_image's max_pixels and max_file_bytes (default its own)."""
    height, width = extractor.shape
    chunks, images, kept, failures = [], [], [], []
    chunk_kept = []
    stages = progress if progress is not None else OFF
    with stages.stage(len(dataset.paths), "images enrolled") as bar:
        for index, path in enumerate(dataset.paths):
            try:
                images.append(orv.load_image(path, fit=fit, width=width, height=height,
                                             **(limits or {})))
                chunk_kept.append(index)
            except Exception as error:  # noqa: BLE001 - any unusable file is one failure to enrol
                # The reason without a leading copy of the path, as the command says it.
                text = str(error) or type(error).__name__
                failures.append((path, text[len(path) + 2:] if text.startswith(f"{path}: ")
                                 else text))
            # Extract in chunks, so that only the templates of a large set stay in memory.
            if len(images) == ENROL_CHUNK or (index == len(dataset.paths) - 1 and images):
                block = extractor.extract_many(images, threads=threads)
                texture = textures(block, extractor)
                for i, t in zip(chunk_kept, texture):
                    if t < min_texture:
                        failures.append((dataset.paths[i], refusal(t, min_texture)))
                chunks.append(block[texture >= min_texture])
                kept += [i for i, t in zip(chunk_kept, texture) if t >= min_texture]
                images, chunk_kept = [], []
            bar.advance()
    order = {path: n for n, path in enumerate(dataset.paths)}
    failures.sort(key=lambda failure: order.get(failure[0], -1))
    if not chunks:
        return np.zeros((0, extractor.template_bytes), np.uint8), np.zeros(0, np.intp), failures
    return np.concatenate(chunks), np.asarray(kept, dtype=np.intp), failures


def probe_variants(dataset: Dataset, kept, extractor, fit, variants, threads=None, limits=None,
                   progress=None):
    """The probe variants (orv.robust.probe_variants) of the enrolled images
    dataset.paths[i], i in kept, loaded again as enrol loaded them: a few
    images at a time, so that the resampled images of a large set never sit
    in memory at once. progress: an orv.progress.Stages."""
    height, width = extractor.shape
    blocks = []
    with (progress if progress is not None else OFF).stage(len(kept), "probes resampled") as bar:
        for start in range(0, len(kept), PROBE_CHUNK):
            chunk = kept[start:start + PROBE_CHUNK]
            images = [orv.load_image(dataset.paths[i], fit=fit, width=width, height=height,
                                     **(limits or {})) for i in chunk]
            blocks.append(robust.probe_variants(images, variants, extractor, threads))
            bar.advance(len(chunk))
    if not blocks:
        return np.zeros((0, variants.count(), extractor.template_bytes), np.uint8)
    return np.concatenate(blocks)


def score_pairs(templates, labels, *, weights=None, score_scale, score_offset=0, threads=None,
                max_impostors=DEFAULT_MAX_IMPOSTORS, seed=0, block_rows=None, block_scores=None,
                progress=None):
    """Genuine and impostor scores of every unordered pair of templates.

    labels: one subject number per template. When the impostor pairs exceed
    max_impostors, each is kept with probability max_impostors / pairs,
    drawn from a generator seeded with `seed`. Returns a dict with the int64
    arrays "genuine" and "impostor", "impostor_pairs" (all of them),
    "sampled" and "invalid" (pairs whose score has no value, left out).
    block_scores(start, stop, first, **constants), when given, scores rows
    start to stop - 1 against templates first to the last instead of
    orv.score_matrix (only the pairs i < j are kept, so first = start + 1).
    progress: an orv.progress.Stages, whose bar counts the rows scored.
    """
    labels = np.asarray(labels)
    count = len(labels)
    _, sizes = np.unique(labels, return_counts=True)
    genuine_pairs = int(np.sum(sizes * (sizes - 1) // 2))
    impostor_pairs = count * (count - 1) // 2 - genuine_pairs
    keep = 1.0 if impostor_pairs <= max_impostors else max_impostors / impostor_pairs
    rng = np.random.default_rng(seed)
    if block_rows is None:  # blocks of about 2^22 scores
        block_rows = max(1, (1 << 22) // max(count, 1))
    bar = (progress if progress is not None else OFF).stage(max(count - 1, 0), "rows of pairs scored")
    if bar.enabled:  # blocks small enough to show progress; the scores stay the same
        block_rows = min(block_rows, max(1, -(-count // 100)))
    genuine, impostor, invalid = [], [], 0
    for start in range(0, max(count - 1, 0), block_rows):
        stop = min(start + block_rows, count - 1)
        constants = dict(weights=weights, score_scale=score_scale, score_offset=score_offset,
                         threads=threads)
        # Columns before start + 1 hold no pair i < j of these rows.
        first = start + 1
        if block_scores is None:
            block = orv.score_matrix(templates[start:stop], templates[first:], **constants)
        else:
            block = block_scores(start, stop, first, **constants)
        block = block.astype(np.int64)
        rows = np.arange(start, stop)[:, None]
        upper = np.arange(first, count)[None, :] > rows
        same = labels[start:stop, None] == labels[None, first:]
        valid = block != SCORE_INVALID
        invalid += int(np.sum(upper & ~valid))
        genuine.append(block[upper & same & valid])
        others = upper & ~same & valid
        if keep < 1.0:
            # Drawn for whole rows, so that the sample is the same as ever.
            others &= rng.random((stop - start, count))[:, first:] < keep
        impostor.append(block[others])
        bar.advance(stop - start)
    bar.close()
    empty = np.zeros(0, np.int64)
    return {
        "genuine": np.concatenate(genuine) if genuine else empty,
        "impostor": np.concatenate(impostor) if impostor else empty,
        "genuine_pairs": genuine_pairs,
        "impostor_pairs": impostor_pairs,
        "sampled": keep < 1.0,
        "invalid": invalid,
    }


def pair_scorer(probes):
    """score_pairs for probes of probe_variants: the pair of
    templates i < j scores as the best variant of j (the later capture, as
    the probe) against the template of i (as enrolled)."""
    def block_scores(start, stop, first, *, weights, score_scale, score_offset, threads):
        enrolled = probes[start:stop, 0]  # the identity variant: the template itself
        return robust.best_scores(probes[first:], enrolled, weights=weights, score_scale=score_scale,
                           score_offset=score_offset, threads=threads).T

    return functools.partial(score_pairs, block_scores=block_scores)
