# End-to-end cases of the orv tool, sourced by run_case.sh. Each case_NAME
# runs in a fresh folder holding the six 128x128 sample images (*.pgm), the
# fixtures and library/NAME.template, the library's golden templates of the
# samples; its transcript must equal golden/NAME.txt.

all_samples="astronaut.pgm brick.pgm camera.pgm chelsea.pgm coins.pgm gravel.pgm"

case_info() {
  run orv info
  run orv info --json
  # 3 points x 1 scale x 3 orientations = 9 bits: no whole-byte template.
  run orv info --width 3 --height 1 --margin-x 0 --margin-y 0 --step-x 1 \
    --step-y 1 --scales 1 --orientations 3
  run orv info --margin-x 64
  # The library's file name, without the build folder.
  run sh -c "orv --version | sed 's#, /.*/#, .../#'"
}

case_usage() {
  run orv
  run orv enrol camera.pgm
  run orv match camera.pgm
  run orv verify camera.pgm coins.pgm
  run orv verify --threshold 50 camera.pgm
  run orv extract camera.pgm
  run orv extract --fit square camera.pgm -o t
  run orv identify --top 0 camera.pgm coins.pgm
  run orv match --jobs 0 camera.pgm coins.pgm
  run orv info --scales x
  # Whole numbers: each bound accepted (the library may then refuse the
  # configuration) and one past it refused.
  run orv info --first-scale=-2147483648
  run orv info --first-scale=-2147483649
  run orv info --scales 2147483647
  run orv info --scales 2147483648
  run orv info --margin-x 0 --step-x 1
  run orv info --margin-x -1
  run orv info --step-x 0
}

case_other_commands() {
  # orv NAME runs orv-NAME from PATH with the other arguments as given.
  printf '#!/bin/sh\nfor a in "$@"; do echo "[$a]"; done\nexit 3\n' >bin/orv-hello
  chmod +x bin/orv-hello
  run orv hello "two words" --json -
  # Only command words are looked up: no path, no option.
  mkdir bin/orv-sub && cp bin/orv-hello bin/orv-sub/x
  run orv sub/x
  # A command of another package whose program is not on PATH.
  run env PATH=bin orv evaluate data
}

case_extract() {
  run orv extract $all_samples -o t
  run ls t
  # The header: magic, version 1, the ten OrvInit arguments, the length.
  run od -A d -t x1 -N 52 t/camera.orv
  run wc -c t/camera.orv
  run orv extract --json camera.pgm coins.pgm -o j
  run orv extract --raw camera.pgm -o r
  run cmp r/camera.bin j/camera.orv 0 52
}

case_extract_matches_library() {
  # Bare templates from PGM, and from a PNG with three equal channels, are
  # the library's golden templates byte for byte.
  quietly orv extract --raw $all_samples camera_rgb.png -o r
  for f in astronaut brick camera chelsea coins gravel; do
    run cmp "r/$f.bin" "library/$f.template"
  done
  run cmp r/camera_rgb.bin library/camera.template
}

case_extract_parallel() {
  # Any number of threads gives the same bytes, messages in argument order.
  mkdir many
  for i in 1 2 3; do
    for f in $all_samples; do cp "$f" "many/$i-$f"; done
  done
  printf 'not an image\n' >many/2-text.pgm
  orv extract -j 1 many/* -o one >/dev/null 2>&1
  run merged orv extract -j 7 many/* -o seven
  run diff -r one seven
}

case_progress() {
  # A batch of 16 or more on a terminal shows a bar; a smaller one does not.
  mkdir many
  for i in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20; do
    cp camera.pgm "many/$i.pgm"
  done
  run on_terminal extract --json many/*.pgm -o t
  run on_terminal extract --json $all_samples -o s
  run on_terminal extract --quiet many -o q
  # Messages are written above the bar, which is drawn again under them and
  # stays until the batch ends; then the summary takes its place.
  printf 'not an image\n' >many/07.pgm
  run tty_tail extract -j 3 many -o u
}

case_extract_bad_inputs() {
  printf 'not an image\n' >text.png
  : >empty.pgm
  head -c 300 camera_noisy.png >truncated.png
  head -c 9000 camera.pgm >short.pgm
  mkdir folder.pgm sub
  cp coins.pgm sub/camera.pgm
  run orv extract camera.pgm missing.pgm text.png empty.pgm truncated.png \
    short.pgm folder.pgm coins_small.png sub/camera.pgm brick.pgm -o t
  run ls t
  run orv extract --json missing.pgm gravel.pgm -o t
  run orv extract camera.pgm -o camera.pgm
}

case_match() {
  run orv match camera.pgm camera.pgm
  run orv match camera.pgm camera_noisy.png
  run orv match camera.pgm coins.pgm
  run orv match --json camera.pgm coins.pgm
  quietly orv extract camera.pgm -o t
  # A template file scores like the image it came from.
  run orv match t/camera.orv camera.pgm
  run orv match camera.pgm missing.pgm
  run orv match --json camera.pgm missing.pgm
}

case_match_table() {
  quietly orv extract $all_samples -o t
  printf 'hello\n' >text.orv
  run orv match t/astronaut.orv t/brick.orv t/camera.orv t/chelsea.orv \
    t/coins.orv t/gravel.orv
  run orv match --json $all_samples
  run orv match camera.pgm missing.pgm coins.pgm text.orv
}

case_match_fit() {
  # The centred crop of the framed copy is camera.pgm itself.
  run orv match --fit crop camera_framed.pgm camera.pgm
  run orv match --fit resize camera_large.png camera.pgm
  run orv match --fit resize coins_small.png coins.pgm
  run orv match camera_framed.pgm camera.pgm
  run orv match --fit crop coins_small.png coins.pgm
  run orv match --fit none camera_large.png camera.pgm
}

case_match_score_options() {
  words=324
  yes 2 | head -n $words >twos.txt
  { echo '# first half of the points only'
    yes 1 | head -n $((words / 2)); yes 0 | head -n $((words / 2)); } >half.txt
  yes 0 | head -n $words >zeros.txt
  yes 1 | head -n 10 >short.txt
  { yes 1 | head -n 5; echo 'one'; } >word.txt
  yes 3000000 | head -n $words >huge.txt
  run orv match camera.pgm coins.pgm
  run orv match --weights twos.txt camera.pgm coins.pgm
  run orv match --weights half.txt camera.pgm coins.pgm
  # Self-match with unit weights: S = 10368, W = 324.
  run orv match --score-scale 1000 camera.pgm camera.pgm
  run orv match --score-offset 1296 camera.pgm camera.pgm
  run orv match --score-offset -2592 camera.pgm coins.pgm
  run orv match --weights zeros.txt camera.pgm coins.pgm
  run orv match --weights short.txt camera.pgm coins.pgm
  run orv match --weights word.txt camera.pgm coins.pgm
  run orv match --weights huge.txt camera.pgm coins.pgm
  run orv match --weights missing.txt camera.pgm coins.pgm
  run orv match --score-scale 0 camera.pgm coins.pgm
}

case_template_files() {
  quietly orv extract camera.pgm -o t
  quietly orv extract --margin-x 9 --margin-y 10 camera.pgm -o other
  printf 'ORVT' >magic_only.orv
  printf 'hello world\n' >text.orv
  head -c 1000 t/camera.orv >truncated.orv
  head -c 40 t/camera.orv >header.orv
  { cat t/camera.orv; printf 'x'; } >trailing.orv
  { printf 'ORVT\002\000\000\000'; tail -c +9 t/camera.orv; } >version2.orv
  { head -c 48 t/camera.orv; printf '\000\004\000\000'; tail -c +53 t/camera.orv; } >length.orv
  cp t/camera.orv renamed.tpl
  for f in magic_only text truncated header trailing version2 length; do
    run orv match "$f.orv" t/camera.orv
  done
  run orv match other/camera.orv t/camera.orv
  run orv match --margin-x 9 --margin-y 10 other/camera.orv camera.pgm
  # Recognised by its magic whatever its name.
  run orv match renamed.tpl camera.pgm
}

case_raw_templates() {
  quietly orv extract --raw camera.pgm coins.pgm -o r
  head -c 1200 r/camera.bin >r/cut.bin
  cp r/camera.bin camera.dat
  run orv match --raw r/camera.bin camera.pgm
  run orv match --raw r/coins.bin r/camera.bin
  run orv match --raw camera.dat camera.pgm
  run orv match --raw r/cut.bin camera.pgm
  run orv match r/camera.bin camera.pgm
}

case_verify() {
  run orv verify --threshold 10368 camera.pgm camera.pgm
  run orv verify --threshold 10369 camera.pgm camera.pgm
  run orv verify --threshold 6180 camera.pgm camera_noisy.png
  run orv verify --threshold 6180 camera.pgm coins.pgm
  run orv verify --json --threshold 6180 camera.pgm camera_noisy.png
  run orv verify --json --threshold 6180 camera.pgm coins.pgm
  run orv verify --threshold 6180 camera.pgm missing.pgm
  run orv verify --json --threshold 6180 missing.pgm camera.pgm
  run orv verify --threshold 6180 --weights missing.txt camera.pgm camera.pgm
}

case_verify_fmr() {
  # A calibration at the command's default scale: FMR 1e-2 at 60, 1e-3 at 86.
  cat >cal.json <<'JSON'
{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0,
 "weights": null, "table": [{"fmr": 0.001, "threshold": 86, "method": "bound"},
                            {"fmr": 0.01, "threshold": 60, "method": "measured"}]}
JSON
  # An older file's rows from the binomial model alone are not used.
  sed 's/"method": "bound"/"measured": false/' cal.json >old.json
  # camera.pgm and camera_noisy.png score 85: accepted at 1e-2, not at 1e-3;
  # a rate between two rows takes the lower one's threshold.
  run orv verify --fmr 0.01 --calibration cal.json camera.pgm camera_noisy.png
  run orv verify --fmr 0.001 --calibration cal.json camera.pgm camera_noisy.png
  run orv verify --fmr 0.005 --calibration cal.json camera.pgm camera_noisy.png
  run orv verify --json --fmr 0.01 --calibration cal.json camera.pgm camera_noisy.png
  run orv verify --fmr 1e-4 --calibration cal.json camera.pgm camera_noisy.png
  run orv verify --fmr 1e-3 --calibration old.json camera.pgm camera_noisy.png
  # A threshold of exactly the pair's score accepts it, in verify and in
  # identify's candidates.
  sed 's/"threshold": 86/"threshold": 85/' cal.json >at85.json
  run orv verify --fmr 0.001 --calibration at85.json camera.pgm camera_noisy.png
  run orv identify --fmr 0.001 --calibration at85.json camera.pgm camera_noisy.png
  run orv identify --fmr 0.001 --calibration cal.json camera.pgm camera_noisy.png
  # Constants other than the calibration's are refused, the same ones taken.
  run orv verify --fmr 0.01 --calibration cal.json --score-scale 4000 camera.pgm camera.pgm
  run orv verify --fmr 0.01 --calibration cal.json --score-scale 4050 camera.pgm camera.pgm
  run orv verify --fmr 0.01 --calibration cal.json --score-offset 5 camera.pgm camera.pgm
  printf '2\n%.0s' $(seq 324) >twos.txt
  run orv verify --fmr 0.01 --calibration cal.json --weights twos.txt camera.pgm camera.pgm
  # The built-in calibration scores agreeing bits (10368 for identical templates).
  run orv verify --fmr 1e-3 camera.pgm camera.pgm
  run orv verify --fmr 1e-3 camera.pgm coins.pgm
  run orv verify --json --fmr 1e-4 camera.pgm camera_noisy.png
  run orv verify --fmr 1e-8 camera.pgm camera.pgm
  run orv identify --fmr 0.01 --calibration cal.json camera.pgm $all_samples camera_noisy.png
  run orv identify --json --fmr 0.001 --calibration cal.json camera.pgm coins.pgm
  run orv verify --fmr 0 camera.pgm camera.pgm
  run orv verify --fmr 1 camera.pgm camera.pgm
  run orv verify --calibration cal.json --threshold 5 camera.pgm camera.pgm
  run orv verify --threshold 5 --fmr 0.01 camera.pgm camera.pgm
}

case_verify_fmr_bad_calibration() {
  printf 'not json\n' >text.json
  printf '{"orv_calibration": 2}\n' >version.json
  printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0, "table": []}\n' >empty.json
  printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0, "weights": [1, 2], "table": [{"fmr": 0.1, "threshold": 55}]}\n' >weights.json
  printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0, "table": [{"fmr": 0, "threshold": 55}]}\n' >rate.json
  printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0, "table": [{"fmr": 0.1, "threshold": 3000000000}]}\n' >threshold.json
  printf '{"orv_calibration": 1, "template_bytes": 2592, "score_scale": 8100, "score_offset": 0, "table": [{"fmr": 0.1, "threshold": 55, "method": "measured"}]}\n' >size.json
  # A lower rate at a lower threshold, and one rate at two thresholds.
  printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0, "table": [{"fmr": 0.1, "threshold": 60, "method": "measured"}, {"fmr": 0.01, "threshold": 59, "method": "measured"}]}\n' >order.json
  printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 4050, "score_offset": 0, "table": [{"fmr": 0.1, "threshold": 60, "method": "measured"}, {"fmr": 0.1, "threshold": 61, "method": "measured"}]}\n' >twice.json
  for f in text version empty weights rate threshold size order twice missing; do
    run orv verify --fmr 0.1 --calibration $f.json camera.pgm camera.pgm
  done
}

case_identify() {
  quietly orv extract astronaut.pgm brick.pgm chelsea.pgm coins.pgm \
    gravel.pgm camera_noisy.png -o gallery
  # The perturbed copy of the probe ranks first.
  run orv identify camera.pgm gallery
  run orv identify -k 2 camera.pgm gallery/coins.orv gallery
  run orv identify --json -k 3 camera.pgm gallery
  quietly orv extract camera.pgm -o probe
  run orv identify probe/camera.orv gallery/camera_noisy.orv gallery/brick.orv
  # At a scale this coarse every other image scores 1 (agreements of 5527
  # to 5846 over a divisor of 4199), yet they rank as by agreement above,
  # not in the order given.
  run orv identify --score-scale 100 camera.pgm gallery/coins.orv gallery/astronaut.orv \
    gallery/chelsea.orv gallery/brick.orv
  # Equal agreements keep the order given, however many tie.
  mkdir same
  for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24; do
    cp gallery/coins.orv "same/c$n.orv"
  done
  run orv identify -k 24 camera.pgm same/c2*.orv same/c1*.orv same/c[3-9].orv
}

case_identify_bad_inputs() {
  quietly orv extract astronaut.pgm camera_noisy.png -o gallery
  printf 'hello\n' >gallery/notes.orv
  printf 'hidden\n' >gallery/.hidden
  mkdir empty
  run orv identify camera.pgm gallery missing.orv
  run orv identify --json camera.pgm gallery
  run orv identify missing.pgm gallery
  run orv identify camera.pgm empty
}

case_hostile_images() {
  # Refused from their headers, or as truncated: no template, exit 1.
  hostile h
  run orv extract h -o t
  run find t -type f
  # Files named directly are decoded whatever their name.
  run orv extract h/header.tga h/short.bmp -o t
  run orv extract --fit resize h/tall.png -o t
  # The limit can be raised; the pixels must then be there.
  printf 'P5\n3000 3000\n255\n' >wide.pgm
  run orv match --max-pixels 1000000 wide.pgm camera.pgm
  run orv match --max-pixels 9000000 wide.pgm camera.pgm
  run orv match --max-file-bytes 16000 camera.pgm coins.pgm
  # camera.pgm has 16399 bytes: accepted at exactly that limit, from a
  # file or from standard input, and refused one below it.
  run orv match --max-file-bytes 16399 camera.pgm camera.pgm
  run orv match --max-file-bytes 16398 camera.pgm camera.pgm
  run sh -c 'orv match --max-file-bytes 16399 - camera.pgm <camera.pgm'
  run sh -c 'orv match --max-file-bytes 16398 - camera.pgm <camera.pgm'
  head -c 3000 camera_upright.jpg >cut.jpg
  run orv match cut.jpg camera.pgm
}

case_unusual_files() {
  mkfifo pipe.pgm
  run timeout 20 orv match pipe.pgm camera.pgm
  run orv match /dev/zero camera.pgm
  # Standard input, for an image and for a template.
  run orv match - camera.pgm <camera_noisy.png
  quietly orv extract camera.pgm -o t
  run orv match camera.pgm - <t/camera.orv
  run orv extract - -o s <coins.pgm
  run orv match - - <camera.pgm
  run orv identify - t <camera.pgm
}

case_output_folders() {
  # The subject/N layout keeps its folders, walked in sorted order.
  mkdir -p subjects/alice subjects/bob subjects/.hidden
  cp camera.pgm subjects/alice/1.pgm
  cp camera_noisy.png subjects/alice/2.png
  cp coins.pgm subjects/bob/1.pgm
  cp brick.pgm subjects/.hidden/1.pgm
  run orv extract subjects -o t
  run orv identify -k 3 subjects/alice/1.pgm t
  (cd subjects && run orv extract ../coins.pgm -o ../up)
  run find up -type f
  # Earlier templates are replaced; inputs and other files are not.
  run orv extract subjects/bob -o t
  mkdir keep && cp camera.pgm keep/camera.orv && printf 'notes\n' >keep/coins.orv
  run orv extract keep/camera.orv -o .
  run orv extract coins.pgm -o keep
  run cat keep/coins.orv
  run cmp camera.pgm keep/camera.orv
  # Walking a folder skips the templates of an output folder inside it.
  run orv extract -q subjects -o subjects/t
  run orv extract subjects -o subjects/t
  # Two images of one name in one folder would share a template.
  cp coins_small.png subjects/bob/1.png
  run orv extract subjects/bob -o two
}

case_write_errors() {
  # A full disk on standard output is a failure, whatever was done.
  run sh -c 'orv match camera.pgm coins.pgm >/dev/full'
  run sh -c 'orv match --json camera.pgm coins.pgm >/dev/full'
  run sh -c 'orv info >/dev/full'
  # verify: 1 means reject, so a failure is 2.
  run sh -c 'orv verify --threshold 6180 camera.pgm camera.pgm >/dev/full'
  run sh -c 'orv verify --threshold 6180 camera.pgm coins.pgm >/dev/full'
  run sh -c 'orv extract camera.pgm -o t >/dev/full'
  run ls t
}

case_exif_orientation() {
  # Stored turned a quarter, tagged to be shown upright: it scores like the
  # upright JPEG against the original.
  run orv match camera_exif6.jpg camera_upright.jpg camera.pgm
}

case_texture() {
  python3 - <<'PY'
import random
def pgm(name, levels):
    open(name, "wb").write(b"P5 128 128 255\n" + bytes(levels))
pgm("black.pgm", [0] * 16384)
pgm("gray.pgm", [128] * 16384)
pgm("dot.pgm", [255 if i == 64 * 128 + 64 else 0 for i in range(16384)])
pgm("edge.pgm", [255 if i % 128 >= 64 else 0 for i in range(16384)])
random.seed(7)
pgm("noise.pgm", [random.randrange(256) for _ in range(16384)])
PY
  run orv extract black.pgm gray.pgm dot.pgm edge.pgm noise.pgm -o t
  run orv match --min-texture 0 black.pgm gray.pgm
  quietly orv extract --min-texture 0 black.pgm -o flat
  run orv match flat/black.orv camera.pgm
}

case_json_schemas() {
  # Every command's document, with and without failures, follows its schema;
  # a file name that is not UTF-8 keeps its bytes in "fileHex".
  cp coins.pgm "$(printf 'co\377ns.pgm')"
  quietly orv extract camera.pgm coins.pgm -o t
  orv extract -q --json camera.pgm missing.pgm co*ns.pgm -o j >j.json 2>/dev/null
  run schema extract <j.json
  run grep -a -e Hex j.json
  run valid match orv match --json camera.pgm coins.pgm
  run valid match orv match --json camera.pgm missing.pgm t
  run valid verify orv verify --json --threshold 6180 camera.pgm coins.pgm
  run valid verify orv verify --json --threshold 6180 camera.pgm missing.pgm
  run valid identify orv identify --json camera.pgm t missing.orv
  run valid identify orv identify --json missing.pgm t
  run valid verify orv verify --json --fmr 1e-3 camera.pgm coins.pgm
  run valid identify orv identify --json --fmr 1e-3 camera.pgm t
  run valid verify orv verify --json --threshold 6180 --turns 1 --zooms=0.95,1 camera.pgm coins.pgm
  run valid identify orv identify --json --turns 1 --zooms=0.95,1 camera.pgm t
  run valid info orv info --json
  run valid info orv info --json --width 3 --height 1 --margin-x 0 --margin-y 0 --step-x 1 \
    --step-y 1 --scales 1 --orientations 3
}

case_gallery() {
  run orv gallery create g.orvg
  run orv gallery create g.orvg
  run orv gallery add g.orvg astronaut.pgm brick.pgm coins.pgm
  run orv gallery add g.orvg --id cam camera.pgm camera_noisy.png
  run orv gallery add g.orvg coins.pgm
  run orv gallery add --replace --json g.orvg coins.pgm
  run orv gallery list g.orvg
  run orv gallery info --json g.orvg
  run orv gallery search -k 3 g.orvg camera.pgm gravel.pgm
  run orv gallery search --threshold 6180 --json g.orvg camera_framed.pgm
  run orv gallery search --threshold 10369 g.orvg camera.pgm
  run orv gallery remove g.orvg brick nobody
  run orv gallery list --json g.orvg
  run valid gallery orv gallery list --json g.orvg
  run valid gallery orv gallery info --json g.orvg
  run valid gallery orv gallery search --json g.orvg camera.pgm missing.pgm
  run valid gallery orv gallery add --json g.orvg gravel.pgm missing.pgm
  run valid gallery orv gallery remove --json g.orvg gravel
  # Gallery files and loose templates ranked together.
  quietly orv extract gravel.pgm -o loose
  run orv identify -k 3 camera.pgm g.orvg loose
  run orv identify --json -k 2 camera.pgm g.orvg
  run valid identify orv identify --json -k 2 camera.pgm g.orvg loose
  # Damaged and foreign galleries are refused, and the command goes on.
  head -c 1000 g.orvg >cut.orvg
  run orv gallery list cut.orvg
  run orv identify camera.pgm cut.orvg loose
  quietly orv gallery create small.orvg --width 64 --height 64
  run orv identify camera.pgm small.orvg
  run orv gallery
}

case_folder_walk() {
  # Captures in subject folders, sessions below them, and files that are no
  # images: every command walks folders by the same rule.
  mkdir -p subjects/alice/s2 subjects/bob subjects/.cache
  cp camera.pgm subjects/alice/1.pgm
  cp camera_noisy.png subjects/alice/s2/1.PNG
  cp coins.pgm subjects/bob/1.pgm
  cp brick.pgm subjects/.cache/1.pgm
  printf 'path,subject\n' >subjects/manifest.csv
  printf 'notes\n' >subjects/bob/notes.txt
  printf 'x\n' >subjects/bob/.DS_Store
  run orv extract subjects -o t
  run orv match -q subjects
  # Named by file name, the subjects' first captures collide.
  quietly orv gallery create g.orvg
  run orv gallery add g.orvg subjects
  quietly orv gallery create f.orvg
  run orv gallery add --id-from folder --json f.orvg subjects coins.pgm
  run orv gallery list f.orvg
  run orv gallery search -k 2 f.orvg camera_framed.pgm
  run orv gallery add --id-from folder --id x f.orvg coins.pgm
  run orv gallery add --id-from folder f.orvg - <coins.pgm
}

# What bash completes for these words of an orv command line, the last
# one being completed.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orv
    printf "%s\n" "${COMPREPLY[*]}"' _ "$source_dir/tools/orv/orv.bash" "$@"
}

case_completion() {
  # Subcommands, options and their values come from the help of the orv
  # completed; other words are file names.
  run complete_words orv ""
  run complete_words orv ga
  run complete_words orv gallery ""
  run complete_words orv gallery add --id
  run complete_words orv gallery add --id-from ""
  run complete_words orv extract --fit c
  run complete_words orv extract -j 2 --mi
  run complete_words orv match camera.p
  run complete_words orv gallery search --tu
}

case_gallery_tolerance() {
  # A record of two captures with fused weights; searches that also try the
  # probe turned and moved score each record by its best variant.
  quietly orv gallery create g.orvg
  run orv gallery add --fuse g.orvg --id cam camera.pgm camera_noisy.png
  run orv gallery add --fuse g.orvg brick.pgm coins.pgm
  run orv gallery list g.orvg
  run orv gallery search -k 3 g.orvg camera_framed.pgm gravel.pgm
  run orv gallery search -k 3 --turns 1 g.orvg camera_framed.pgm gravel.pgm
  run orv gallery search -k 3 --turns 2 --moves 1 --json g.orvg camera_framed.pgm
  run orv gallery search --turns 9 g.orvg camera.pgm
  run orv gallery search --moves 9 g.orvg camera.pgm
}

case_gallery_tolerance_fmr() {
  # A calibration knows the probe variants its impostor scores were the best
  # of; thresholds are only used for scores of the same variants.
  quietly orv gallery create g.orvg
  quietly orv gallery add g.orvg camera.pgm brick.pgm coins.pgm
  calibration() {
    printf '{"orv_calibration": 1, "template_bytes": 1296, "score_scale": 419904,
      "score_offset": 0, "weights": null, "source": {"tolerance": %s},
      "table": [{"fmr": 0.001, "threshold": 6000, "measured": true}]}\n' "$1"
  }
  calibration '{"turns": [-1, 0, 1], "moves": [], "rotations": []}' >turns1.json
  calibration '{"turns": [], "moves": [], "rotations": [-4, 0, 4]}' >resampled.json
  calibration null >plain.json
  run orv gallery search --turns 1 --fmr 1e-3 --calibration turns1.json g.orvg camera_noisy.png
  run orv gallery search --fmr 1e-3 --calibration plain.json g.orvg camera_noisy.png
  run orv gallery search --fmr 1e-3 --calibration turns1.json g.orvg camera_noisy.png
  run orv gallery search --turns 1 --fmr 1e-3 --calibration plain.json g.orvg camera_noisy.png
  run orv gallery search --turns 1 --fmr 1e-3 g.orvg camera_noisy.png
  run orv gallery search --fmr 1e-3 --calibration resampled.json g.orvg camera_noisy.png
  run orv gallery search --fmr 1e-3 --threshold 60 g.orvg camera_noisy.png
  run orv verify --fmr 1e-3 --calibration turns1.json camera.pgm camera_noisy.png
  run orv verify --rotations=-4,0,4 --fmr 1e-3 --calibration resampled.json camera.pgm camera_noisy.png
  run orv verify --rotations=4,-4 --fmr 1e-3 --calibration resampled.json brick.pgm camera_noisy.png
  run orv identify --rotations=-4,0,4 --fmr 1e-3 --calibration resampled.json camera_noisy.png camera.pgm brick.pgm
  run orv identify --rotations=-4,0,4 --turns 1 --fmr 1e-3 --calibration resampled.json camera_noisy.png camera.pgm
}

case_gallery_files() {
  quietly orv gallery create g.orvg
  # Saves keep the mode and write through a link to its target.
  chmod 600 g.orvg
  ln -s g.orvg link.orvg
  run orv gallery add link.orvg camera.pgm
  run stat -c '%a %F' g.orvg link.orvg
  # FIFOs and devices are refused at once, neither read nor replaced.
  mkfifo pipe.orvg
  run timeout 20 orv gallery list pipe.orvg
  run timeout 20 orv gallery info pipe.orvg
  run timeout 20 orv gallery search pipe.orvg camera.pgm
  run timeout 20 orv gallery create pipe.orvg
  run timeout 20 orv gallery add pipe.orvg coins.pgm
  run timeout 20 orv identify camera.pgm pipe.orvg g.orvg
  run orv gallery add /dev/null coins.pgm
  # Other files are not replaced; errors say why.
  printf 'notes\n' >notes.orvg
  run orv gallery create notes.orvg
  run orv gallery list missing.orvg
  # The temporary file of a writer that was killed goes with the next save.
  : >g.orvg.tmp-4194305-0
  run orv gallery add g.orvg coins.pgm
  run ls g.orvg*
  # A record is enrolled with all of its captures or not at all, under an
  # identifier that is not empty and has no control characters.
  run orv gallery add g.orvg --id alice camera.pgm missing.pgm brick.pgm
  run orv gallery add g.orvg --id '' brick.pgm
  run orv gallery add g.orvg --id "$(printf 'eve\n   0          1  search  mallory')" brick.pgm
  run orv gallery add g.orvg --id "$(printf 'eve\033[2J')" brick.pgm
  run orv gallery list g.orvg
}

case_gallery_writers() {
  # Writers at once, each enrolling its own records: the lock makes them
  # take turns, and every record is in the file at the end.
  quietly orv gallery create g.orvg
  for w in 1 2 3 4; do
    mkdir "w$w"
    for f in $all_samples; do cp "$f" "w$w/$w-$f"; done
  done
  for w in 1 2 3 4; do orv gallery add -q g.orvg "w$w" & done
  wait
  run sh -c 'orv gallery list g.orvg | tail -n +2 | wc -l'
}
