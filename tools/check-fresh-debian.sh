#!/usr/bin/env bash
# Checks the README's set-up commands as a new machine would run them: a
# minimal Debian 12 root made by mmdebstrap, the repository cloned into it,
# and each command run there in a chroot as root. Then checks that a second
# run of the dependency script installs nothing.
#
#   tools/check-fresh-debian.sh [--tarball FILE] [--keep] [REPOSITORY [REF]]
#
# REPOSITORY defaults to this repository, REF (a branch or a commit) to its
# checked-out commit. --tarball reuses FILE as the root image, making it
# first when it does not exist yet. --keep leaves the work folder in place.
# Needs root, mmdebstrap (apt-get install mmdebstrap) and Debian's package
# archive; the work folder lives under ${TMPDIR:-/var/tmp}.
set -euo pipefail

usage() {
  sed -n '2,13s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

tarball=""
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --tarball) [ $# -ge 2 ] || usage; tarball=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 2 ] || usage
repository=${1:-$(git -C "$(dirname "$0")" rev-parse --show-toplevel)}
ref=${2:-HEAD}

if [ "$(id -u)" != 0 ]; then
  echo "$0: needs root (chroot and mounts)" >&2
  exit 2
fi
command -v mmdebstrap >/dev/null || {
  echo "$0: needs mmdebstrap; as root, run: apt-get install mmdebstrap" >&2
  exit 2
}
commit=$(git -C "$repository" rev-parse --verify "$ref^{commit}")
readme=$(git -C "$repository" show "$commit:README.md")

# The set-up commands are the one-line shell commands of the README's Set-up
# section that start with the dependency script.
mapfile -t commands < <(printf '%s\n' "$readme" | awk '
  /^## / { setup = ($0 ~ /^## Set-up/) }
  /^```/ { fenced = !fenced; next }
  setup && fenced && /^tools\/install-deps\.sh( |$)/ { print }')
if [ ${#commands[@]} -eq 0 ]; then
  echo "$0: no set-up command found in README.md at $commit" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/orv-fresh.XXXXXX")
root=$work/root
cleanup() {
  local status=$?
  # Processes left in the root would keep its mounts busy.
  if [ -d "$root/proc" ] && mountpoint -q "$root/proc"; then
    umount "$root/proc" || status=1
  fi
  if [ -d "$root/dev" ] && mountpoint -q "$root/dev"; then
    umount -R "$root/dev" || status=1
  fi
  if [ "$keep" = 1 ] || mountpoint -q "$root/dev" 2>/dev/null; then
    echo "work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }

if [ -z "$tarball" ]; then
  tarball=$work/root.tar
fi
if [ ! -e "$tarball" ]; then
  echo "== mmdebstrap: minimal Debian 12 root in $tarball"
  start=$(seconds)
  mmdebstrap --quiet --variant=apt --include=ca-certificates,git bookworm "$tarball"
  echo "   $(elapsed "$start") s"
fi

mkdir "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "== clone $repository at $commit"
git clone --quiet --no-checkout "$repository" "$root/root/orv"
git -C "$root/root/orv" checkout --quiet --detach "$commit"

mount -t proc proc "$root/proc"
# Recursive, for /dev/pts, and kept from propagating back to the host.
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd ~/orv && $1"
}

failed=0
for i in "${!commands[@]}"; do
  command=${commands[$i]}
  log=$work/command-$((i + 1)).log
  echo "== README command $((i + 1)): $command"
  start=$(seconds)
  if in_root "$command" >"$log" 2>&1; then
    echo "   passed in $(elapsed "$start") s; last lines:"
    tail -n 12 "$log" | sed 's/^/   | /'
  else
    echo "   FAILED after $(elapsed "$start") s; last lines:"
    tail -n 40 "$log" | sed 's/^/   | /'
    failed=1
  fi
done

echo "== second run of tools/install-deps.sh"
start=$(seconds)
if output=$(in_root tools/install-deps.sh 2>&1) && [ -z "$output" ]; then
  echo "   installed nothing, $(elapsed "$start") s"
else
  echo "   FAILED: $output"
  failed=1
fi

if [ "$failed" = 0 ]; then
  echo "fresh Debian 12 check passed"
else
  echo "fresh Debian 12 check FAILED"
  exit 1
fi
