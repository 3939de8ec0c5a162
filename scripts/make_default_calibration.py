#!/usr/bin/python3
"""Makes tools/orv/default_calibration.json, the command's built-in calibration.

Usage: scripts/make_default_calibration.py BUILD_DIR [OUTPUT]

The impostor set: every impostor pair of the development data set as
scripts/make_dev_dataset.py makes it with its default parameters (32 subjects
x 12 captures from the sample photographs, 71424 impostor pairs), enrolled
at the reference configuration and scored with unit weights at the fine
scale (324 x 1296 = 419904: a score is the number of agreeing bits of
10368). BUILD_DIR is a build tree with the Python package (BUILD_DIR/python);
OUTPUT, by default the committed file, is where the result goes.
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUTPUT = ROOT / "tools" / "orv" / "default_calibration.json"


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    package = Path(argv[1]).resolve() / "python"
    env = dict(os.environ, PYTHONPATH=str(package), PYTHONDONTWRITEBYTECODE="1")
    with tempfile.TemporaryDirectory() as work:
        data = Path(work) / "dev"
        subprocess.run([sys.executable, str(ROOT / "scripts" / "make_dev_dataset.py"), str(data)],
                       check=True)
        out = Path(work) / "calibration.json"
        subprocess.run([sys.executable, "-m", "orv.calibration", str(data), "-o", str(out)],
                       check=True, env=env)
        calibration = json.loads(out.read_text())
    calibration["source"]["data"] = ("development data set: scripts/make_dev_dataset.py with its "
                                     "default parameters")
    output = Path(argv[2]) if len(argv) == 3 else OUTPUT
    output.write_text(json.dumps(calibration, indent=1) + "\n")
    print(f"wrote {output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
