"""Enrolment and identification on a Dask cluster.

Enrolment splits a list of image paths into chunks of consecutive images;
each chunk becomes one task that reads and extracts its images and writes one
shard, a gallery file of orv.Gallery, into a folder every worker can reach.
A shard's name follows from its chunk number alone, and the gallery writes
it to a temporary file and renames it, so a task that Dask re-runs after a
worker died replaces the shard with the same bytes: no record is lost or
duplicated.  Shards hold their records in input order; a record's place in
the whole gallery (its enrolment index) orders ties across shards.

Search gives each worker the same share of the shards every time, where the
shards stay in memory between searches, in one task per batch of probes.
Each task returns its shards' top k per probe, merged on the worker, and
the client merges the tasks' as they arrive by agreement (the exact weighted
fraction of agreeing bits that a gallery ranks by, whatever the score
constants), then by enrolment index, which is exactly the ranking of one
gallery holding every record in input order.

    from distributed import Client
    from orv import cluster

    client = Client("tcp://scheduler:8786")
    enrolment = cluster.enrol(client, paths, "/shared/gallery")
    hits = cluster.search(client, "/shared/gallery", probes, k=10)

``python3 -m orv.cluster enrol|search --scheduler ADDRESS ...`` does the
same from a shell.
"""

from __future__ import annotations

import argparse
import dataclasses
import errno
import json
import os
import stat
import struct
import sys
import threading
import time
import uuid
import weakref
from concurrent.futures import ThreadPoolExecutor
from fractions import Fraction
from typing import Sequence

import numpy as np

import orv

from ._files import write_file
from ._texture import refusal
from .options import CONFIG_OPTIONS
from .pairs import read_weights

__all__ = [
    "Config",
    "Hit",
    "Enrolment",
    "enrol",
    "search",
    "search_local",
    "open_gallery",
    "write_shard",
    "MAX_ID_BYTES",
    "extract_paths",
    "texture_of",
    "local_cluster",
    "main",
]

MANIFEST_NAME = "gallery.json"
SHARD_SUFFIX = ".orvg"

# --------------------------------------------------------------------------
# Configuration


@dataclasses.dataclass(frozen=True)
class Config:
    """The ten arguments of OrvInit, with the reference configuration's values."""

    first_scale: int = 0
    scale_step: float = 0.5
    scales: int = 8
    orientations: int = 16
    width: int = 128
    height: int = 128
    margin_x: int = 8
    margin_y: int = 8
    step_x: int = 13
    step_y: int = 13

    def __post_init__(self):
        # OrvInit takes a single-precision scale step: keep exactly that value,
        # so that configurations read back from files compare equal.
        single = struct.unpack("<f", struct.pack("<f", float(self.scale_step)))[0]
        object.__setattr__(self, "scale_step", single)

    def as_dict(self) -> dict:
        return dataclasses.asdict(self)


# --------------------------------------------------------------------------
# Extraction

_extractors: dict = {}
_extractors_lock = threading.Lock()


def _extractor(config: Config):
    """The process's extractor for a configuration, built once."""
    with _extractors_lock:
        ex = _extractors.get(config)
        if ex is None:
            ex = orv.Extractor(**config.as_dict())
            _extractors[config] = ex
        return ex


def load_image(path: str, config: Config, fit: str = "cover") -> np.ndarray:
    """The image at path as a (height, width) uint8 array of the configuration.

    Raises OSError or ValueError with a one-line reason for an image that
    cannot be read or does not fit.
    """
    return orv.load_image(path, fit=fit, width=config.width, height=config.height)


def _reason(path: str, error: Exception) -> str:
    """The one-line reason of an error, in the orv command's words, without
    a leading copy of the path."""
    if isinstance(error, OSError) and error.errno is not None:
        if error.errno == errno.EISDIR:
            return "is a directory"
        return f"cannot open: {error.strerror}"
    text = str(error)
    prefix = f"{path}: "
    return text[len(prefix) :] if text.startswith(prefix) else text


_EXTRACT_BATCH = 512


def texture_of(templates: np.ndarray, config: Config = Config()) -> np.ndarray:
    """Per template, the percentage of its bits that differ from the template
    of a featureless (uniformly gray) image, rounded down, as the orv command
    measures it before it enrols an image."""
    extractor = _extractor(config)
    rows = np.asarray(templates, np.uint8).reshape(-1, extractor.template_bytes)
    return extractor.texture(rows).astype(np.int64)


def extract_paths(
    paths: Sequence[str],
    config: Config = Config(),
    fit: str = "cover",
    threads: int | None = 1,
    min_texture: int = 30,
):
    """Templates of the usable images and the reasons of the others.

    Images are read and refused as the orv command reads and refuses them:
    fit as its --fit, and an image whose texture (texture_of) is below
    min_texture percent is refused as featureless (0 accepts every image).
    Returns (positions, templates, failures): the positions in paths of the
    images that gave a template, an (n, bytes) uint8 array in that order, and
    a list of (path, reason) for every other image, in input order.
    threads: extraction threads (None: every core).
    """
    ex = _extractor(config)
    positions, failures = [], []
    blocks = [np.zeros((0, ex.template_bytes), np.uint8)]
    # A few hundred images at a time: a chunk of 10^5 images never sits in
    # memory at once.
    for start in range(0, len(paths), _EXTRACT_BATCH):
        rows = range(start, min(start + _EXTRACT_BATCH, len(paths)))
        images, read, reasons = [], [], {}
        for i in rows:
            path = str(paths[i])
            try:
                images.append(load_image(path, config, fit))
                read.append(i)
            except (OSError, ValueError) as e:
                reasons[i] = _reason(path, e)
        if images:
            templates = np.asarray(ex.extract_many(images, threads=threads), dtype=np.uint8)
            texture = texture_of(templates, config)
            keep = texture >= min_texture
            for i, t in zip(read, texture):
                if t < min_texture:
                    reasons[i] = refusal(t, min_texture)
            blocks.append(templates[keep])
            positions += [i for i, k in zip(read, keep) if k]
        failures += [(str(paths[i]), reasons[i]) for i in rows if i in reasons]
    return np.asarray(positions, np.int64), np.concatenate(blocks), failures


# --------------------------------------------------------------------------
# Shard files: gallery files of the gallery library

# Longest identifier a gallery record may have, in UTF-8 bytes.
MAX_ID_BYTES = 255


def _fsync_dir(path: str) -> None:
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _shard_header(path: str) -> dict:
    """What a shard's header says: its record and template counts, the
    extractor's fingerprint and the file's checksum.  Read without blocking
    (a FIFO gives OSError, not a hang)."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, f"{path}: not a regular file")
        head = os.read(fd, 128)
    finally:
        os.close(fd)
    if len(head) < 128 or head[:8] != b"ORVGALRY":
        raise ValueError(f"{path}: not a gallery file")
    fingerprint, records, templates = struct.unpack_from("<QQQ", head, 64)
    (checksum,) = struct.unpack_from("<Q", head, 120)
    return {"records": records, "templates": templates, "fingerprint": f"{fingerprint:016x}",
            "checksum": f"{checksum:016x}"}


def write_shard(path: str, config: Config, identifiers: Sequence[str], templates: np.ndarray) -> None:
    """Write one gallery file holding the records in the order given.

    One identifier per template; consecutive templates of the same
    identifier make one record of several captures.  The gallery writes a
    temporary file, syncs it and renames it over path, so the old file stays
    until the new one is whole.  Records' identifiers must be distinct, of 1
    to MAX_ID_BYTES UTF-8 bytes (KeyError, ValueError).
    """
    templates = np.asarray(templates, np.uint8)
    if len(templates) != len(identifiers):
        raise ValueError(f"{len(identifiers)} identifiers for {len(templates)} templates")
    gallery = orv.Gallery(**config.as_dict())
    # Room for all of it at once: the records' list never moves.
    records = sum(1 for i in range(len(identifiers)) if i == 0 or identifiers[i] != identifiers[i - 1])
    gallery.reserve(records, len(templates))
    start = 0
    for end in range(1, len(identifiers) + 1):
        if end == len(identifiers) or identifiers[end] != identifiers[start]:
            gallery.add(identifiers[start], templates[start:end])
            start = end
    gallery.save(path)


class _ShardCache:
    """The shards this process has open, each read once and kept.

    A shard is known by its path and its file identity, so a shard that an
    enrolment rewrote is read afresh.  Each path has its own lock: threads
    wait only for the opening (and checking) of the shard they need.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._path_locks: dict = {}
        self._shards: dict = {}
        # Times each path was opened in this process.
        self.opened: dict = {}

    def get(self, path: str, config: Config | None = None):
        """(gallery, identifier -> enrolment position) of the shard at path."""
        path = os.path.abspath(path)
        st = os.stat(path)
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
        with self._lock:
            path_lock = self._path_locks.setdefault(path, threading.Lock())
        with path_lock:
            entry = self._shards.get(path)
            if entry is None or entry[0] != key:
                gallery = orv.Gallery.open(path)
                positions = {identifier: i for i, identifier in enumerate(gallery.ids())}
                entry = (key, gallery, positions)
                self._shards[path] = entry
                self.opened[path] = self.opened.get(path, 0) + 1
        gallery, positions = entry[1], entry[2]
        if config is not None and Config(**gallery.info["config"]) != config:
            raise ValueError(f"{path}: a shard of {Config(**gallery.info['config'])}, the gallery is of {config}")
        return gallery, positions


_shard_cache = _ShardCache()


# --------------------------------------------------------------------------
# Search of one shard


def _check_scoring(nbytes: int, weights, score_scale, score_offset) -> None:
    """Raises ValueError now for constants that give no score, as any task would."""
    one = np.zeros((1, nbytes), np.uint8)
    orv.score_matrix(one, one, weights, score_scale, score_offset, threads=1)


def _search_shard(
    path, probes, k, threshold, weights, score_scale, score_offset, threads=1, config=None
):
    """One shard's record count and its top k per probe.

    Returns (count, [(scores, positions, identifiers) per probe]), positions
    being the records' places in the shard's enrolment order.  A shard of
    another configuration than config (when given) is refused.
    """
    gallery, positions = _shard_cache.get(path, config)
    probes = np.asarray(probes, np.uint8)
    count = len(gallery)
    if count == 0:
        empty = (np.zeros(0, np.int32), np.zeros(0, np.int64), [], np.zeros(0, np.int32), np.zeros(0, np.int32))
        return 0, [empty] * len(probes)
    found = gallery.search_many(
        probes,
        count if k is None else min(k, count),
        weights,
        score_scale,
        score_offset,
        threshold,
        threads,
        agreements=True,
    )
    result = []
    for ids, scores, _, agreement, weight_sum in found:
        result.append(
            (
                np.asarray(scores),
                np.array([positions[i] for i in ids], np.int64),
                list(ids),
                np.asarray(agreement),
                np.asarray(weight_sum),
            )
        )
    return count, result


@dataclasses.dataclass(frozen=True)
class Hit:
    """One record found for a probe: its score, enrolment index and identifier.

    The enrolment index is the record's place in the enrolment order of the
    whole gallery: shard after shard, each in its own order.
    """

    score: int
    index: int
    identifier: str


def _rank_order(agreement, weight_sum, shard, position):
    """The order of hits as one gallery ranks them: by agreement S / W,
    highest first, compared exactly, then by enrolment order (shard, then
    place in the shard)."""
    s = agreement.astype(np.int64)
    w = weight_sum.astype(np.int64)
    s = np.where(w < 0, -s, s)
    w = np.abs(w)
    if len(w) == 0 or np.all(w == w[0]):
        return np.lexsort((position, shard, -s))
    # Records with weights of their own: fractions of different weight sums.
    keys = [(-Fraction(int(a), int(b)), int(c), int(d)) for a, b, c, d in zip(s, w, shard, position)]
    return np.array(sorted(range(len(keys)), key=keys.__getitem__), np.int64)


# Per probe, hits as a tuple of arrays: scores, shard numbers, places in the
# shard, agreement sums, weight sums, and the identifiers as a list.
_NO_HITS = (
    np.zeros(0, np.int32),
    np.zeros(0, np.int64),
    np.zeros(0, np.int64),
    np.zeros(0, np.int32),
    np.zeros(0, np.int32),
    [],
)


def _best_of(parts, k):
    """One probe's hits of several parts (shards, or groups of them), the k
    best of them in ranking order (all for k=None)."""
    parts = [h for h in parts if len(h[0])]
    if not parts:
        return _NO_HITS
    if len(parts) == 1 and k is None:
        joined = parts[0]
    else:
        joined = tuple(np.concatenate([h[c] for h in parts]) for c in range(5)) + (
            [i for h in parts for i in h[5]],
        )
    order = _rank_order(joined[3], joined[4], joined[1], joined[2])
    if k is not None:
        order = order[:k]
    ids = joined[5]
    return tuple(a[order] for a in joined[:5]) + ([ids[i] for i in order],)


def _search_group(shards, probes, k, threshold, weights, score_scale, score_offset, threads, config):
    """The shards' record counts and, per probe, their k best hits together.

    shards: (shard number, path) pairs.  The shards are searched at once on
    up to threads threads in all: as many at a time as there are threads,
    and what is left over shared within each search.
    """
    probes = np.asarray(probes, np.uint8)
    parallel = max(1, min(threads, len(shards)))
    each = max(1, threads // parallel)

    def one(item):
        number, path = item
        count, found = _search_shard(path, probes, k, threshold, weights, score_scale, score_offset, each, config)
        return number, count, [
            (s, np.full(len(s), number, np.int64), pos, a, w, ids) for s, pos, ids, a, w in found
        ]

    if parallel == 1:
        done = [one(item) for item in shards]
    else:
        with ThreadPoolExecutor(parallel) as pool:
            done = list(pool.map(one, shards))
    counts = {number: count for number, count, _ in done}
    hits = [_best_of([found[p] for _, _, found in done], k) for p in range(len(probes))]
    return counts, hits


def _hits(counts, per_probe):
    """Hits with enrolment indices, from the record counts of every shard."""
    bases = np.cumsum([0] + [counts[n] for n in range(len(counts))])
    return [
        [Hit(int(sc), int(bases[sh] + pos), i) for sc, sh, pos, i in zip(h[0], h[1], h[2], h[5])]
        for h in per_probe
    ]


# --------------------------------------------------------------------------
# Galleries: a folder of shards and its manifest


@dataclasses.dataclass
class Enrolment:
    """What an enrolment made: the shard files, record count and failures."""

    folder: str
    config: Config
    template_bytes: int
    shards: list
    records: int
    inputs: int
    failures: list
    # Files in the folders walked that are not images by name (not recorded
    # in the manifest).
    skipped: list = dataclasses.field(default_factory=list)
    # The extractor's fingerprint, which every shard's header must carry
    # (None in manifests written before it was recorded).
    fingerprint: str | None = None

    def manifest(self) -> dict:
        return {
            "format": "orv-cluster-gallery",
            "version": 1,
            "config": self.config.as_dict(),
            "template_bytes": self.template_bytes,
            **({"fingerprint": self.fingerprint} if self.fingerprint else {}),
            "inputs": self.inputs,
            "records": self.records,
            "shards": self.shards,
            "failures": [{"path": p, "reason": r} for p, r in self.failures],
        }

    def shard_paths(self) -> list:
        return [os.path.join(self.folder, s["file"]) for s in self.shards]

    def check_shards(self) -> None:
        """Raises ValueError unless every shard's header says what the
        manifest records of it: its records and templates, the file's
        checksum (so a shard copied over another, or rewritten by an
        enrolment after the manifest, is caught) and the extractor."""
        for shard, path in zip(self.shards, self.shard_paths()):
            try:
                head = _shard_header(path)
            except OSError as error:
                raise ValueError(f"{path}: shard listed in the manifest cannot be read: "
                                 f"{error.strerror or error}") from error
            want = {"records": shard.get("records"),
                    "templates": shard.get("templates", shard.get("records")),
                    "checksum": shard.get("checksum"), "fingerprint": self.fingerprint}
            for field, value in want.items():
                if value is not None and head[field] != value:
                    raise ValueError(f"{path}: the shard holds {field} {head[field]}, its manifest "
                                     f"says {value}: not the shard this gallery was enrolled with")


def _write_json_atomic(path: str, value) -> None:
    """Write JSON so that a reader sees the old file or all of the new (the
    package's safe write); only an earlier manifest is replaced."""
    write_file(path, json.dumps(value, indent=1, ensure_ascii=False) + "\n",
               signature='"orv-cluster-gallery"', anywhere=True, kind="gallery manifest")


def open_gallery(folder: str) -> Enrolment:
    """The enrolment recorded in a gallery folder's manifest.

    Raises OSError when there is none, ValueError for one that is broken:
    not JSON, fields missing or of the wrong kind, a shard outside the
    folder (its file must be a plain name) or listed twice."""
    path = os.path.join(folder, MANIFEST_NAME)
    with open(path, encoding="utf-8") as f:
        try:
            m = json.load(f)
        except ValueError as error:
            raise ValueError(f"{path}: broken manifest: not JSON ({error})") from None
    if not isinstance(m, dict) or m.get("format") != "orv-cluster-gallery" or m.get("version") != 1:
        raise ValueError(f"{path}: not a gallery manifest of version 1")
    try:
        shards = m["shards"]
        if not isinstance(shards, list) or not all(
            isinstance(s, dict) and isinstance(s.get("file"), str) and isinstance(s.get("records"), int)
            for s in shards
        ):
            raise TypeError("each shard needs a file name and a record count")
        config = Config(**m["config"])
        if not all(isinstance(v, (int, float)) and not isinstance(v, bool)
                   for v in dataclasses.astuple(config)):
            raise TypeError(f"configuration values must be numbers: {m['config']}")
        enrolment = Enrolment(
            folder=os.path.abspath(folder),
            config=config,
            template_bytes=int(m["template_bytes"]),
            shards=shards,
            records=int(m["records"]),
            inputs=int(m["inputs"]),
            failures=[(f["path"], f["reason"]) for f in m["failures"]],
            fingerprint=m.get("fingerprint"),
        )
    except KeyError as error:
        raise ValueError(f"{path}: broken manifest: no {error.args[0]!r}") from None
    except (TypeError, ValueError) as error:
        raise ValueError(f"{path}: broken manifest: {error}") from None
    names = [s["file"] for s in shards]
    for name in names:
        if name in ("", ".", "..") or "/" in name or "\0" in name or name != os.path.basename(name):
            raise ValueError(f"{path}: broken manifest: shard {name!r} is not a file in the folder")
    if len(set(names)) != len(names):
        twice = next(n for n in names if names.count(n) > 1)
        raise ValueError(f"{path}: broken manifest: shard {twice!r} listed twice")
    if sum(s["records"] for s in shards) != enrolment.records:
        raise ValueError(f"{path}: broken manifest: its shards' records do not add up to {enrolment.records}")
    return enrolment


def _shard_name(chunk: int) -> str:
    return f"shard-{chunk:06d}{SHARD_SUFFIX}"


def _is_shard_name(name: str) -> bool:
    middle = name[len("shard-"):-len(SHARD_SUFFIX)]
    return name.startswith("shard-") and name.endswith(SHARD_SUFFIX) and middle.isdigit()


def _enrol_chunk(
    folder, chunk, paths, shown, identifiers, refused, config, fit, threads=1, min_texture=30
):
    """Extract one chunk and write its shard; the same inputs give the same file.

    paths are read, except the rows that refused gives a reason for;
    failures name them as shown (the caller's spelling), in input order.
    """
    todo = [i for i in range(len(paths)) if i not in refused]
    positions, templates, failed = extract_paths(
        [paths[i] for i in todo], config, fit, threads, min_texture
    )
    kept = set(positions.tolist())
    reasons = dict(refused)
    failed_rows = [todo[j] for j in range(len(todo)) if j not in kept]
    for row, (_, reason) in zip(failed_rows, failed):
        reasons[row] = reason
    rows = [todo[j] for j in positions]
    # A record is enrolled with all of its captures or not at all.
    incomplete = {identifiers[r] for r in failed_rows}
    whole = [j for j, r in enumerate(rows) if identifiers[r] not in incomplete]
    for r in rows:
        if identifiers[r] in incomplete:
            reasons[r] = f"record '{identifiers[r]}' not enrolled: not all of its captures could be read"
    rows = [rows[j] for j in whole]
    templates = templates[whole]
    name = _shard_name(chunk)
    kept_ids = [identifiers[r] for r in rows]
    write_shard(os.path.join(folder, name), config, kept_ids, templates)
    failures = [(shown[i], reasons[i]) for i in range(len(paths)) if i in reasons]
    records = sum(1 for i, r in enumerate(kept_ids) if i == 0 or kept_ids[i - 1] != r)
    info = {"file": name, "records": records}
    if records != len(rows):
        info["templates"] = len(rows)
    info["checksum"] = _shard_header(os.path.join(folder, name))["checksum"]
    return info, failures


def _refused_identifiers(identifiers, grouped=False) -> dict:
    """Input position -> reason, for identifiers that no gallery would take.

    A repeated identifier is refused from its second use on, as a gallery
    that enrols the inputs in order would refuse it; grouped, a run of
    consecutive inputs of one identifier is one record's captures.
    """
    seen, refused = set(), {}
    for i, identifier in enumerate(identifiers):
        if grouped and i > 0 and identifier == identifiers[i - 1]:
            if i - 1 in refused:
                refused[i] = refused[i - 1]
            continue
        try:
            size = len(identifier.encode("utf-8"))
        except UnicodeEncodeError:
            refused[i] = "identifier is not valid UTF-8"
            continue
        if size == 0:
            refused[i] = "empty identifier"
        elif size > MAX_ID_BYTES:
            refused[i] = f"identifier of {size} bytes, at most {MAX_ID_BYTES}"
        elif any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in identifier):
            refused[i] = f"identifier {identifier!r} has control characters"
        elif identifier in seen:
            refused[i] = f"record '{identifier}' is already enrolled"
        else:
            seen.add(identifier)
    return refused


def enrol(
    client,
    paths,
    folder: str,
    chunk_size: int = 1024,
    config: Config = Config(),
    fit: str = "cover",
    identifiers: Sequence[str] | None = None,
    threads: int | None = 1,
    min_texture: int = 30,
    id_from: str | None = None,
    replace: bool = False,
) -> Enrolment:
    """Enrol images on the cluster's workers into shards in a shared folder.

    paths: a sequence of image paths and folders (or a Dask bag or series of
    them, which is computed first); folders are walked as the orv command
    walks them (orv.walk_inputs: hidden names passed over, files not named
    as images skipped).  Each record's identifier is its path unless
    identifiers gives one per image (distinct, of 1 to MAX_ID_BYTES UTF-8
    bytes; others are failures) or id_from names it as `orv gallery add
    --id-from` does: "name" by its file name without extension, "folder" by
    its subject folder, all the captures of one folder making one record
    with several templates.  Each chunk of about chunk_size consecutive
    images (a record's captures are never split) becomes one shard, in
    input order, extracted on threads threads of its worker (None: every
    core; the default 1 suits workers that run one task per core).  fit and
    min_texture decide, as the orv command's --fit and --min-texture do,
    which images are used (see extract_paths).  Every image ends either in
    a record or in the failures with its reason.  A folder that holds a
    gallery (a manifest or shards) is refused (FileExistsError) unless
    replace is true; then its manifest is removed before any shard is
    written, and shards the new manifest does not list after it is written.
    Writes the manifest gallery.json last, so a folder with a manifest is
    complete.  Raises OSError for a folder that cannot be listed.
    """
    if hasattr(paths, "compute"):
        paths = paths.compute()
    paths = [os.fspath(p) for p in paths]
    if identifiers is not None and id_from is not None:
        raise ValueError("give identifiers or id_from, not both")
    grouped = id_from == "folder"
    skipped = []
    if id_from is not None or any(os.path.isdir(p) for p in paths):
        walk = orv.walk_inputs(paths, id_from=id_from or "name")
        if walk.errors:
            raise OSError(walk.errors[0])
        paths, skipped = [f.path for f in walk.files], walk.skipped
        if id_from is not None:
            identifiers = [f.id for f in walk.files]
            # A record's captures side by side, records in order of first capture.
            first = {}
            for i, identifier in enumerate(identifiers):
                first.setdefault(identifier, i)
            order = sorted(range(len(paths)), key=lambda i: first[identifiers[i]])
            paths = [paths[i] for i in order]
            identifiers = [identifiers[i] for i in order]
    identifiers = paths if identifiers is None else [str(s) for s in identifiers]
    if len(identifiers) != len(paths):
        raise ValueError(f"{len(identifiers)} identifiers for {len(paths)} paths")
    if chunk_size < 1:
        raise ValueError("chunk_size must be at least 1")
    nbytes = _extractor(config).template_bytes
    os.makedirs(folder, exist_ok=True)
    folder = os.path.abspath(folder)
    manifest_path = os.path.join(folder, MANIFEST_NAME)
    held = sorted(e for e in os.listdir(folder) if e == MANIFEST_NAME or _is_shard_name(e))
    if held and not replace:
        raise FileExistsError(errno.EEXIST, f"{folder} holds a gallery ({held[0]}); "
                              "enrol with replace=True (--replace) to replace it")
    if MANIFEST_NAME in held:
        # Gone before the first shard changes: an enrolment cut short leaves
        # no manifest over shards it does not describe.
        os.unlink(manifest_path)
        _fsync_dir(folder)
    refused = _refused_identifiers(identifiers, grouped)
    token = uuid.uuid4().hex
    futures = []
    starts = [0]
    while starts[-1] < len(paths):
        end = min(starts[-1] + chunk_size, len(paths))
        while grouped and end < len(paths) and identifiers[end] == identifiers[end - 1]:
            end += 1
        starts.append(end)
    for chunk, (first, end) in enumerate(zip(starts, starts[1:])):
        futures.append(
            client.submit(
                _enrol_chunk,
                folder,
                chunk,
                # Workers resolve relative paths against their own folder.
                [os.path.abspath(p) for p in paths[first:end]],
                paths[first:end],
                identifiers[first:end],
                {i - first: r for i, r in refused.items() if first <= i < end},
                config,
                fit,
                threads,
                min_texture,
                key=f"orv-enrol-{token}-{chunk}",
                retries=2,
            )
        )
    results = client.gather(futures)
    shards, failures = [], []
    for info, chunk_failures in results:
        shards.append(info)
        failures.extend(chunk_failures)
    records = sum(s["records"] for s in shards)
    templates = sum(s.get("templates", s["records"]) for s in shards)
    if templates + len(failures) != len(paths):
        raise RuntimeError(f"{len(paths)} inputs gave {templates} templates and {len(failures)} failures")
    # A task killed while writing leaves its temporary file behind; the re-run
    # wrote the shard itself, so the leftovers of this run's shards can go.
    names = {s["file"] for s in shards}
    for entry in os.listdir(folder):
        if ".tmp-" in entry and entry[: entry.index(".tmp-")] in names:
            try:
                os.unlink(os.path.join(folder, entry))
            except OSError:
                pass
    fingerprint = f"{orv.Gallery(**config.as_dict()).info['fingerprint']:016x}"
    enrolment = Enrolment(
        folder, config, nbytes, shards, records, len(paths), failures, skipped, fingerprint
    )
    _write_json_atomic(manifest_path, enrolment.manifest())
    for entry in held:
        if entry != MANIFEST_NAME and entry not in names:
            try:
                os.unlink(os.path.join(folder, entry))
            except OSError:
                pass
    return enrolment


def _as_shards(gallery):
    """(shard paths, configuration or None) of a folder, Enrolment or list."""
    if isinstance(gallery, (str, os.PathLike)):
        gallery = open_gallery(os.fspath(gallery))
    if isinstance(gallery, Enrolment):
        gallery.check_shards()
        return gallery.shard_paths(), gallery.config
    return [os.path.abspath(os.fspath(p)) for p in gallery], None


def _probe_array(probes) -> np.ndarray:
    probes = np.asarray(probes)
    if probes.dtype != np.uint8:
        raise TypeError(f"probes must be uint8 templates, not {probes.dtype}")
    if probes.ndim == 1:
        probes = probes[None, :]
    if probes.ndim != 2:
        raise ValueError(f"probes must be one template or an (n, bytes) array, not {probes.ndim}-D")
    return np.ascontiguousarray(probes)


def _check_k(k, threshold):
    if k is not None and (int(k) != k or k < 1):
        raise ValueError(f"k must be a positive integer or None, not {k!r}")
    if threshold is not None and int(threshold) != threshold:
        raise ValueError(f"threshold must be an integer score, not {threshold!r}")


# Probes travel inside each task, in batches of at most this many, so a
# task re-run on another worker needs nothing from the dead one; each
# worker gets every batch once.
_PROBE_BATCH = 64


def _worker_threads() -> int:
    """The threads the worker running this task runs tasks on."""
    try:
        from distributed import get_worker

        return max(1, int(get_worker().state.nthreads))
    except (ImportError, ValueError, AttributeError):
        return orv.available_cores()


def _search_task(shards, probes, k, threshold, weights, score_scale, score_offset, threads, config):
    """One task: a worker's shards for one batch of probes.  Returns the
    shards' counts, per probe their k best hits merged, and when it ran."""
    started = time.time()
    counts, hits = _search_group(
        shards,
        probes,
        k,
        threshold,
        weights,
        score_scale,
        score_offset,
        threads or _worker_threads(),
        config,
    )
    return {"counts": counts, "hits": hits, "started": started, "ended": time.time()}


def _assign(sizes, workers, previous=None):
    """Shard numbers per worker, in proportion to the workers' threads.

    A shard stays on the worker previous names for it (its worker on the
    last search) while that worker is there and not over its share by more
    than a shard, so that a worker lost or added moves only the shards it
    must; every other shard, in order, goes to the worker whose bytes per
    thread stay the lowest (the first in address order on a tie).
    """
    names = sorted(workers)
    if not names:
        return []
    threads = [max(1, int(workers[w].get("nthreads", 1))) for w in names]
    index = {w: i for i, w in enumerate(names)}
    total, largest = sum(sizes), max(sizes, default=0)
    share = [total * t / sum(threads) + largest for t in threads]
    load = [0] * len(names)
    groups = [[] for _ in names]
    moved = []
    for number, size in enumerate(sizes):
        i = index.get(previous[number]) if previous else None
        if i is not None and load[i] + size <= share[i]:
            load[i] += size
            groups[i].append(number)
        else:
            moved.append(number)
    for number in moved:
        best = min(range(len(names)), key=lambda i: ((load[i] + sizes[number]) / threads[i], i))
        load[best] += sizes[number]
        groups[best].append(number)
    return [(w, sorted(g)) for w, g in zip(names, groups)]


# The worker that searched each shard last, by path, for _assign; and the
# futures of the last search of each client.
_placement: dict = {}
_placement_lock = threading.Lock()
_last_search = weakref.WeakKeyDictionary()


def search(
    client,
    gallery,
    probes,
    k: int | None = 10,
    threshold: int | None = None,
    weights=None,
    score_scale: int | None = None,
    score_offset: int = 0,
    threads: int | None = None,
    *,
    timings: list | None = None,
) -> list:
    """Search probes against a sharded gallery on the cluster.

    gallery: a gallery folder, an Enrolment or a list of shard paths in
    enrolment order.  probes: one template or an
    (n, bytes) uint8 array.  Returns, per probe, a list of at most k Hits
    (all records for k=None) scoring at least threshold, ranked by exact
    agreement, equal agreements by enrolment index: exactly a single search
    over the union of the shards.  weights, score_scale and score_offset are
    those of orv.match.

    Each worker searches its share of the shards (the same share every
    search while the workers stay, shares in proportion to the workers'
    threads; a worker lost or added moves only what it must) in one task per
    batch of probes, and merges them itself; the client merges the workers'
    top k as they arrive.  threads: scoring threads per task (None: as many
    as the worker runs tasks on).  timings, when a list, receives one record
    per task (submitted, started, ended, arrived and merge seconds, times
    from time.time()) for benchmarks.  Raises ValueError at once for
    constants that give no score.
    """
    import dask
    from distributed import as_completed

    shard_paths, config = _as_shards(gallery)
    probes = _probe_array(probes)
    _check_k(k, threshold)
    _check_scoring(probes.shape[1], weights, score_scale, score_offset)
    if not shard_paths:
        return [[] for _ in range(len(probes))]
    sizes = []
    for path in shard_paths:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:
            sizes.append(1)  # not visible here: the workers will say
    with _placement_lock:
        previous = [_placement.get(path) for path in shard_paths]
        shares = [(w, g) for w, g in _assign(sizes, client.scheduler_info()["workers"], previous) if g]
        for worker, group in shares:
            _placement.update((shard_paths[n], worker) for n in group)
    if not shares:
        shares = [(None, list(range(len(shard_paths))))]
    token = uuid.uuid4().hex
    batches = list(range(0, len(probes), _PROBE_BATCH))
    # Every task in one graph, so that the client sends them to the
    # scheduler in one message: tasks submitted one by one go out in its
    # batches of 10 ms.  Each is meant for its worker, may run elsewhere.
    tasks, batch_of = [], {}
    for b, start in enumerate(batches):
        batch = probes[start : start + _PROBE_BATCH]
        for i, (worker, group) in enumerate(shares):
            placement = {"workers": [worker], "allow_other_workers": True} if worker else {}
            with dask.annotate(retries=2, **placement):
                key = f"orv-search-{token}-{b}-{i}"
                tasks.append(
                    dask.delayed(_search_task, pure=False)(
                        [(n, shard_paths[n]) for n in group],
                        batch,
                        k,
                        threshold,
                        weights,
                        score_scale,
                        score_offset,
                        threads,
                        config,
                        dask_key_name=key,
                    )
                )
            batch_of[key] = b
    submitted = time.time()
    futures = client.compute(tasks, optimize_graph=False)
    # The client sends its messages to the scheduler in batches of 10 ms:
    # releasing a search's results as it returns would hold up a search that
    # follows within that time, so top-k results (small) are released once
    # the next search is on its way.
    with _placement_lock:
        _last_search[client] = futures if k is not None else []
    counts = {}
    merged = {b: [_NO_HITS] * len(probes[start : start + _PROBE_BATCH]) for b, start in enumerate(batches)}
    # The results as they come, each lot of finished tasks fetched at once.
    for done in as_completed(futures).batches():
        for future, result in zip(done, client.gather(done)):
            arrived = time.time()
            b = batch_of[future.key]
            counts.update(result["counts"])
            merged[b] = [_best_of([m, h], k) for m, h in zip(merged[b], result["hits"])]
            if timings is not None:
                timings.append(
                    {
                        "submitted": submitted,
                        "started": result["started"],
                        "ended": result["ended"],
                        "arrived": arrived,
                        "merge": time.time() - arrived,
                    }
                )
    if len(counts) != len(shard_paths):
        raise RuntimeError(f"{len(shard_paths)} shards searched, {len(counts)} answered")
    return _hits(counts, [h for b in range(len(batches)) for h in merged[b]])


def search_local(
    gallery, probes, k=10, threshold=None, weights=None, score_scale=None, score_offset=0, threads=None
):
    """The same search in this process, on threads threads in all (None:
    every core of the affinity mask), several shards at a time."""
    shard_paths, config = _as_shards(gallery)
    probes = _probe_array(probes)
    _check_k(k, threshold)
    _check_scoring(probes.shape[1], weights, score_scale, score_offset)
    if not shard_paths:
        return [[] for _ in range(len(probes))]
    counts, hits = _search_group(
        list(enumerate(shard_paths)),
        probes,
        k,
        threshold,
        weights,
        score_scale,
        score_offset,
        threads or orv.available_cores(),
        config,
    )
    return _hits(counts, hits)


def local_cluster(workers: int = 3, threads_per_worker: int = 1, **kwargs):
    """A LocalCluster of worker processes on this machine, reachable on loopback only.

    The dashboard is off; the scheduler's and workers' small HTTP status
    pages are bound to loopback at free ports.  Use it as a context manager.
    """
    from distributed import LocalCluster

    options = dict(
        n_workers=workers,
        threads_per_worker=threads_per_worker,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        worker_dashboard_address="127.0.0.1:0",
    )
    options.update(kwargs)
    return LocalCluster(**options)


# --------------------------------------------------------------------------
# Command line


def _config_from_args(a) -> Config:
    return Config(**{name: getattr(a, name) for name in CONFIG_OPTIONS})


def _read_probe(path: str, config: Config, fit: str) -> np.ndarray:
    """A template file (by its name or magic) or an image, as template bytes."""
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"ORVT" or path.endswith(".orv"):
        template, _ = orv.read_template(path, _extractor(config))
        return template
    return _extractor(config).extract(load_image(path, config, fit))


def _add_config_options(p: argparse.ArgumentParser) -> None:
    g = p.add_argument_group("extractor configuration (enrol)")
    d = Config()
    for attr, kind in CONFIG_OPTIONS.items():
        name = attr.replace("_", "-")
        g.add_argument(f"--{name}", type=kind, default=getattr(d, attr), dest=attr)


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 -m orv.cluster",
        description="Enrol images into a sharded gallery and search it on a Dask cluster.",
        epilog="Exit status: 0 success; 1 some input could not be used (each named on standard "
        "error, the others processed); 2 usage or set-up error.",
    )
    sub = p.add_subparsers(dest="command", required=True)
    e = sub.add_parser("enrol", help="extract images on the workers into gallery shards")
    e.add_argument("--scheduler", required=True, help="address of the Dask scheduler, e.g. tcp://host:8786")
    e.add_argument("-o", "--output", required=True, help="gallery folder, shared by every worker")
    e.add_argument("--chunk-size", type=int, default=1024, help="images per task and shard (default 1024)")
    e.add_argument("--fit", choices=["cover", "none", "crop", "resize"], default="cover")
    e.add_argument(
        "--min-texture",
        type=int,
        default=30,
        help="least texture accepted, in percent (default 30; 0 accepts every image)",
    )
    e.add_argument("--threads", type=int, default=1, help="extraction threads per task (0: every core; default 1)")
    e.add_argument(
        "--id-from",
        choices=["path", "name", "folder"],
        default="path",
        help="name records by the path given (default), the file name without extension, or "
        "the subject folder, one record per folder (as orv gallery add --id-from)",
    )
    e.add_argument("--replace", action="store_true",
                   help="replace the gallery the output folder holds")
    e.add_argument("--json", action="store_true", help="print JSON instead of text")
    e.add_argument("images", nargs="+", help="images, and folders of them (recursively)")
    _add_config_options(e)
    s = sub.add_parser("search", help="rank the gallery's records for each probe")
    s.add_argument("--scheduler", required=True, help="address of the Dask scheduler")
    s.add_argument("-g", "--gallery", required=True, help="gallery folder made by enrol")
    s.add_argument("-k", "--top", type=int, default=10, help="best matches per probe (default 10)")
    s.add_argument("--threshold", type=int, help="only records scoring at least this")
    s.add_argument("--weights", help="file of integer weights, one per 4 template bytes")
    s.add_argument("--score-scale", type=int)
    s.add_argument("--score-offset", type=int, default=0)
    s.add_argument("--fit", choices=["cover", "none", "crop", "resize"], default="cover")
    s.add_argument(
        "--threads",
        type=int,
        default=0,
        help="scoring threads per task (default 0: as many as the worker runs tasks on)",
    )
    s.add_argument("--json", action="store_true", help="print JSON instead of text")
    s.add_argument("probes", nargs="+", help="probe images or template files")
    return p


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    from distributed import Client

    try:
        if args.command == "enrol":
            config = _config_from_args(args)
            with Client(args.scheduler, timeout="30s") as client:
                result = enrol(
                    client,
                    args.images,
                    args.output,
                    args.chunk_size,
                    config,
                    args.fit,
                    threads=args.threads or None,
                    min_texture=args.min_texture,
                    id_from=None if args.id_from == "path" else args.id_from,
                    replace=args.replace,
                )
            if result.skipped:
                shown = ", ".join(result.skipped[:3]) + (", ..." if len(result.skipped) > 3 else "")
                files = "file" if len(result.skipped) == 1 else "files"
                print(f"orv.cluster: skipped {len(result.skipped)} {files} not named as an image "
                      f"({shown})", file=sys.stderr)
            for path, reason in result.failures:
                print(f"{path}: {reason}", file=sys.stderr)
            if args.json:
                print(json.dumps(result.manifest(), indent=1, ensure_ascii=False))
            else:
                print(
                    f"{result.records} of {result.inputs} images enrolled into "
                    f"{len(result.shards)} shards in {result.folder}"
                )
            return 1 if result.failures else 0

        gallery = open_gallery(args.gallery)
        weights = (read_weights(args.weights, gallery.template_bytes // 4)
                   if args.weights else None)
        probes, names, failed = [], [], False
        for path in args.probes:
            try:
                probes.append(_read_probe(path, gallery.config, args.fit))
                names.append(path)
            except (OSError, ValueError) as e:
                print(f"{path}: {_reason(path, e)}", file=sys.stderr)
                failed = True
        hits = []
        if probes:
            with Client(args.scheduler, timeout="30s") as client:
                hits = search(
                    client,
                    gallery,
                    np.stack(probes),
                    args.top,
                    args.threshold,
                    weights,
                    args.score_scale,
                    args.score_offset,
                    threads=args.threads or None,
                )
        scale = orv.score_scale(gallery.template_bytes, weights, args.score_scale,
                                args.score_offset)
        if args.json:
            out = [
                {"probe": n, "scoreScale": scale, "hits": [dataclasses.asdict(h) for h in hs]}
                for n, hs in zip(names, hits)
            ]
            print(json.dumps(out, indent=1, ensure_ascii=False))
        else:
            low, high, unit = scale["lowest"], scale["highest"], scale["unit"]
            print(f"scores {low} ... {high} "
                  + (unit or f"at score scale {scale['scale']}, offset {scale['offset']}"))
            for n, hs in zip(names, hits):
                print(n)
                for rank, h in enumerate(hs, 1):
                    print(f"  {rank:3d}  {h.score:5d}  {h.identifier}")
        return 1 if failed else 0
    except (OSError, ValueError, TypeError) as e:
        print(f"orv.cluster: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    # Run the module's own copy, so that the tasks pickle as orv.cluster
    # functions that every worker can import.
    from orv.cluster import main as _main

    sys.exit(_main())
