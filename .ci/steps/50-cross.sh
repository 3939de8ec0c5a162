#!/usr/bin/env bash
# The library and its unit tests cross-built for aarch64 and for big-endian
# s390x, the whole suite run under qemu-user: aarch64 twice, on a NEON-only
# CPU (Cortex-A72) and on qemu's "max" CPU with SVE and SVE2, so that every
# Highway target of the platform runs; s390x once (Highway's scalar target;
# the golden templates are the same files as on x86-64), the gallery library,
# the client library's core (the resampled probe variants) and their tests
# included. The command, the client's image decoding and the Python
# package are left out:
# they need libpng and libjpeg for the target, which multiarch only installs
# at the host's exact version, and Debian's archive no longer has the
# host's libpng build. About 5 minutes from a clean clone with 6 jobs on
# the busy 15-core machine, 18 CPU-minutes in all, so roughly 10 minutes on
# 2; the longest tests are the allocation-failure walks.
set -euo pipefail
jobs=$(nproc)
cross() {
  local arch=$1
  cmake -S . -B "build-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-linux-gnu.cmake" \
    -DORV_BUILD_TOOLS=OFF -DORV_BUILD_CLIENT=OFF -DORV_BUILD_EXAMPLES=OFF
  cmake --build "build-$arch" -j "$jobs"
}
# tools/install-deps.sh leaves an architecture out while Debian has not built
# its C library at the host's version; say so rather than fail.
have() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "libhwy-dev:$1" 2>/dev/null)" = installed ] &&
    [ "$(dpkg-query -W -f='${db:Status-Status}' "libgtest-dev:$1" 2>/dev/null)" = installed ]
}
# qemu-user cannot fork a process that has started threads (it aborts in
# its own code), so the pool's fork test runs natively only.
emulated_out='^ThreadPool\.ForkedChildRunsItsOwn$'
if have arm64; then
  cross aarch64
  for cpu in cortex-a72 max; do
    echo "aarch64 on qemu CPU $cpu"
    QEMU_CPU=$cpu ctest --test-dir build-aarch64 --output-on-failure -j "$jobs" --timeout 900 -E "$emulated_out"
  done
else
  echo "SKIPPED: aarch64 (no arm64 target libraries; see tools/install-deps.sh --cross)"
fi
if have s390x; then
  cross s390x
  echo "s390x"
  ctest --test-dir build-s390x --output-on-failure -j "$jobs" --timeout 900 -E "$emulated_out"
else
  echo "SKIPPED: s390x (no s390x target libraries; see tools/install-deps.sh --cross)"
fi
