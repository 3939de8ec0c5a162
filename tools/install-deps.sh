#!/usr/bin/env bash
# Installs, from Debian's packages, everything orv's build, command-line
# tool, tests, examples, Python package and CI need. Only packages that are
# missing are installed, so a second run is instant and needs no network.
#
#   tools/install-deps.sh           the build, the tool, the tests, Python
#   tools/install-deps.sh --ci      also the sanitizer, fuzzing, lint and
#                                   cross-architecture toolchains CI uses
set -euo pipefail

# One package a line; later work adds its own here.
packages=(
  # toolchain
  cmake
  ninja-build
  g++
  pkg-config
  # the library's SIMD layer
  libhwy-dev
  # the orv command
  libcli11-dev
  libstb-dev
  libpng-dev
  libjpeg62-turbo-dev
  libexif-dev
  nlohmann-json3-dev
  help2man
  # tests and benchmarks
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  # the Python package, its tests, plots and cluster mode
  python3
  python3-dev
  pybind11-dev
  python3-numpy
  python3-pytest
  python3-matplotlib
  python3-scipy
  python3-pil
  python3-dask
  python3-distributed
)
ci_packages=(
  clang
  lld
  libclang-rt-14-dev
  clang-format
  clang-tidy
  qemu-user
  g++-aarch64-linux-gnu
  g++-s390x-linux-gnu
)

if [ "${1:-}" = --ci ]; then
  packages+=("${ci_packages[@]}")
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--ci]" >&2
  exit 2
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
if [ "$(id -u)" = 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "orv needs these Debian packages; as root, run:" >&2
  echo "  apt-get update && ${install[*]}" >&2
  exit 1
fi
echo "installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >/dev/null
