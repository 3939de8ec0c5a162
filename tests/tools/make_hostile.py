#!/usr/bin/env python3
"""Writes tiny hostile image files into a folder, for the tool's tests and
as seeds of its fuzz target.

Usage: make_hostile.py FOLDER

- bomb.png: a 32000 x 32000 PNG header with a few bytes of pixel data;
- tall.png: a complete 1 x 400000 gray PNG (under 1 KB compressed), far taller
  than any 16-bit dimension;
- big.pgm: a PGM header declaring 100000 x 100000 pixels;
- no_pixels.png: a 128 x 128 PNG with no image data chunk;
- half.png: a 128 x 128 PNG whose pixel data stops half way;
- empty.pgm: a PGM of 0 x 0 pixels;
- header.tga: an 18-byte TGA header claiming 16000 x 16000 pixels;
- short.bmp: a BMP header claiming 1000 x 1000 pixels, without them;
- odd.pic: 121 bytes with a PIC-like signature.
Standard library only; the output is the same on every run.
"""
import struct
import sys
import zlib
from pathlib import Path


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(
        ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(width, height, idat=None):
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    body = b"" if idat is None else chunk(b"IDAT", idat)
    return b"\x89PNG\r\n\x1a\n" + header + body + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "bomb.png").write_bytes(png(32000, 32000, zlib.compress(bytes(64001 * 4), 9)))
    (out / "tall.png").write_bytes(png(1, 400000, zlib.compress(b"\x00\x80" * 400000, 9)))
    (out / "big.pgm").write_bytes(b"P5\n100000 100000\n255\n" + bytes(64))
    (out / "no_pixels.png").write_bytes(png(128, 128))
    (out / "half.png").write_bytes(png(128, 128, zlib.compress(bytes(129 * 64), 9)))
    (out / "empty.pgm").write_bytes(b"P5\n0 0\n255\n")
    (out / "header.tga").write_bytes(struct.pack("<BBBHHBHHHHBB", 0, 0, 3, 0, 0, 0, 0, 0,
                                                 16000, 16000, 8, 0))
    (out / "short.bmp").write_bytes(b"BM" + struct.pack("<IHHIIiiHHIIiiII", 3000054, 0, 0, 54,
                                                        40, 1000, 1000, 1, 24, 0, 0, 0, 0,
                                                        0, 0) + bytes(13))
    (out / "odd.pic").write_bytes(b"\x53\x80\xf6\x34" + bytes(84) + b"PICT" +
                                  bytes(range(29)))


if __name__ == "__main__":
    main()
