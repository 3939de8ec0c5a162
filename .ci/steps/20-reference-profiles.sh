#!/usr/bin/env bash
# The committed reference-profile table must be exactly what its generator
# writes.
set -euo pipefail
committed=src/encode/reference_profiles_data.cc
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
python3 scripts/generate_reference_profiles.py --output "$fresh"
if ! cmp -s "$fresh" "$committed"; then
  echo "$committed differs from the generator's output; regenerate with:" >&2
  echo "  python3 scripts/generate_reference_profiles.py" >&2
  diff -u "$committed" "$fresh" | head -n 40 >&2 || true
  exit 1
fi
