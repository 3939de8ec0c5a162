#!/usr/bin/python3
"""Makes the development data set: many subjects, many captures each.

Usage: scripts/make_dev_dataset.py [--source DIR] [--per-image N] [--captures N]
                                 [--seed S] [--size PX] OUTPUT_DIR

A subject is one square region of a sample photograph (default source:
data/photographs of this repository, whose README holds the licence note); regions of one
photograph do not overlap. Capture 00 of a subject is the region itself,
untouched: the natural enrolment image. Every other capture views the region
through a random camera and sensor, each parameter drawn uniformly:

  geometry      shift dx, dy in [-8, 8] px, rotation in [-10, 10] degrees,
                zoom in [0.9, 1.1] (bicubic resampling about the region centre)
  contrast      gamma in [0.7, 1.4]
  illumination  gain in [0.7, 1.3], offset in [-30, 30] grey levels, plus a
                linear ramp of amplitude [-40, 40] levels in a random direction
  blur          with probability 1/2, Pillow's Gaussian blur, radius [0.5, 1.5]
  noise         with probability 1/2, Gaussian noise, sigma [2, 8] levels
  JPEG          with probability 1/2, recompressed at quality 30-90

in that order (optics, then sensor, then storage). Captures are written as
OUTPUT_DIR/SUBJECT/NN.png, ready for `orv evaluate OUTPUT_DIR`, and every
parameter is listed in OUTPUT_DIR/manifest.csv (path,subject,... : also a
valid `orv evaluate` CSV), so that results can be sliced by distortion.

Deterministic: each capture draws from its own generator seeded by
(seed, subject number, capture number), so the same seed, Pillow and numpy
give the same bytes, and changing --captures or --per-image leaves the
captures that remain unchanged.
"""
import argparse
import csv
import io
import math
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageFilter

DEFAULT_SOURCE = Path(__file__).resolve().parents[1] / "data" / "photographs"

# Region side, in source pixels, that any capture may see: a 128 px view at
# zoom 0.9 spans 142 px, rotated by 10 degrees 165 px, plus 2 x 8 px of shift.
REGION = 184

MAX_SHIFT = 8.0
MAX_ROTATION = 10.0
ZOOM = (0.9, 1.1)
GAMMA = (0.7, 1.4)
GAIN = (0.7, 1.3)
OFFSET = 30.0
RAMP = 40.0
BLUR = (0.5, 1.5)
NOISE = (2.0, 8.0)
JPEG_QUALITY = (30, 90)

FIELDS = ["path", "subject", "capture", "source", "left", "top", "dx", "dy", "rotation", "zoom",
          "gamma", "gain", "offset", "ramp", "ramp_angle", "blur", "noise", "jpeg_quality"]


def regions(width, height, count):
    """Up to `count` non-overlapping REGION squares of a width x height image."""
    columns, rows = width // REGION, height // REGION
    cells = [(c, r) for r in range(rows) for c in range(columns)]
    if not cells:
        return []
    # The cells nearest the centre first: photographs tend to have their
    # subject there, and dark borders (the fundus image) at the corners.
    mid_c, mid_r = (columns - 1) / 2.0, (rows - 1) / 2.0
    picks = sorted(cells, key=lambda cr: ((cr[0] - mid_c) ** 2 + (cr[1] - mid_r) ** 2, cr[1], cr[0]))
    picks = picks[:count]
    gap_x = (width - columns * REGION) // (columns + 1)
    gap_y = (height - rows * REGION) // (rows + 1)
    return [(gap_x + c * (REGION + gap_x), gap_y + r * (REGION + gap_y)) for c, r in picks]


def draw_parameters(rng):
    p = {
        "dx": rng.uniform(-MAX_SHIFT, MAX_SHIFT),
        "dy": rng.uniform(-MAX_SHIFT, MAX_SHIFT),
        "rotation": rng.uniform(-MAX_ROTATION, MAX_ROTATION),
        "zoom": rng.uniform(*ZOOM),
        "gamma": rng.uniform(*GAMMA),
        "gain": rng.uniform(*GAIN),
        "offset": rng.uniform(-OFFSET, OFFSET),
        "ramp": rng.uniform(-RAMP, RAMP),
        "ramp_angle": rng.uniform(0.0, 360.0),
    }
    p["blur"] = rng.uniform(*BLUR) if rng.random() < 0.5 else 0.0
    p["noise"] = rng.uniform(*NOISE) if rng.random() < 0.5 else 0.0
    p["jpeg_quality"] = int(rng.integers(JPEG_QUALITY[0], JPEG_QUALITY[1] + 1)) if rng.random() < 0.5 else 0
    return p


IDENTITY = {"dx": 0.0, "dy": 0.0, "rotation": 0.0, "zoom": 1.0, "gamma": 1.0, "gain": 1.0,
            "offset": 0.0, "ramp": 0.0, "ramp_angle": 0.0, "blur": 0.0, "noise": 0.0,
            "jpeg_quality": 0}


def render(photo, left, top, size, p, rng):
    """One size x size capture of the region at (left, top) with parameters p."""
    cx, cy = left + REGION / 2.0, top + REGION / 2.0
    theta = math.radians(p["rotation"])
    cos, sin = math.cos(theta) / p["zoom"], math.sin(theta) / p["zoom"]
    half = size / 2.0
    # Output pixel (x, y) samples the photograph at centre + shift + R (x - half) / zoom.
    a, b, d, e = cos, -sin, sin, cos
    c = cx + p["dx"] - a * half - b * half
    f = cy + p["dy"] - d * half - e * half
    view = photo.transform((size, size), Image.Transform.AFFINE, (a, b, c, d, e, f),
                           resample=Image.Resampling.BICUBIC)

    pixels = np.asarray(view, dtype=np.float64)
    pixels = 255.0 * (pixels / 255.0) ** p["gamma"]
    ys, xs = np.mgrid[0:size, 0:size]
    angle = math.radians(p["ramp_angle"])
    ramp = ((xs - half) * math.cos(angle) + (ys - half) * math.sin(angle)) / size
    pixels = pixels * p["gain"] + p["offset"] + p["ramp"] * ramp
    image = Image.fromarray(np.clip(np.rint(pixels), 0, 255).astype(np.uint8))
    if p["blur"] > 0:
        image = image.filter(ImageFilter.GaussianBlur(p["blur"]))
    if p["noise"] > 0:
        noisy = np.asarray(image, dtype=np.float64) + rng.normal(0.0, p["noise"], (size, size))
        image = Image.fromarray(np.clip(np.rint(noisy), 0, 255).astype(np.uint8))
    if p["jpeg_quality"]:
        buffer = io.BytesIO()
        image.save(buffer, format="JPEG", quality=p["jpeg_quality"])
        image = Image.open(io.BytesIO(buffer.getvalue())).convert("L")
    return image


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("output", type=Path)
    parser.add_argument("--source", type=Path, default=DEFAULT_SOURCE,
                        help="folder of grayscale photographs (default %(default)s)")
    parser.add_argument("--per-image", type=int, default=4,
                        help="subjects taken from each photograph (default %(default)s)")
    parser.add_argument("--captures", type=int, default=12,
                        help="captures per subject, the untouched one included (default %(default)s)")
    parser.add_argument("--seed", type=int, default=2026, help="(default %(default)s)")
    parser.add_argument("--size", type=int, default=128, help="capture side in px (default %(default)s)")
    args = parser.parse_args(argv)
    if args.per_image < 1 or args.captures < 1 or not 16 <= args.size <= REGION:
        parser.error(f"--per-image and --captures must be positive and --size in [16, {REGION}]")

    sources = sorted(args.source.glob("*.png"))
    if not sources:
        parser.error(f"no PNG photographs in {args.source}")
    args.output.mkdir(parents=True, exist_ok=True)
    rows = []
    subject_number = 0
    for source in sources:
        photo = Image.open(source).convert("L")
        for left, top in regions(photo.width, photo.height, args.per_image):
            subject = f"{source.stem}-{left}-{top}"
            (args.output / subject).mkdir(exist_ok=True)
            for capture in range(args.captures):
                rng = np.random.default_rng([args.seed, subject_number, capture])
                p = IDENTITY if capture == 0 else draw_parameters(rng)
                name = f"{subject}/{capture:02d}.png"
                render(photo, left, top, args.size, p, rng).save(args.output / name)
                rows.append({"path": name, "subject": subject, "capture": capture,
                             "source": source.name, "left": left, "top": top,
                             **{k: (round(v, 4) if isinstance(v, float) else v) for k, v in p.items()}})
            subject_number += 1
    with open(args.output / "manifest.csv", "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=FIELDS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    print(f"{subject_number} subjects x {args.captures} captures in {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
