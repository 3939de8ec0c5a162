#!/usr/bin/env bash
# The library and its tests without SIMD, as on a platform without it: the
# Highway kernels for the portable target only and no AVX2 flags. They
# must build, contain no x86 SIMD target, and pass. About 2 minutes.
set -euo pipefail
cmake -S . -B build-scalar -G Ninja -DORV_SIMD_SCALAR_ONLY=ON \
  -DORV_BUILD_TOOLS=OFF -DORV_BUILD_CLIENT=OFF -DORV_BUILD_EXAMPLES=OFF
cmake --build build-scalar
if grep -q -- -mavx2 build-scalar/build.ninja; then
  echo "AVX2 flags in a build without the AVX2 kernels" >&2
  exit 1
fi
if nm -C build-scalar/src/liborv_internal.a | grep -Eq 'N_(SSSE3|SSE4|AVX2|AVX3)'; then
  echo "x86 SIMD targets in a build for the portable target only" >&2
  exit 1
fi
ctest --test-dir build-scalar --output-on-failure
