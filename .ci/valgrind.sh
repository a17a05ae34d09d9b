#!/usr/bin/env bash
# Runs every module function under valgrind's memcheck against an ordinary
# (not sanitized) build: any use of uninitialised memory or invalid read or
# write fails the run. The module's calls come from
# tests/valgrind_all_functions.py; with LIBZELM_VALGRIND_FUZZ=N (default 4)
# the fuzz worker adds N generated calls of every function (0: none).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v valgrind >/dev/null || apt-get install -y valgrind
source .ci/debug_build.sh
build=build/valgrind
debug_build "$build"

python="$(python -c 'import sys; print(sys.executable)')"  # not a shim
log_dir="$(mktemp -d)"
memcheck() {
  local name=$1; shift
  local rc=0
  PYTHONPATH="$build" PYTHONMALLOC=malloc OPENBLAS_NUM_THREADS=1 \
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=no \
      --track-origins=yes --num-callers=40 \
      --suppressions=.ci/valgrind.supp --log-file="$log_dir/$name.log" \
      "$python" "$@" >/dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$log_dir/$name.log"
    echo "valgrind: $name failed (exit $rc)" >&2
    return 1
  fi
  grep 'ERROR SUMMARY' "$log_dir/$name.log" | sed "s/^==[0-9]*==/$name:/"
}

status=0
memcheck all_functions tests/valgrind_all_functions.py || status=1
fuzz=${LIBZELM_VALGRIND_FUZZ:-4}
if [ "$fuzz" -gt 0 ]; then
  memcheck fuzz_all_functions tests/fuzz_worker.py all "$fuzz" 0 || status=1
fi
exit $status
