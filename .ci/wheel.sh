#!/usr/bin/env bash
# Builds the release wheels and the sdist from a clean checkout the way a
# release does (tools/release_wheels.sh: manylinux_2_28 wheels for x86_64 and
# aarch64 built with Zig's clang and scipy-openblas32) and proves them:
# - auditwheel show reports manylinux_2_28 without a policy violation;
#   OpenBLAS and its Fortran runtime are bundled under renamed sonames, the
#   extension calls only the prefixed BLAS symbols, and LICENSE and
#   LICENSES_bundled.txt are in the wheel;
# - x86_64: each wheel in a fresh virtual environment (cp310 on 3.10, cp311
#   on 3.11, the abi3 wheel on 3.12 and 3.13) with nothing on PATH runs
#   every call of tests/small_calls.py: the results of the checkout build
#   within a tolerance where BLAS differs, the same exceptions and
#   messages; the extension loads nothing from outside the wheel but glibc
#   and the libgcc_s and zlib the bundled libgfortran needs;
# - aarch64: the cp311 wheel on Debian bookworm's arm64 Python 3.11 and the
#   abi3 wheel on trixie's arm64 Python 3.13, run under qemu-aarch64-static
#   with NumPy's aarch64 wheel, give the x86_64 wheel's results within the
#   tolerance, the same exceptions and messages;
# - the sdist installs in a fresh venv (building with this machine's g++,
#   Armadillo and OpenBLAS) and returns the checkout build's results bit for
#   bit;
# - the sources are ready for other compilers and platforms: the wheels'
#   build is clang's; the core compiles (to objects) for aarch64-macos
#   and x86_64-windows-gnu; a configure without Armadillo or BLAS stops with
#   the message naming what to install.
# Expects the checkout's build installed in the current Python (as .ci/run
# leaves it); the interpreters come from pyenv, or python3.X on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$root/build/wheel-check
rm -rf "$out"
mkdir -p "$out"

# Largest relative deviation (to each array's largest magnitude) allowed
# between builds with different BLAS kernels or OpenBLAS versions; the
# deviations seen are printed by each check.
rtol=1e-10

lap_start=$SECONDS
lap() {  # prints how long the part just finished took
  local s=$((SECONDS - lap_start))
  printf 'wheel: %-44s %2d min %02d s\n' "$1" $((s / 60)) $((s % 60))
  lap_start=$SECONDS
}

interpreter() {  # the newest CPython X.Y available
  local found
  found=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/$1".*/bin/python"$1" 2>/dev/null \
          | sort -V | tail -n 1)
  [ -n "$found" ] || found=$(command -v "python$1") || {
    echo "wheel: no Python $1 found" >&2; return 1; }
  echo "$found"
}

command -v qemu-aarch64-static > /dev/null || apt-get install -y qemu-user-static > /dev/null

# The results of the checkout's build, which every wheel must reproduce.
python .ci/wheel_smoke.py dump tests "$out/reference.pkl"

# A clean checkout: the committed sources only, no build folders.
git archive --format=tar --prefix=src/ HEAD | tar -x -C "$out"
lap "tools and reference results"
bash "$out/src/tools/release_wheels.sh" "$out"
lap "build: 5 wheels and the sdist"
export PATH="$out/tools/bin:$PATH"
dist=$out/dist
ls -l "$dist"

declare -A wheel_of  # "arch python" -> wheel
wheel_of[x86_64 3.10]=$(ls "$dist"/libzelm-*-cp310-cp310-*manylinux_2_28_x86_64.whl)
wheel_of[x86_64 3.11]=$(ls "$dist"/libzelm-*-cp311-cp311-*manylinux_2_28_x86_64.whl)
wheel_of[x86_64 3.12]=$(ls "$dist"/libzelm-*-cp312-abi3-*manylinux_2_28_x86_64.whl)
wheel_of[x86_64 3.13]=${wheel_of[x86_64 3.12]}
wheel_of[aarch64 3.11]=$(ls "$dist"/libzelm-*-cp311-cp311-*manylinux*_aarch64.whl)
wheel_of[aarch64 3.13]=$(ls "$dist"/libzelm-*-cp312-abi3-*manylinux*_aarch64.whl)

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
  python - "$wheel" "$arch" <<'PY'
import re, subprocess, sys, tempfile, zipfile
wheel, arch = sys.argv[1:]
z = zipfile.ZipFile(wheel)
names = z.namelist()
bundled = ["libscipy_openblas", "libgfortran"] + (["libquadmath"] if arch == "x86_64" else [])
for lib in bundled:  # renamed: libgfortran-daac5196-038a5e3c.so.5.0.0
    assert any(re.fullmatch(rf"libzelm\.libs/{lib}(-[0-9a-f]{{8}})+\.so[.0-9]*", n)
               for n in names), f"{lib} is not bundled under a renamed soname: {names}"
tag = "abi3" if "-abi3-" in wheel else re.search(r"-(cp3\d+)-cp3\d+-", wheel).group(1)
suffix = ".abi3.so" if tag == "abi3" else f".cpython-{tag[2:]}-{arch}-linux-gnu.so"
ext = [n for n in names if n.startswith("_libzelm.") and n.endswith(".so")]
assert ext == [f"_libzelm{suffix}"], f"unexpected extension {ext}"
for f in ("LICENSE", "LICENSES_bundled.txt"):
    assert f"libzelm-0.1.0.dist-info/licenses/{f}" in names, f"{f} is not in the wheel"
assert "OpenBLAS" in z.read("libzelm-0.1.0.dist-info/licenses/LICENSES_bundled.txt").decode()
with tempfile.TemporaryDirectory() as tmp:
    so = z.extract(ext[0], tmp)
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]",
                        subprocess.run(["readelf", "-d", so], capture_output=True,
                                       text=True, check=True).stdout)
    undefined = subprocess.run(["nm", "-D", "--undefined-only", so], capture_output=True,
                               text=True, check=True).stdout.split()
# Fortran-style names (dgemm_) are BLAS or LAPACK: only OpenBLAS's
# prefixed ones may be called.
plain = [s for s in undefined if re.fullmatch(r"[a-z][a-z0-9]*_", s)]
assert not plain, f"unprefixed BLAS or LAPACK symbols: {plain}"
assert not [n for n in needed if n.startswith(("libstdc++", "libgcc_s"))], needed
print(f"{wheel.rsplit('/', 1)[1]}: {len(names)} files; the extension needs {', '.join(needed)}")
PY
done
lap "auditwheel show, contents and symbols"

for version in 3.10 3.11 3.12 3.13; do
  py=$(interpreter "$version")
  venv=$out/venv-$version
  wheel=${wheel_of[x86_64 $version]}
  "$py" -m venv "$venv"
  "$venv/bin/pip" install -q "$wheel"
  echo "Python $version, $(basename "$wheel"):"
  # An environment with nothing on PATH: no compiler, cmake, ninja or
  # nanobind, and no LD_LIBRARY_PATH.
  env -i HOME="$out" PATH=/nonexistent "$venv/bin/python" - <<'PY'
import importlib.util, pathlib
import _libzelm as z

for tool in ("nanobind", "skbuild_core", "scikit_build_core", "cmake", "ninja", "ziglang"):
    assert importlib.util.find_spec(tool) is None, f"{tool} is present in the wheel's venv"
site = pathlib.Path(z.__file__).parent
assert (site / "_libzelm.pyi").exists() and (site / "_libzelm-stubs" / "py.typed").exists()
PY
  opts=(--rtol "$rtol" --runtime libgcc_s,libz --bundled libscipy_openblas,libgfortran)
  env -i HOME="$out" PATH=/nonexistent \
    "$venv/bin/python" "$root/.ci/wheel_smoke.py" check "$root/tests" "$out/reference.pkl" "${opts[@]}"
  "$venv/bin/python" "$root/.ci/wheel_smoke.py" ldd "$root/tests" "$(command -v ldd)" "${opts[@]}"
  lap "install and smoke check, x86_64 Python $version"
done

# aarch64 under emulation, against the x86_64 wheel's results (the same
# OpenBLAS version, other kernels).
env -i HOME="$out" PATH=/nonexistent "$out/venv-3.11/bin/python" \
  "$root/.ci/wheel_smoke.py" dump "$root/tests" "$out/reference-wheel.pkl"
for version in 3.11 3.13; do
  sysroot=$out/arm64-$version  # left by tools/release_wheels.sh
  site=$out/site-aarch64-$version
  "$out/tools/bin/pip" download -q --no-deps --require-hashes --only-binary=:all: \
    --platform manylinux2014_aarch64 --python-version "$version" \
    -r .ci/arm64-requirements.txt -d "$out/numpy-aarch64-$version"
  "$out/tools/bin/pip" install -q --no-deps --only-binary=:all: --platform manylinux2014_aarch64 \
    --python-version "$version" --target "$site" \
    "$out"/numpy-aarch64-"$version"/numpy-*.whl "${wheel_of[aarch64 $version]}"
  lap "aarch64 Python $version: packages"
  echo "aarch64 Python $version (qemu), $(basename "${wheel_of[aarch64 $version]}"):"
  env -i HOME="$out" PATH=/nonexistent PYTHONPATH="$site" \
    "$(command -v qemu-aarch64-static)" -L "$sysroot" "$sysroot/usr/bin/python$version" \
    "$root/.ci/wheel_smoke.py" check "$root/tests" "$out/reference-wheel.pkl" \
    --rtol "$rtol" --runtime libgcc_s,libz --bundled libscipy_openblas,libgfortran
  lap "smoke check, aarch64 Python $version (qemu)"
done

# The sdist, built and installed as pip does where no wheel fits.
py=$(interpreter 3.11)
"$py" -m venv "$out/venv-sdist"
"$out/venv-sdist/bin/pip" install -q "$dist"/libzelm-0.1.0.tar.gz
env -i HOME="$out" PATH=/nonexistent "$out/venv-sdist/bin/python" \
  "$root/.ci/wheel_smoke.py" check "$root/tests" "$out/reference.pkl" --bundled "" \
  --runtime "libstdc++,libgcc_s,libopenblas*,libgfortran,libquadmath"  # the system's, as built
lap "sdist: build, install and smoke check"

bash .ci/portability.sh "$out"
lap "other platforms' compilers, configure errors"
echo "wheels in $dist: ok"
