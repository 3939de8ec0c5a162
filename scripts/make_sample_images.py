#!/usr/bin/env python3
"""Crops the bundled 128 x 128 sample images from the shared photographs.

Usage: scripts/make_sample_images.py SOURCE_DIR OUTPUT_DIR

Reads 8-bit grayscale, non-interlaced PNG files (the only kind the shared
photographs come in) and writes binary PGM crops, plus second captures of
some subjects: the crop shifted by a few pixels, relit (contrast, brightness
and a left-to-right light gradient) and with slight noise, as another shot
of the same scene would be. Standard library only and deterministic, so that
the samples can be regenerated anywhere, byte for byte.
"""
import struct
import sys
import zlib
from pathlib import Path

# name -> (source file, left, top) of the 128 x 128 crop
CROPS = {
    "astronaut": ("astronaut.png", 170, 40),
    "camera": ("camera.png", 200, 60),
    "chelsea": ("chelsea.png", 150, 60),
    "coins": ("coins.png", 40, 30),
    "brick": ("brick.png", 192, 192),
    "gravel": ("gravel.png", 192, 192),
}
SIZE = 128

# name -> (subject in CROPS, shift right, shift down, gain, offset, light
# gradient across the image, noise amplitude, noise seed)
SECOND_CAPTURES = {
    "astronaut_2": ("astronaut", 3, 2, 0.85, 20, 24, 3, 1),
}


def read_gray_png(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 0 or interlace != 0:
                raise ValueError(f"{path}: only 8-bit gray non-interlaced PNG is read")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(width)
    for y in range(height):
        start = y * (width + 1)
        ftype, line = raw[start], bytearray(raw[start + 1:start + 1 + width])
        for x in range(width):
            a = line[x - 1] if x else 0
            b, c = prev[x], (prev[x - 1] if x else 0)
            if ftype == 1:
                line[x] = (line[x] + a) & 255
            elif ftype == 2:
                line[x] = (line[x] + b) & 255
            elif ftype == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def noise(seed):
    """Pseudo-random 31-bit integers from a fixed linear congruential rule."""
    state = seed
    while True:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield state


def second_capture(rows, left, top, gain, offset, gradient, amplitude, seed):
    """The SIZE x SIZE window at (left, top), relit, plus triangular noise in
    [-2 * amplitude, 2 * amplitude]."""
    draws = noise(seed)
    pixels = bytearray()
    for y in range(SIZE):
        row = rows[top + y]
        for x in range(SIZE):
            value = row[left + x] * gain + offset + gradient * (x - SIZE / 2) / SIZE
            for _ in range(2):
                value += (next(draws) >> 16) % (2 * amplitude + 1) - amplitude
            pixels.append(max(0, min(255, round(value))))
    return bytes(pixels)


def write_pgm(path, pixels):
    path.write_bytes(b"P5\n%d %d\n255\n" % (SIZE, SIZE) + pixels)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, output = Path(sys.argv[1]), Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)
    for name, (file, left, top) in CROPS.items():
        width, height, rows = read_gray_png(source / file)
        assert left + SIZE <= width and top + SIZE <= height, name
        pixels = b"".join(row[left:left + SIZE] for row in rows[top:top + SIZE])
        write_pgm(output / f"{name}.pgm", pixels)
    for name, (subject, dx, dy, gain, offset, gradient, amplitude, seed) in SECOND_CAPTURES.items():
        file, left, top = CROPS[subject]
        width, height, rows = read_gray_png(source / file)
        left, top = left + dx, top + dy
        assert 0 <= left and left + SIZE <= width and 0 <= top and top + SIZE <= height, name
        pixels = second_capture(rows, left, top, gain, offset, gradient, amplitude, seed)
        write_pgm(output / f"{name}.pgm", pixels)


if __name__ == "__main__":
    main()
