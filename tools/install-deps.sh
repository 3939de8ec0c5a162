#!/usr/bin/env bash
# Installs, from Debian's packages, everything orv's build, command-line
# tool, tests, examples, Python package and CI need. Only packages that are
# missing are installed, so a second run is instant and needs no network.
#
#   tools/install-deps.sh           the build, the tool, the tests, Python
#   tools/install-deps.sh --ci      also the sanitizer, fuzzing, lint and
#                                   cross-architecture toolchains CI uses,
#                                   and the arm64 and s390x libraries of
#                                   the cross builds (as with --cross)
#   tools/install-deps.sh --cross   only the cross toolchains and libraries
#   tools/install-deps.sh --opencv  also OpenCV, for orv_bench's optional
#                                   dense-filtering oracle (not used by CI)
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
# The target libraries of the cross builds, through Debian multiarch (the
# architectures are added first). The C library is pinned to the host's
# version, which multiarch requires, so that installing it never upgrades
# the host's.
cross_architectures=(arm64 s390x)
cross_packages=(
  libc6
  libstdc++6
  libhwy-dev
  libgtest-dev
)

cross=no
if [ "${1:-}" = --ci ]; then
  packages+=("${ci_packages[@]}")
  cross=yes
elif [ "${1:-}" = --cross ]; then
  packages=("${ci_packages[@]}")
  cross=yes
elif [ "${1:-}" = --opencv ]; then
  packages+=(libopencv-dev)
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--ci | --cross | --opencv]" >&2
  exit 2
fi

if ! command -v dpkg-query >/dev/null; then
  echo "$0: needs Debian's dpkg and apt; the packages orv needs are:" >&2
  echo "  ${packages[*]}" >&2
  exit 1
fi

if [ "$(id -u)" = 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  sudo=(false)
fi

if [ $cross = yes ]; then
  for arch in "${cross_architectures[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      if [ "${sudo[*]}" = false ]; then
        echo "the cross builds need, as root: dpkg --add-architecture $arch" >&2
        exit 1
      fi
      "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
    for package in "${cross_packages[@]}"; do
      version=""
      # Same version as the host's copy where multiarch needs it.
      case $package in
        libc6 | libstdc++6) version="=$(dpkg-query -W -f='${Version}' "$package:$(dpkg --print-architecture)")" ;;
      esac
      packages+=("$package:$arch$version")
    done
  done
fi

# One query for all packages. A package counts as installed in the native
# architecture (or "all"); one installed for another architecture only does
# not, unless it is asked for as NAME:ARCH (a pinned =VERSION aside).
native=$(dpkg --print-architecture)
names=()
for package in "${packages[@]}"; do names+=("${package%%=*}"); done
declare -A installed=()
while read -r name arch status; do
  [ "$status" = installed ] || continue
  installed[$name:$arch]=1
  if [ "$arch" = "$native" ] || [ "$arch" = all ]; then
    installed[$name]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' "${names[@]}" \
  2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[${package%%=*}]:-}" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
if [ "${sudo[*]}" = false ]; then
  echo "orv needs these Debian packages; as root, run:" >&2
  echo "  apt-get update && ${install[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
# Multiarch needs a foreign C library at exactly the host's version; when the
# archive has not built that version for an architecture yet, that
# architecture's cross build is left out (its CI run says it is skipped)
# rather than failing the whole install.
if [ $cross = yes ]; then
  for arch in "${cross_architectures[@]}"; do
    for package in "${missing[@]}"; do
      case $package in
        *:"$arch"=*)
          if ! apt-cache madison "${package%%=*}" | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' |
            grep -qxF "${package#*=}"; then
            echo "warning: Debian has no ${package%%=*} at the host's version ${package#*=};" \
              "the $arch cross build is skipped" >&2
            kept=()
            for other in "${missing[@]}"; do
              case $other in *:"$arch" | *:"$arch"=*) ;; *) kept+=("$other") ;; esac
            done
            missing=("${kept[@]}")
            break
          fi
          ;;
      esac
    done
  done
  [ ${#missing[@]} -eq 0 ] && exit 0
  install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
fi
echo "installing ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >/dev/null
