#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets.

Usage: fuzz/make_corpus.py [REPOSITORY_ROOT]

Seeds come from the bundled sample images, their golden templates and
worked examples of the three entry points; each file follows its target's input format (see the
comment at the top of fuzz/fuzz_<target>.cc). Only the seeds' own files are
written: inputs that once made a target fail ("found-*") and inputs kept from
longer fuzzing runs (named by their SHA-1) stay as they are.
"""
import struct
import sys
from pathlib import Path

NAN = float("nan")
INF = float("inf")
REFERENCE = (0, 0.5, 8, 16, 128, 128, 8, 8, 13, 13)


def read_pgm(path):
    data = path.read_bytes()
    fields = data.split(maxsplit=4)
    if fields[0] != b"P5" or fields[1:4] != [b"128", b"128", b"255"]:
        raise ValueError(f"{path}: not a 128 x 128 8-bit PGM")
    pixels = fields[4]
    if len(pixels) != 128 * 128:
        raise ValueError(f"{path}: truncated")
    return pixels


def init_seed(args, fail_at=0, pixels=b""):
    first, step, *rest = args
    return (struct.pack("<if", first, step) + struct.pack("<8i", *rest)
            + struct.pack("<H", fail_at) + pixels)


def extract_seed(geometry, pixels, fail_at=0):
    return struct.pack("<BH", geometry, fail_at) + pixels


def match_seed(byte_count, flags, scale, offset, rest, reserved=0):
    return struct.pack("<hBiii", byte_count, flags, scale, offset,
                       reserved) + rest


def words(*values):
    return struct.pack(f"<{len(values)}i", *values)


CARVED, COMPLEMENT, EQUAL = 0x10, 0x20, 0x40


def init_corpus():
    noise = bytes((i * 37 + (i >> 3) * 11) & 0xFF for i in range(4096))
    return {
        "reference": init_seed(REFERENCE),
        "reference-fail-first": init_seed(REFERENCE, 1),
        "reference-fail-second": init_seed(REFERENCE, 2),
        "reference-fail-middle": init_seed(REFERENCE, 700),
        "reference-fail-beyond": init_seed(REFERENCE, 60000),
        "width97-step10": init_seed((0, 0.5, 8, 16, 97, 97, 8, 8, 10, 10)),
        "width128-step14": init_seed((0, 0.5, 8, 16, 128, 128, 8, 8, 14, 14)),
        "nine-bits": init_seed((0, 0.5, 1, 3, 3, 1, 0, 0, 1, 1), 0, noise),
        "one-pixel": init_seed((0, 0.5, 8, 16, 1, 1, 0, 0, 1, 1), 0, b"\x80"),
        "three-by-three": init_seed((0, 0.5, 8, 16, 3, 3, 0, 0, 1, 1), 3,
                                    noise),
        "small-noise": init_seed((0, 0.5, 8, 16, 48, 40, 4, 4, 6, 5), 0,
                                 noise),
        "one-orientation": init_seed((0, 0.5, 1, 1, 34, 18, 1, 1, 1, 1), 0,
                                     noise),
        "negative-first-scale": init_seed((-10, 0.5, 8, 16, 128, 128, 8, 8,
                                           13, 13)),
        "too-high-frequency": init_seed((-40, 0.5, 8, 16, 128, 128, 8, 8, 13,
                                         13)),
        "scale-index-overflow": init_seed((2**31 - 1, 0.0, 2, 4, 16, 16, 0,
                                           0, 8, 8)),
        "bank-too-large": init_seed((0, 1.0, 8, 16, 128, 128, 8, 8, 13, 13)),
        "width-zero": init_seed((0, 0.5, 8, 16, 0, 128, 0, 0, 13, 13)),
        "pixels-overflow": init_seed((0, 0.5, 8, 16, 65536, 32768, 0, 0,
                                      8192, 4096)),
        "scales-zero": init_seed((0, 0.5, 0, 16, 128, 128, 8, 8, 13, 13)),
        "orientations-negative": init_seed((0, 0.5, 8, -16, 128, 128, 8, 8,
                                            13, 13)),
        "step-nan": init_seed((0, NAN, 8, 16, 128, 128, 8, 8, 13, 13)),
        "step-infinite": init_seed((0, INF, 8, 16, 128, 128, 8, 8, 13, 13)),
        "step-negative": init_seed((0, -0.5, 8, 16, 128, 128, 8, 8, 13, 13)),
        "grid-step-zero": init_seed((0, 0.5, 8, 16, 128, 128, 8, 8, 0, 13)),
        "margin-half-width": init_seed((0, 0.5, 8, 16, 16, 16, 8, 0, 1, 1)),
        "margin-negative": init_seed((0, 0.5, 8, 16, 128, 128, -1, 8, 13,
                                      13)),
        "columns-101": init_seed((0, 0.5, 1, 1, 101, 1, 0, 0, 1, 1)),
        "points-82": init_seed((0, 0.5, 8, 16, 82, 1, 0, 0, 1, 1)),
        "wide-row": init_seed((0, 0.5, 8, 16, 65536, 1, 0, 0, 8191, 1), 0,
                              noise),
        "tall-column": init_seed((0, 0.5, 8, 16, 1, 65000, 0, 100, 1, 8000),
                                 0, noise),
    }


def extract_corpus(images):
    corpus = {}
    for name, pixels in images.items():
        corpus[f"reference-{name}"] = extract_seed(0, pixels)
    camera = images["camera"]
    corpus["reference-camera-fail-first"] = extract_seed(0, camera, 1)
    corpus["reference-camera-fail-second"] = extract_seed(0, camera, 2)
    corpus["reference-camera-fail-third"] = extract_seed(0, camera, 3)
    corpus["reference-camera-fail-fourth"] = extract_seed(0, camera, 4)
    for level in (0, 128, 255):
        corpus[f"reference-flat-{level}"] = extract_seed(0, bytes([level]))
    corpus["reference-two-levels"] = extract_seed(0, b"\x00" * 64 + b"\xff" * 64)
    corpus["reference-one-bright-pixel"] = extract_seed(
        0, b"\xff" + b"\x00" * (128 * 128 - 1))
    # The other geometries of the target's table, on the camera crop.
    for geometry in range(1, 17):
        corpus[f"geometry{geometry:02d}-camera"] = extract_seed(
            geometry, camera)
        corpus[f"geometry{geometry:02d}-flat"] = extract_seed(
            geometry, b"\x40")
        corpus[f"geometry{geometry:02d}-fail-first"] = extract_seed(
            geometry, camera[:512], 1)
    return corpus


def template_seeds(templates):
    """Pairs of real templates of the sample images."""
    corpus = {}
    names = sorted(templates)
    for first, second in zip(names, names[1:] + names[:1]):
        corpus[f"templates-{first}-{second}"] = match_seed(
            1296, 0, 4050, 0, templates[first] + templates[second])
    a, b = templates["camera"], templates["chelsea"]
    # Every second sampling point masked out, the others weighted 3.
    weights = words(*[0 if (k // 4) % 2 else 3 for k in range(324)])
    corpus["templates-camera-chelsea-masked"] = match_seed(
        1296, CARVED | 0x01 | 0x08, 4050, 0, weights + a + b)
    corpus["templates-camera-self-unaligned"] = match_seed(
        1296, EQUAL | 0x03, 4050, 0, a)
    return corpus


def match_corpus():
    pattern = bytes((i * 73 + 41) & 0xFF for i in range(2 * 8196))
    word = b"\x12\x34\x56\x78"
    second_a = b"\x00" * 4 + b"\xf0\x0f\xaa\x55"
    second_b = b"\x00" * 4 + b"\x0f\x0f\xaa\x55"  # 8 bits differ
    return {
        "self-4-bytes": match_seed(4, CARVED | EQUAL, 1, 0, words(1) + word),
        "complement-offset-10": match_seed(4, CARVED | COMPLEMENT, 1, 10,
                                           words(1) + word),
        "complement-offset-minus-7": match_seed(4, CARVED | COMPLEMENT, 1, -7,
                                                words(1) + word),
        "weights-3-1-scale-1": match_seed(8, CARVED, 1, 0,
                                          words(3, 1) + second_a + second_b),
        "weights-3-1-scale-2": match_seed(8, CARVED, 2, 0,
                                          words(3, 1) + second_a + second_b),
        "self-1296-scale-1000": match_seed(1296, EQUAL, 1000, 0, pattern),
        "self-1296-scale-4050": match_seed(1296, EQUAL, 4050, 0, pattern),
        "complement-1296-scale-4050": match_seed(1296, COMPLEMENT, 4050, 0,
                                                 pattern),
        "random-1296-offsets-1-3": match_seed(1296, 0x01 | 0x0C, 4050, 0,
                                              pattern),
        "unaligned-beyond-copy-size": match_seed(8196, 0x02 | 0x04, 4050, 0,
                                                 pattern),
        "trailing-bytes": match_seed(7, CARVED, 1, 3, words(2) + pattern[:14]),
        "zero-bytes": match_seed(0, 0, 1, 0, b""),
        "three-bytes": match_seed(3, 0, 1, 0, b"\x01\x02\x03"),
        "negative-bytes": match_seed(-4, 0, 1, 0, pattern[:8]),
        "scale-zero": match_seed(16, 0, 0, 0, pattern[:32]),
        "zero-weights": match_seed(8, CARVED, 1, 0, words(0, 0) + pattern[:16]),
        "weights-cancel": match_seed(8, CARVED, 1, 0,
                                     words(5, -5) + pattern[:16]),
        # S wraps to INT32_MIN and the divisor is -1.
        "min-over-minus-one": match_seed(
            8, CARVED, -8, 8,
            words(2**26, 1 - 2**26) + word + word + word
            + bytes(b ^ 0xFF for b in word)),
        "wrapping-weights": match_seed(16, CARVED, 3, -(2**31),
                                       words(2**31 - 1, 2**31 - 1, -(2**31),
                                             12345) + pattern[:32]),
        "negative-scale": match_seed(64, 0, -200, 77, pattern[:128]),
        "reserved-set": match_seed(32, 0, 100, 0, pattern[:64],
                                   reserved=-123456),
    }


def write(folder, corpus):
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in corpus.items():
        (folder / name).write_bytes(data)


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else
                Path(__file__).resolve().parent.parent)
    images = {path.stem: read_pgm(path)
              for path in sorted((root / "examples" / "images").glob("*.pgm"))}
    corpus_root = root / "fuzz" / "corpus"
    write(corpus_root / "init", init_corpus())
    write(corpus_root / "extract", extract_corpus(images))
    templates = {path.stem: path.read_bytes() for path in sorted(
        (root / "tests" / "fixtures" / "golden").glob("*.template"))}
    write(corpus_root / "match",
          {**match_corpus(), **template_seeds(templates)})


if __name__ == "__main__":
    main()
