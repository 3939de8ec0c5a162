"""Misalignment-tolerant matching: a probe scored as its best over a set of
geometric variants of itself.

Two families of variants, usable alone or together:

- resampled: the probe image warped (rotation about the image centre, zoom,
  shift; bilinear, mirrored at the borders) and extracted again with
  Extractor.extract_many. Any angle, zoom and shift, at one extraction per
  variant.
- structural: the probe template itself, turned by whole orientation steps
  (180 / orientations degrees, a circular shift of each scale's orientation
  bits) and moved by whole grid steps (points move by one place; points
  whose source falls off the grid repeat the nearest one). No extraction,
  but only in steps of 11.25 degrees and 13 px at the reference
  configuration.

A best-of-many score is higher for impostors too, so thresholds must come
from impostor scores computed with the same variant set: `orv evaluate` and
`orv calibrate` take the same options and score every pair this way.
"""
from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

import orv

from . import _core


def _floats(text: str) -> tuple:
    return tuple(float(v) for v in text.split(",") if v.strip())


def _steps(text: str) -> tuple:
    """A list of whole steps, or one number N for -N ... N (as the command's
    --turns N and --moves N)."""
    values = tuple(int(v) for v in text.split(",") if v.strip())
    if len(values) == 1 and values[0] >= 0:
        return tuple(range(-values[0], values[0] + 1))
    return values


@dataclass(frozen=True)
class VariantSet:
    """The variants a probe is scored over: every combination of the listed
    values, a value listed twice counting once, and the identity first and
    once. The command's Tolerance enumerates them (resamplings(),
    structures()), so that both languages score the same variants.

    rotations: degrees; zooms: factors; shifts: pixels, applied along x and
    along y (every pair). turns: orientation steps; moves: grid steps along
    x and y (every pair). Empty lists mean the neutral value alone."""

    rotations: tuple = ()
    zooms: tuple = ()
    shifts: tuple = ()
    turns: tuple = ()
    moves: tuple = ()
    masked: bool = field(default=False)

    @property
    def active(self) -> bool:
        return len(self.resamplings()) > 1 or len(self.structures()) > 1

    def resamplings(self) -> list:
        """(degrees, zoom, dx, dy) of every resampled variant, identity first
        and once, each list's distinct values in their order: the command's
        own enumeration, read from it."""
        return _core.tolerance_variants(self.rotations, self.zooms, self.shifts, (), ())[0]

    def structures(self) -> list:
        """(turn, move_x, move_y) of every structural variant, identity first
        and once, as resamplings()."""
        return _core.tolerance_variants((), (), (), self.turns, self.moves)[1]

    def count(self) -> int:
        return len(self.resamplings()) * len(self.structures())

    def describe(self) -> dict:
        return {"rotations": list(self.rotations), "zooms": list(self.zooms),
                "shifts": list(self.shifts), "turns": list(self.turns),
                "moves": list(self.moves), "variants": self.count()}


def add_arguments(parser) -> None:
    """The tolerance options of the command's entries (all off by default)."""
    group = parser.add_argument_group(
        "misalignment tolerance (default off: one comparison per pair)",
        "the probe is scored as its best over every combination of the listed values; a list "
        "starting with a minus sign needs '=' (--rotations=-8,0,8)")
    group.add_argument("--rotations", type=_floats, default=(), metavar="DEG,...",
                       help="resample the probe rotated by these angles, e.g. -8,-4,0,4,8")
    group.add_argument("--zooms", type=_floats, default=(), metavar="Z,...",
                       help="resample the probe zoomed by these factors, e.g. 0.94,1,1.06")
    group.add_argument("--shifts", type=_floats, default=(), metavar="PX,...",
                       help="resample the probe shifted by these pixels along x and y, e.g. -4,0,4")
    group.add_argument("--turns", type=_steps, default=(), metavar="N|STEPS,...",
                       help="turn the probe template by whole orientation steps: N for -N ... N "
                            "(as orv gallery search --turns N), or a list")
    group.add_argument("--moves", type=_steps, default=(), metavar="N|STEPS,...",
                       help="move the probe template's points by whole grid steps along x and y: "
                            "N for -N ... N, or a list")


def from_arguments(args) -> VariantSet:
    return VariantSet(tuple(args.rotations), tuple(args.zooms), tuple(args.shifts),
                      tuple(args.turns), tuple(args.moves))


def resample(image, degrees=0.0, zoom=1.0, dx=0.0, dy=0.0) -> np.ndarray:
    """The image seen rotated by `degrees` (counter-clockwise on screen),
    zoomed by `zoom` about its centre and then shifted by (dx, dy) pixels:
    output pixel p takes input c + R(-degrees) (p - c - d) / zoom,
    bilinear, mirrored at the borders, rounded to the nearest grey level
    (ties to even). The command's own resampling (orv verify and orv
    identify with --rotations, --zooms, --shifts), so that both score the
    same variants."""
    image = np.asarray(image)
    if image.ndim != 2:
        raise ValueError("resample takes a 2-D image")
    return _core.resample(np.ascontiguousarray(image, dtype=np.uint8), float(degrees),
                          float(zoom), float(dx), float(dy))


def structural_variants(templates, variants: VariantSet, extractor) -> np.ndarray:
    """(count, structures, bytes): every template's structural variants."""
    config = extractor.config
    rows, columns = extractor.grid_shape
    templates = np.asarray(templates, dtype=np.uint8)
    structures = variants.structures()
    out = np.empty((templates.shape[0], len(structures), templates.shape[1]), np.uint8)
    for i, t in enumerate(templates):
        for j, (turn, mx, my) in enumerate(structures):
            out[i, j] = _core.template_variant(t, turn, mx, my, columns, rows, config["scales"],
                                               config["orientations"])[0]
    return out


def probe_variants(images, variants: VariantSet, extractor, threads=None) -> np.ndarray:
    """(count, variants, bytes): the templates of every variant of every
    image, the first being the image's own template."""
    warps = variants.resamplings()
    stack = [resample(image, *w) for image in images for w in warps]
    templates = extractor.extract_many(stack, threads=threads)
    templates = templates.reshape(len(images) * len(warps), -1)
    if len(variants.structures()) > 1:
        templates = structural_variants(templates, variants, extractor)
    return templates.reshape(len(images), variants.count(), -1)


def best_scores(probes, gallery, *, weights=None, score_scale, score_offset=0, threads=None,
                block=64):
    """(probe count, gallery count) int64: each probe's best score over its
    variants (probes: (count, variants, bytes)) against every gallery
    template, by orv.score_matrix."""
    probes = np.asarray(probes, dtype=np.uint8)
    count, per, size = probes.shape
    out = np.empty((count, len(gallery)), np.int64)
    for start in range(0, count, block):
        stop = min(start + block, count)
        rows = probes[start:stop].reshape(-1, size)
        scores = orv.score_matrix(rows, gallery, weights=weights, score_scale=score_scale,
                                  score_offset=score_offset, threads=threads).astype(np.int64)
        out[start:stop] = scores.reshape(stop - start, per, -1).max(axis=1)
    return out


def search(gallery, probe, extractor, variants: VariantSet, k=10, threads=None, **options):
    """orv.Gallery.search_variants for one probe image: the image's variants
    (its own template first) extracted and searched at once. Returns
    (ids, scores, template_index, variant_index); a variant index counts in
    the order of VariantSet.resamplings() x VariantSet.structures()."""
    probes = probe_variants([probe], variants, extractor, threads)[0]
    return gallery.search_variants(probes, k=k, threads=threads, **options)
