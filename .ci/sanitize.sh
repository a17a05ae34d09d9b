#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer
# (the testing module included) and runs the whole test suite against it.
# Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/debug_build.sh
build=build/sanitize
debug_build "$build" -DLIBZELM_SANITIZE=ON

runtime="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# the interpreter's own exit-time allocations are not ours: leak detection off
LD_PRELOAD="$runtime" \
ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
PYTHONPATH="$build" PYTHONMALLOC=malloc \
  python -m pytest -p no:cacheprovider -q "$@"
