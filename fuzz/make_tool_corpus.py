#!/usr/bin/env python3
"""Writes the seeds of fuzz_tool.cc into fuzz/corpus/tool: the hostile images
of tests/tools/make_hostile.py, the tool's small test images, a template
file and weights files, each behind the byte that picks its parser.

Usage: fuzz/make_tool_corpus.py   (from the repository's root)
Needs a built orv at build/tools/orv/orv for the template file.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

IMAGE, TEMPLATE, WEIGHTS = b"\x00", b"\x01", b"\x02"


def main():
    root = Path(__file__).resolve().parent.parent
    out = root / "fuzz" / "corpus" / "tool"
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        subprocess.run([sys.executable, str(root / "tests/tools/make_hostile.py"), str(scratch)],
                       check=True)
        for image in sorted(scratch.iterdir()):
            (out / ("image-" + image.name)).write_bytes(IMAGE + image.read_bytes())
        fixtures = root / "tests" / "tools" / "fixtures"
        for name in ["coins_small.png", "camera_exif6.jpg"]:
            (out / ("image-" + name)).write_bytes(IMAGE + (fixtures / name).read_bytes())
        (out / "image-tiny.pgm").write_bytes(IMAGE + b"P6\n# c\n2 1\n65535\n" + bytes(range(12)))
        subprocess.run([str(root / "build/tools/orv/orv"), "extract", "-q", "--min-texture", "0",
                        str(root / "examples/images/camera.pgm"), "-o", str(scratch / "t")],
                       check=True)
        template = next((scratch / "t").rglob("*.orv")).read_bytes()
        (out / "template-camera.orv").write_bytes(TEMPLATE + template)
        (out / "template-cut.orv").write_bytes(TEMPLATE + template[:60])
    (out / "weights-plain.txt").write_bytes(WEIGHTS + b"# two\n1 -2\t+3\r\n2147483647\n")
    (out / "weights-utf16.txt").write_bytes(WEIGHTS + "4\n5\n".encode("utf-16"))


if __name__ == "__main__":
    main()
