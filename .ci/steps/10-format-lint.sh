#!/usr/bin/env bash
# Formatting and lint: no file may name an absolute path of a machine
# (/work/..., /root/..., /home/..., /tmp/tmpXXXXXX), every C and C++ source must be clang-format clean
# (.clang-format; the generated profile table is exempt), and clang-tidy with
# .clang-tidy must find nothing in the library. About 30 s on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

echo "-- absolute paths"
# No file names a folder of one machine: a clone must work anywhere.
absolute='(^|[^[:alnum:]_.$}/~-])/((work|root|home)/|tmp/tmp[[:alnum:]_]{6,})'
if git grep -nIE "$absolute" -- . ':!.ci/steps/10-format-lint.sh'; then
  echo "absolute paths of a machine in the files above; use paths relative to the repository" >&2
  exit 1
fi

echo "-- clang-format"
git ls-files -z '*.c' '*.cc' '*.h' '*.cpp' '*.hpp' ':!:src/encode/reference_profiles_data.cc' |
  xargs -0 -r -P "$jobs" -n 16 clang-format --dry-run -Werror

echo "-- clang-tidy"
build="build-lint"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DORV_BUILD_TESTS=OFF -DORV_BUILD_TOOLS=OFF -DORV_BUILD_CLIENT=OFF -DORV_BUILD_EXAMPLES=OFF >/dev/null
# Every library source in the compile database, in parallel; any finding
# fails the step.
/usr/bin/python3 -c '
import json, os, sys
root = os.path.join(os.getcwd(), "src") + os.sep
for entry in json.load(open(sys.argv[1])):
    path = os.path.join(entry["directory"], entry["file"])
    if path.startswith(root):
        print(path)' "$build/compile_commands.json" | sort -u |
  xargs -r -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v '^[0-9]* warnings\{0,1\} generated\.$' || true; }
