#!/usr/bin/env bash
# The built-in calibration must be exactly what its script makes from the
# development data set (about 3 s; needs the README step's build/).
set -euo pipefail
committed=tools/orv/default_calibration.json
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
/usr/bin/python3 scripts/make_default_calibration.py build "$fresh" >/dev/null 2>&1
if ! cmp -s "$fresh" "$committed"; then
  echo "$committed differs from its script's output; regenerate with:" >&2
  echo "  scripts/make_default_calibration.py build" >&2
  diff -u "$committed" "$fresh" | head -n 40 >&2 || true
  exit 1
fi
