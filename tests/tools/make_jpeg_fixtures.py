#!/usr/bin/env python3
"""Writes the tool's JPEG test images from the bundled camera.pgm, with
Pillow (python3-pil); the committed files are its output.

Usage: tests/tools/make_jpeg_fixtures.py examples/images tests/tools/fixtures

- camera_upright.jpg: camera.pgm as a quality-95 gray JPEG;
- camera_exif6.jpg: the same picture stored turned a quarter to the left,
  tagged with EXIF orientation 6 ("turn 90 degrees clockwise to show"), so
  that it shows upright.
"""
import sys
from pathlib import Path

from PIL import Image


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, output = Path(sys.argv[1]), Path(sys.argv[2])
    upright = Image.open(source / "camera.pgm").convert("L")
    upright.save(output / "camera_upright.jpg", quality=95)
    exif = Image.Exif()
    exif[0x0112] = 6
    upright.transpose(Image.Transpose.ROTATE_90).save(output / "camera_exif6.jpg", quality=95,
                                                      exif=exif)


if __name__ == "__main__":
    main()
