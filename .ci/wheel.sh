#!/usr/bin/env bash
# Builds the release wheels and the sdist from a clean checkout the way a
# release does (tools/release_wheels.sh: manylinux_2_28 wheels for x86_64 and
# aarch64 built with Zig's clang and scipy-openblas32) and proves them:
# - auditwheel show reports manylinux_2_28 without a policy violation;
#   OpenBLAS and its Fortran runtime are bundled under renamed sonames, the
#   extension calls only the prefixed BLAS symbols, and LICENSE and
#   LICENSES_bundled.txt are in the wheel;
# - the build does not depend on the caller's Python: it runs from an
#   activated virtual environment (a Python 3.11 one without NumPy, as a
#   maintainer's shell might have), whose interpreter the cross builds'
#   CMake would otherwise take for their own;
# - x86_64: each wheel in a fresh virtual environment, on every Python it
#   serves (cp310 on 3.10, cp311 on 3.11, the abi3 wheel on 3.12 and later;
#   tools/common.sh lists them, and on Debian unstable's 3.14 and 3.15:
#   .ci/wheel_cpython.sh), with nothing on PATH, runs every call of
#   tests/small_calls.py: the results of the checkout build
#   within a tolerance where BLAS differs, the same exceptions and
#   messages; the extension loads nothing from outside the wheel but glibc
#   and the libgcc_s and zlib the bundled libgfortran needs;
# - aarch64: each wheel on the Debian arm64 Python it was built against
#   (tools/common.sh: cp311 on bookworm's 3.11, abi3 on trixie's 3.13), run
#   under qemu-aarch64-static with NumPy's aarch64 wheel, give the x86_64
#   wheel's results within the tolerance, the same exceptions and messages;
# - the sdist installs in a fresh venv (building with this machine's g++,
#   Armadillo and OpenBLAS) and returns the checkout build's results bit for
#   bit;
# - the sources are ready for other compilers and platforms: the wheels'
#   build is clang's; the core compiles (to objects) for aarch64-macos
#   and x86_64-windows-gnu; a configure without Armadillo or BLAS stops with
#   the message naming what to install.
# Expects the checkout's build installed in the current Python (as .ci/run
# leaves it); the interpreters come from pyenv, or python3.X on PATH. The
# Pythons, the wheel tags and the version are tools/common.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/common.sh

out=$root/build/wheel-check
rm -rf "$out"
mkdir -p "$out"

# Largest relative deviation (to each array's largest magnitude) allowed
# between builds with different BLAS kernels or OpenBLAS versions; the
# deviations seen are printed by each check.
rtol=1e-10
# The options of every check of a release wheel: that tolerance, the
# libraries it may load from the system, the ones it must bundle.
smoke_opts=(--rtol "$rtol" --runtime libgcc_s,libz --bundled libscipy_openblas,libgfortran)

lap_start=$SECONDS
lap() {  # prints how long the part just finished took
  local s=$((SECONDS - lap_start))
  printf 'wheel: %-44s %2d min %02d s\n' "$1" $((s / 60)) $((s % 60))
  lap_start=$SECONDS
}

command -v qemu-aarch64-static > /dev/null || apt-get install -y qemu-user-static > /dev/null

# The results of the checkout's build, which every wheel must reproduce.
python .ci/wheel_smoke.py dump tests "$out/reference.pkl"

# A clean checkout: the committed sources only, no build folders.
git archive --format=tar --prefix=src/ HEAD | tar -x -C "$out"
# The caller's virtual environment, activated for the build.
caller=$out/caller-venv
"$(interpreter "$tools_python")" -m venv "$caller"
lap "tools and reference results"
VIRTUAL_ENV=$caller PATH="$caller/bin:$PATH" bash "$out/src/tools/release_wheels.sh" "$out"
lap "build: the wheels and the sdist"
export PATH="$out/tools/bin:$PATH"
dist=$out/dist
ls -l "$dist"

declare -A wheel_of  # "arch python" -> wheel
for version in "${pythons[@]}"; do
  wheel_of[x86_64 $version]=$(ls "$dist/libzelm-$release_version-$(wheel_tag "$version")"-*manylinux_2_28_x86_64.whl)
done
for target in "${arm64_pythons[@]}"; do
  version=${target%%:*}
  wheel_of[aarch64 $version]=$(ls "$dist/libzelm-$release_version-$(wheel_tag "$version")"-*manylinux*_aarch64.whl)
done

for wheel in "$dist"/*.whl; do
  case $wheel in *_x86_64.whl) arch=x86_64 ;; *) arch=aarch64 ;; esac
  # manylinux_2_28 or an older glibc (auditwheel names the oldest the
  # wheel qualifies for, and tags the wheel with it too)
  auditwheel show "$wheel" > "$out/show.txt"
  tr -s ' \n' '  ' < "$out/show.txt" \
    | grep -Eq "consistent with the following platform tag: \"manylinux_2_(1[0-9]|2[0-8])_$arch\"" || {
    cat "$out/show.txt"; echo "wheel: $(basename "$wheel") is not manylinux_2_28_$arch" >&2; exit 1; }
  tr -s ' \n' '  ' < "$out/show.txt" | grep -Eo 'platform tag: "[^"]*"' | sed "s|^|  $(basename "$wheel"): |"
  ! grep -qi "violat" "$out/show.txt" || { cat "$out/show.txt"; exit 1; }
  python .ci/wheel_smoke.py contents "$wheel" "$arch" "$release_version"
done
lap "auditwheel show, contents and symbols"

for version in "${pythons[@]}"; do
  py=$(interpreter "$version")
  venv=$out/venv-$version
  wheel=${wheel_of[x86_64 $version]}
  "$py" -m venv "$venv"
  "$venv/bin/pip" install -q "$wheel"
  echo "Python $version, $(basename "$wheel"):"
  # An environment with nothing on PATH: no compiler, cmake, ninja or
  # nanobind, and no LD_LIBRARY_PATH.
  env -i HOME="$out" PATH=/nonexistent "$venv/bin/python" "$root/.ci/wheel_smoke.py" clean
  env -i HOME="$out" PATH=/nonexistent \
    "$venv/bin/python" "$root/.ci/wheel_smoke.py" check "$root/tests" "$out/reference.pkl" "${smoke_opts[@]}"
  "$venv/bin/python" "$root/.ci/wheel_smoke.py" ldd "$root/tests" "$(command -v ldd)" "${smoke_opts[@]}"
  lap "install and smoke check, x86_64 Python $version"
done
bash .ci/wheel_cpython.sh 3.14,3.15 "$out/unstable" "${wheel_of[x86_64 $abi3_python]}" "$out/reference.pkl" \
  "${smoke_opts[@]}"
lap "smoke check, x86_64 Python 3.14 and 3.15 (Debian unstable)"

# aarch64 under emulation, against the x86_64 wheel's results (the same
# OpenBLAS version, other kernels).
env -i HOME="$out" PATH=/nonexistent "$out/venv-$tools_python/bin/python" \
  "$root/.ci/wheel_smoke.py" dump "$root/tests" "$out/reference-wheel.pkl"
for target in "${arm64_pythons[@]}"; do
  version=${target%%:*}
  sysroot=$out/arm64-$version  # left by tools/release_wheels.sh
  site=$out/site-aarch64-$version
  "$out/tools/bin/pip" download -q --no-deps --require-hashes --only-binary=:all: \
    --platform manylinux2014_aarch64 --python-version "$version" \
    -r tools/pins/numpy-aarch64.txt -d "$out/numpy-aarch64-$version"
  "$out/tools/bin/pip" install -q --no-deps --only-binary=:all: --platform manylinux2014_aarch64 \
    --python-version "$version" --target "$site" \
    "$out"/numpy-aarch64-"$version"/numpy-*.whl "${wheel_of[aarch64 $version]}"
  lap "aarch64 Python $version: packages"
  echo "aarch64 Python $version (qemu), $(basename "${wheel_of[aarch64 $version]}"):"
  env -i HOME="$out" PATH=/nonexistent PYTHONPATH="$site" \
    "$(command -v qemu-aarch64-static)" -L "$sysroot" "$sysroot/usr/bin/python$version" \
    "$root/.ci/wheel_smoke.py" check "$root/tests" "$out/reference-wheel.pkl" "${smoke_opts[@]}"
  lap "smoke check, aarch64 Python $version (qemu)"
done

# The sdist, built and installed as pip does where no wheel fits. It links
# the system's OpenBLAS, as the reference's build does, and must give its
# bytes: so its clean environment keeps the caller's OpenBLAS settings (a
# machine may pin the kernels' core type with OPENBLAS_CORETYPE, and other
# kernels round otherwise).
"$(interpreter "$tools_python")" -m venv "$out/venv-sdist"
"$out/venv-sdist/bin/pip" install -q "$dist/libzelm-$release_version.tar.gz"
blas_settings=()
while IFS= read -r setting; do blas_settings+=("$setting"); done < <(env | grep '^OPENBLAS_' || true)
env -i HOME="$out" PATH=/nonexistent "${blas_settings[@]}" "$out/venv-sdist/bin/python" \
  "$root/.ci/wheel_smoke.py" check "$root/tests" "$out/reference.pkl" --bundled "" \
  --runtime "libstdc++,libgcc_s,libopenblas*,libgfortran,libquadmath"  # the system's, as built
lap "sdist: build, install and smoke check"

bash .ci/portability.sh "$out"
lap "other platforms' compilers, configure errors"
echo "wheels in $dist: ok"
