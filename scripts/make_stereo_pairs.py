#!/usr/bin/python3
"""Cuts real capture pairs from a rectified stereo pair: data/stereo.

Usage: scripts/make_stereo_pairs.py SKIMAGE_DATA_DIR OUTPUT_DIR

SKIMAGE_DATA_DIR holds motorcycle_left.png, motorcycle_right.png and
motorcycle_disp.npz of scikit-image's sample data (Debian's python3-skimage:
`python3 -c 'import os, skimage.data; print(os.path.dirname(skimage.data.__file__))'`).
The package is needed only to remake the crops, never to build or test.

A subject is one 128 x 128 region of the left image, on a grid of regions
that do not overlap. Its captures: that region (left.png); the region of the
right image that the stereo baseline moved it to (right.png), found from the
median ground-truth disparity of the region, as a capture registered by the
scene's main depth; and the right image's region at the left one's place
(right-unaligned.png), as an unregistered capture, the scene moved by the
disparity (7 to 40 px here). What differs is real: a second camera 193 mm
aside, so parallax between near and far parts, other reflections and sensor
noise, no synthetic distortion. Regions without ground truth or with too
little detail are left out.

Writes OUTPUT_DIR/rRcC/{left,right,right-unaligned}.png (8-bit grayscale,
Rec. 601 luma), the `orv evaluate` CSV files OUTPUT_DIR/aligned.csv (left
and right) and OUTPUT_DIR/unaligned.csv (left and right-unaligned), and
OUTPUT_DIR/manifest.csv (path,subject,capture,left,top,disparity).
"""
import argparse
import csv
import sys
from pathlib import Path

import numpy as np
from PIL import Image

SIZE = 128
# Regions tried on this grid; each must keep its right-image twin inside.
STEP = 144


def luma(path: Path) -> np.ndarray:
    """Rec. 601 luma, rounded half up, as the command turns colour into gray."""
    rgb = np.asarray(Image.open(path).convert("RGB"), dtype=np.int64)
    return ((299 * rgb[..., 0] + 587 * rgb[..., 1] + 114 * rgb[..., 2] + 500) // 1000).astype(
        np.uint8)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("output", type=Path)
    args = parser.parse_args(argv)
    left = luma(args.source / "motorcycle_left.png")
    right = luma(args.source / "motorcycle_right.png")
    disparity = np.load(args.source / "motorcycle_disp.npz")["arr_0"]
    height, width = left.shape
    rows = []
    for top in range(8, height - SIZE + 1, STEP):
        for left_x in range(8, width - SIZE + 1, STEP):
            region = disparity[top:top + SIZE, left_x:left_x + SIZE]
            known = region[np.isfinite(region)]
            if known.size < region.size // 2:
                continue
            # left[y, x + d] is right[y, x]: the twin starts d to the left.
            d = int(round(float(np.median(known))))
            right_x = left_x - d
            if right_x < 0:
                continue
            views = {"left": (left, left_x), "right": (right, right_x),
                     "right-unaligned": (right, left_x)}
            crops = {name: image[top:top + SIZE, x:x + SIZE] for name, (image, x) in views.items()}
            if min(float(v.std()) for v in crops.values()) < 12:  # flat: nothing to recognise
                continue
            subject = f"r{top // STEP}c{left_x // STEP}"
            (args.output / subject).mkdir(parents=True, exist_ok=True)
            for name, crop in crops.items():
                Image.fromarray(crop).save(args.output / subject / f"{name}.png", optimize=True)
                rows.append({"path": f"{subject}/{name}.png", "subject": subject,
                             "capture": name, "left": views[name][1], "top": top,
                             "disparity": d})
    for name, captures in (("manifest", None), ("aligned", ("left", "right")),
                           ("unaligned", ("left", "right-unaligned"))):
        with open(args.output / f"{name}.csv", "w", newline="") as out:
            writer = csv.DictWriter(out, fieldnames=list(rows[0]) if captures is None
                                    else ["path", "subject"], extrasaction="ignore")
            writer.writeheader()
            writer.writerows(r for r in rows if captures is None or r["capture"] in captures)
    print(f"{len(rows) // 3} subjects of 3 captures in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
