#!/usr/bin/env bash
# The library and its tests without the AVX2 kernels, as on a CPU or a
# platform without them: the scalar references alone must build and pass.
set -euo pipefail
cmake -S . -B build-scalar -G Ninja -DORV_AVX2_KERNELS=OFF -DORV_BUILD_TOOLS=OFF \
  -DORV_BUILD_EXAMPLES=OFF
cmake --build build-scalar
if grep -q -- -mavx2 build-scalar/build.ninja; then
  echo "AVX2 flags in a build without the AVX2 kernels" >&2
  exit 1
fi
ctest --test-dir build-scalar --output-on-failure
