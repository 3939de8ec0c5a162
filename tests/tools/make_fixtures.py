#!/usr/bin/env python3
"""Writes the tool's test images, derived from the bundled sample images.

Usage: tests/tools/make_fixtures.py examples/images tests/tools/fixtures

- camera_noisy.png: camera.pgm brighter, with deterministic noise, as an RGB
  colour PNG (the probe's perturbed copy);
- camera_rgb.png: camera.pgm as an RGB PNG with three equal channels;
- camera_framed.pgm: camera.pgm inside a 160 x 140 frame, so that its centred
  128 x 128 crop is camera.pgm exactly;
- camera_large.png: camera.pgm enlarged to 256 x 256 by repeating pixels;
- coins_small.png: a 64 x 48 crop of coins.pgm.
Standard library only.
"""
import struct
import sys
import zlib
from pathlib import Path


def read_pgm(path):
    data = Path(path).read_bytes()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P5" and fields[3] == b"255", path
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4][: width * height]
    return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(
        ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_png(path, width, height, rows, colour):
    header = struct.pack(">IIBBBBB", width, height, 8, 2 if colour else 0, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
                           png_chunk(b"IDAT", zlib.compress(raw, 9)) +
                           png_chunk(b"IEND", b""))


def clamp(value):
    return max(0, min(255, value))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, output = Path(sys.argv[1]), Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)

    width, height, rows = read_pgm(source / "camera.pgm")
    seed, noisy = 12345, []
    for row in rows:
        line = bytearray()
        for value in row:
            seed = (seed * 1103515245 + 12345) % 2**31
            level = clamp(value + 10 + (seed >> 16) % 17 - 8)
            line += bytes((clamp(level + 6), level, clamp(level - 12)))
        noisy.append(line)
    write_png(output / "camera_noisy.png", width, height, noisy, True)

    grey_rgb = [bytes(v for v in row for _ in range(3)) for row in rows]
    write_png(output / "camera_rgb.png", width, height, grey_rgb, True)

    left, top = 16, 6
    framed = [bytes([40] * (width + 2 * left)) for _ in range(top)]
    framed += [bytes([40] * left) + row + bytes([40] * left) for row in rows]
    framed += [bytes([40] * (width + 2 * left)) for _ in range(top)]
    (output / "camera_framed.pgm").write_bytes(
        b"P5\n%d %d\n255\n" % (width + 2 * left, height + 2 * top) + b"".join(framed))

    large = [bytes(v for v in row for _ in (0, 1)) for row in rows for _ in (0, 1)]
    write_png(output / "camera_large.png", 2 * width, 2 * height, large, False)

    width, height, rows = read_pgm(source / "coins.pgm")
    write_png(output / "coins_small.png", 64, 48, [row[32:96] for row in rows[40:88]], False)


if __name__ == "__main__":
    main()
