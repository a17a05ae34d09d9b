#!/usr/bin/env bash
# Usage: .ci/portability.sh OUT   (OUT as left by tools/release_wheels.sh)
# What can be checked here of the builds on other platforms:
# - the core (src/ without the bindings) compiles to object files for
#   aarch64-macos and x86_64-windows-gnu with Zig's clang, Armadillo's
#   headers and the definitions CMake gives the core (read from the x86_64
#   release build's compile commands): no Linux-only call outside its guard
#   (-c at -O0: more than a syntax check, and without -c Zig would first
#   build a C++ runtime for each target);
# - configuring without Armadillo, or without BLAS and LAPACK, stops at
#   CMake's configure step with the message that names what to install.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/common.sh
out=$(realpath "$1")
zig=$(zig_of "$out")

# The -D options of a compile command of the core (CMake's lumo_core).
commands=$out/build/$(wheel_tag "$tools_python")-linux_x86_64/compile_commands.json
mapfile -t defines < <("$out/tools/bin/python" -c 'import json, shlex, sys
core = [c["command"] for c in json.load(open(sys.argv[1])) if "/lumo_core.dir/" in c["command"]]
args = shlex.split(core[0])
for a, b in zip(args, args[1:] + [""]):
    if a.startswith("-D"):
        print(a if a != "-D" else a + b)' "$commands")
[ "${#defines[@]}" -gt 0 ] || { echo "portability: no definitions in $commands" >&2; exit 1; }
echo "portability: the core's definitions: ${defines[*]}"

mapfile -t core < <(find src -name '*.cpp' -not -path 'src/module/*' | sort)
for target in aarch64-macos x86_64-windows-gnu; do
  for f in "${core[@]}"; do
    "$zig" c++ -target "$target" -std=c++17 -c -O0 -o "$out/portability.o" \
      -Iinclude -Isrc -I"$out/armadillo" "${defines[@]}" "$f"
  done
  echo "portability: ${#core[@]} core sources compile for $target"
  rm -f "$out/portability.o"
done

# Configure with the system's folders hidden from CMake's searches.
configure() {  # configure NAME [cmake args]: prints CMake's output, fails on success
  local dir=$out/configure-$1; shift
  rm -rf "$dir"
  if cmake -S . -B "$dir" "$@" > "$dir.log" 2>&1; then
    echo "portability: configure succeeded without a dependency" >&2; return 1
  fi
  cat "$dir.log"
}
multiarch=$(gcc -print-multiarch)
libs="/usr/lib/$multiarch;/usr/lib/$multiarch/openblas-pthread;/lib/$multiarch;/lib/$multiarch/openblas-pthread;/usr/lib;/lib;/usr/local/lib"
check() {  # check NAME EXPECTED-MISSING [cmake args]
  local name=$1 missing=$2; shift 2
  local log; log=$(configure "$name" "$@" | tr -s ' \n' '  ')  # CMake wraps long lines
  for want in "libzelm needs $missing, which this machine lacks" \
              "apt-get install libarmadillo-dev libopenblas-dev" "dnf install armadillo-devel" \
              "brew install armadillo openblas" "conda install -c conda-forge armadillo openblas"; do
    grep -qF "$want" <<< "$log" || { echo "$log"; echo "portability: no '$want'" >&2; return 1; }
  done
  ! grep -qE "Building CXX|error:" <<< "$log"
  echo "portability: configure without $missing stops with the install message"
}
check no-armadillo "Armadillo's headers" -DCMAKE_IGNORE_PATH="/usr/include;/usr/local/include"
check no-blas "BLAS and LAPACK (OpenBLAS)" -DCMAKE_IGNORE_PATH="$libs"
check no-both "Armadillo's headers and BLAS and LAPACK (OpenBLAS)" \
  -DCMAKE_IGNORE_PATH="/usr/include;/usr/local/include;$libs"
