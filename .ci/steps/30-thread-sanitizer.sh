#!/usr/bin/env bash
# ThreadSanitizer build running the concurrency tests: the stress test and
# every test whose name contains "Concurren".
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_SANITIZE=thread
cmake --build "$build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$build" -R Concurren --no-tests=error --output-on-failure
