#!/bin/sh
# Writes the orv(1) man page from the command's own help with help2man,
# with a section per subcommand.
# Usage: make_man.sh ORV_BINARY OUTPUT VERSION
set -eu
orv=$1
output=$2
version=$3
include=$output.include
{
  echo '[DESCRIPTION]'
  echo 'orv tries the liborv image-recognition library on image files: it writes'
  echo 'templates, scores them, and ranks galleries. It reads PNG, JPEG (EXIF'
  echo 'orientation applied) and binary PNM images.'
  for command in extract match verify identify info; do
    echo "[>$command]"
    echo ".SS \"orv $command\""
    echo '.nf'
    "$orv" "$command" --help | sed 's/\\/\\\\/g; s/^\./\\\&./'
    echo '.fi'
  done
} >"$include"
help2man --no-info --version-string="$version" --name="image templates and their match scores" \
  --include="$include" --output="$output" "$orv"
rm -f "$include"
