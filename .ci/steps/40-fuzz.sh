#!/usr/bin/env bash
# libFuzzer targets built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer: replay each committed corpus, then fuzz every
# target for a bounded time (ORV_FUZZ_SECONDS, default 50; the targets run
# side by side). Any crash, leak, timeout or failed invariant fails the step,
# and the input that caused it is printed in hex.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-fuzz
seconds=${ORV_FUZZ_SECONDS:-50}
targets=(init extract match tool gallery)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=address,undefined \
  -DORV_BUILD_FUZZ=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_TOOLS=OFF \
  -DORV_BUILD_EXAMPLES=OFF
cmake --build "$build" --target "${targets[@]/#/orv_fuzz_}"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Room for one reference image after the target's header bytes.
options=(-timeout=30 -rss_limit_mb=3072 -max_len=16400 -print_final_stats=1)

artifacts=$build/fuzz-artifacts
rm -rf "$build/fuzz-work" "$artifacts"
mkdir -p "$artifacts"
show_artifacts() {
  for artifact in "$artifacts"/*; do
    [ -e "$artifact" ] || continue
    echo "-- $artifact ($(wc -c <"$artifact") bytes):"
    # head stops reading early: od's broken pipe is not a failure.
    od -An -tx1 -v "$artifact" | head -n 200 || true
  done
}

for target in "${targets[@]}"; do
  echo "-- replay corpus/$target"
  if ! "$build/fuzz/orv_fuzz_$target" "${options[@]}" -runs=0 \
      -artifact_prefix="$artifacts/replay-$target-" "fuzz/corpus/$target"; then
    show_artifacts
    exit 1
  fi
done

pids=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch folder; the committed corpus stays as it is.
  mkdir -p "$build/fuzz-work/$target"
  "$build/fuzz/orv_fuzz_$target" "${options[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$artifacts/$target-" \
    "$build/fuzz-work/$target" "fuzz/corpus/$target" \
    >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "-- fuzz $target: $(grep -E '^(stat::number_of_executed_units|Done)' "$build/fuzz-$target.log" | tr '\n' ' ')"
  else
    failed=1
    echo "-- fuzz $target FAILED"
    tail -n 60 "$build/fuzz-$target.log"
  fi
done
show_artifacts
exit "$failed"
