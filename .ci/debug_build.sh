# Sourced by .ci/sanitize.sh and .ci/valgrind.sh, from the checkout:
# debug_build DIR [CMake options] builds the module and the testing module
# (RelWithDebInfo) into DIR with the current Python, after installing the
# build requirements (tools/common.sh) into it.
debug_build() {
  local build=$1; shift
  local root=$PWD
  source tools/common.sh
  local requirements
  mapfile -t requirements < <(build_requirements)
  pip install -q "${requirements[@]}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -Dnanobind_DIR="$(python -m nanobind --cmake_dir)" "$@" > /dev/null
  cmake --build "$build" -j2
}
