#!/bin/sh
# Writes the orv(1) man page from the command's own help with help2man,
# with a section per subcommand (gallery's own subcommands included) and
# examples.
# Usage: make_man.sh ORV_BINARY OUTPUT VERSION
set -eu
orv=$1
output=$2
version=$3
include=$output.include

# The help of `orv WORDS... --help` as roff text shown as it is.
help_of() {
  echo '.nf'
  if text=$("$orv" "$@" --help 2>/dev/null); then
    printf '%s\n' "$text" | sed 's/\\/\\\\/g; s/^\./\\\&./; s/^'"'"'/\\\&'"'"'/'
  else
    echo "orv $* runs the Python package orv; this build has none, so its help is missing here."
  fi
  echo '.fi'
}

# The subcommands that `orv WORDS... --help` lists, so that none is missed.
subcommands_of() {
  "$orv" "$@" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][-a-z]*\) .*/\1/p'
}

{
  echo '[DESCRIPTION]'
  echo 'orv tries the liborv image-recognition library on image files: it writes'
  echo 'templates, scores them, ranks galleries, and measures and calibrates the'
  echo 'error rates of a labelled image set. It reads PNG, JPEG (EXIF orientation'
  echo 'applied) and binary PNM images.'
  echo '.PP'
  echo 'Folders are walked recursively in byte order of their paths: names'
  echo 'beginning with "." are passed over, files named as images (suffixes .png,'
  echo '\&.jpg, .jpeg, .pgm, .ppm and .pnm), and where a command reads them'
  echo 'templates (.orv, and .bin with \-\-raw) and gallery files (.orvg), are'
  echo 'taken, and any other file is skipped with one note. Files named on the'
  echo 'command line are read whatever their name.'
  for command in $(subcommands_of); do
    echo "[>$command]"
    echo ".SS \"orv $command\""
    help_of "$command"
    if [ "$command" = gallery ]; then
      for sub in $(subcommands_of gallery); do
        echo ".SS \"orv gallery $sub\""
        help_of gallery "$sub"
      done
    fi
  done
  cat <<'EOF'
[EXAMPLES]
Templates of a folder of images, and the score table of the images:
.PP
.nf
orv extract photos/ \-o templates/
orv match photos/a.png photos/b.png photos/c.png
.fi
.PP
Accept or reject a pair at a false-match rate of the built-in calibration:
.PP
.nf
orv verify \-\-fmr 1e\-4 probe.png templates/alice.orv
.fi
.PP
A gallery of one record per subject folder (subjects/NAME/...), searched:
.PP
.nf
orv gallery create people.orvg
orv gallery add \-\-id\-from folder people.orvg subjects/
orv gallery search \-k 5 people.orvg probe.png
orv identify probe.png people.orvg templates/
.fi
.PP
Error rates of a labelled set with a report (report.html, the DET curve and
the score histograms), a calibration of its impostor scores, and word
weights learned from it:
.PP
.nf
orv evaluate subjects/ \-\-report report/
orv calibrate subjects/ \-o calibration.json
orv verify \-\-fmr 1e\-3 \-\-calibration calibration.json a.png b.png
orv learn\-weights subjects/ \-o weights.txt
.fi
.PP
A labelled set can also be a CSV file of path,subject lines; a relative path
in it is relative to the folder of the CSV file.
[SEE ALSO]
The project's README.md and docs/ (command.md, evaluation.md, gallery-file.md,
template-file.md, python.md, cluster.md; docs/json/ has the JSON schemas).
EOF
} >"$include"
help2man --no-info --version-string="$version" --name="image templates and their match scores" \
  --include="$include" --output="$output" "$orv"
rm -f "$include"
