#!/usr/bin/env python3
"""Enrols a folder of images and prints genuine and impostor score statistics.

    genuine_impostor.py FOLDER [--fit FIT] [--threads N]

Images of one subject share a name prefix up to the first "_" (alice_1.png,
alice_2.jpg, bob_1.png, ...), or sit together in one sub-folder of FOLDER
(alice/1.png, alice/session2/1.png, bob/1.png, ...). Every pair of images
is scored once: pairs of one subject are genuine, the others impostor.
Files not named as images, and images that cannot be read, are reported and
left out.
"""

import argparse
import pathlib
import sys

import numpy as np

import orv


def subject_of(path, folder):
    relative = path.relative_to(folder)
    if len(relative.parts) > 1:
        return relative.parts[0]
    return path.stem.split("_", 1)[0]


def statistics(name, scores):
    if len(scores) == 0:
        print(f"{name:9s} pairs 0")
        return
    print(f"{name:9s} pairs {len(scores):7d}  mean {scores.mean():8.2f}  sd {scores.std():6.2f}"
          f"  min {scores.min():5d}  median {int(np.median(scores)):5d}  max {scores.max():5d}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--fit", help="how images of another size are fitted (orv.load_image's"
                        " default unless given)")
    parser.add_argument("--threads", type=int, default=None)
    args = parser.parse_args(argv)

    extractor = orv.Extractor()  # the reference configuration: 128 x 128 images
    height, width = extractor.shape
    # The orv command's folder walk: hidden names passed over, files not
    # named as images skipped.
    walk = orv.walk_inputs(args.folder)
    for path in walk.skipped:
        print(f"skipped {path}: not named as an image", file=sys.stderr)
    paths = [pathlib.Path(f.path) for f in walk.files]
    fit = {} if args.fit is None else {"fit": args.fit}
    images, subjects = [], []
    for path in paths:
        try:
            images.append(orv.load_image(path, width=width, height=height, **fit))
        except (OSError, ValueError) as error:
            print(f"skipped {error}", file=sys.stderr)
            continue
        subjects.append(subject_of(path, args.folder))
    if len(images) < 2:
        print("need at least two images", file=sys.stderr)
        return 1

    templates = extractor.extract_many(images, threads=args.threads)  # (N, 1296) uint8
    scores = orv.score_matrix(templates, threads=args.threads)  # (N, N) int32
    subjects = np.array(subjects)
    first, second = np.triu_indices(len(templates), k=1)  # every pair once
    pair_scores = scores[first, second]
    genuine = subjects[first] == subjects[second]

    print(f"{len(templates)} images of {len(set(subjects))} subjects")
    statistics("genuine", pair_scores[genuine])
    statistics("impostor", pair_scores[~genuine])
    # The default scale: a score is the number of agreeing bits.
    print(f"scores: agreeing bits, 0 ... {8 * extractor.template_bytes}")
    # Error rates of a decision "accept when score >= threshold".
    for threshold in (5700, 6200, 6700, 7200, 7700):
        false_accepts = np.mean(pair_scores[~genuine] >= threshold) if (~genuine).any() else 0.0
        false_rejects = np.mean(pair_scores[genuine] < threshold) if genuine.any() else 0.0
        print(f"threshold {threshold}: false accepts {100 * false_accepts:5.1f}%,"
              f" false rejects {100 * false_rejects:5.1f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
