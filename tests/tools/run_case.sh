#!/usr/bin/env bash
# Runs one end-to-end case of the orv tool (a case_NAME function of cases.sh)
# in a fresh folder holding the sample images, the fixtures and library/
# with the library's golden templates of the samples, and compares
# its transcript with golden/NAME.txt.
# Usage: run_case.sh ORV_BINARY SOURCE_DIR WORK_DIR NAME
# With ORV_UPDATE_GOLDEN=1 the golden file is rewritten instead.
set -u
orv_binary=$1
source_dir=$2
work=$3
name=$4
here=$source_dir/tests/tools
golden=$here/golden/$name.txt
transcript=$work.txt
export LC_ALL=C

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
cp "$source_dir"/examples/images/*.pgm "$here"/fixtures/*.p[gn][gm] . || exit 1
# The library's own golden templates of the sample images.
mkdir library && cp "$source_dir"/tests/fixtures/golden/*.template library/ || exit 1

# orv on the PATH, so that subshells and wrappers such as timeout find it.
mkdir bin && ln -s "$orv_binary" bin/orv || exit 1
PATH=$work/bin:$PATH

# Runs a command and writes "$ COMMAND", its standard output, its standard
# error with each line marked, and its exit status.
run() {
  "$@" >"$work.out" 2>"$work.err"
  local status=$?
  echo "\$ $*"
  cat "$work.out"
  sed 's/^/stderr: /' "$work.err"
  echo "[exit $status]"
}

# Runs a command with its standard error merged into its standard output,
# to show the order of the two.
merged() { "$@" 2>&1; }

# Runs a set-up command; only a failure shows in the transcript.
quietly() {
  "$@" >"$work.out" 2>&1 || { echo "set-up failed: $*"; cat "$work.out"; }
}

# Runs orv on a pseudo-terminal and prints the last progress bar drawn on
# it, or "no progress bar".
on_terminal() {
  script -qec "$orv_binary $*" /dev/null </dev/null | tr '\r' '\n' >"$work.tty"
  grep -a '^\[[#.]*\] ' "$work.tty" | tail -n 1 | grep . || echo "no progress bar"
}

# shellcheck source=cases.sh
source "$here/cases.sh"
"case_$name" >"$transcript" 2>&1

if [ "${ORV_UPDATE_GOLDEN:-}" = 1 ]; then
  mkdir -p "$here/golden" && cp "$transcript" "$golden"
  exit 0
fi
if ! diff -u "$golden" "$transcript"; then
  echo "Transcript differs from $golden."
  echo "After checking the new output, accept it with:"
  echo "  ORV_UPDATE_GOLDEN=1 ctest --test-dir BUILD_DIR -R '^tools\\.$name\$'"
  exit 1
fi
