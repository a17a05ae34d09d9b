#!/usr/bin/env bash
# Usage: .ci/wheel_cpython.sh VERSIONS OUT WHEEL REFERENCE [wheel_smoke.py check options]
# The abi3 wheel on CPython versions no release machine has (VERSIONS: a
# comma-separated list such as 3.14,3.15): Debian unstable's python3.X (and
# the C library they are built for) are unpacked into OUT/root through one
# private apt configuration (OUT/root.apt: its own sources list, lists and
# cache; checked against Debian's archive keyring like any apt download;
# nothing is installed on the system), and run through that root's own
# dynamic loader, since the host's glibc is older than the one the
# interpreters need. For each version, NumPy's wheel for it (pinned by hash
# in tools/pins/numpy-cp3X.txt) and WHEEL are installed into OUT/site-3.X,
# and every call of tests/small_calls.py must give REFERENCE's results
# (.ci/wheel_smoke.py check, with the options given). Called by
# .ci/wheel.sh; about a minute, most of it the download of unstable's
# package lists, which all versions share.
set -euo pipefail
IFS=, read -r -a versions <<< "$1"
out=$2 wheel=$3 reference=$4
shift 4
root_dir=$(cd "$(dirname "$0")/.." && pwd)
suite=unstable arch=amd64
root=$out/root apt_dir=$out/root.apt

source "$root_dir/tools/private_apt.sh"
rm -rf "$root" "$apt_dir"
mkdir -p "$root"
private_apt "$apt_dir" "$suite" "$arch"

# The interpreters and what they need to run (pre-dependencies included:
# libc6 of python3.X-minimal); Recommends and virtual packages left out.
mapfile -t pkgs < <(apt-cache "${apt_opts[@]}" depends --recurse --no-recommends \
  --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
  "${versions[@]/#/python}" | grep -E '^[a-z0-9]' | sort -u)
(cd "$apt_dir/archives" && apt-get -q "${apt_opts[@]}" download "${pkgs[@]}" > /dev/null)
for deb in "$apt_dir"/archives/*.deb; do dpkg -x "$deb" "$root"; done
loader=$root/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2
[ -x "$loader" ] || loader=$root/lib64/ld-linux-x86-64.so.2
[ -e "$loader" ] || { echo "wheel_cpython: no dynamic loader in $root" >&2; exit 1; }
libc=$(dpkg-deb -f "$(ls "$apt_dir"/archives/libc6_*.deb)" Version)
echo "wheel_cpython: glibc $libc from $mirror $suite (${#pkgs[@]} packages)"

for py in "${versions[@]}"; do
  [ -x "$root/usr/bin/python$py" ] || { echo "wheel_cpython: no python$py in $root" >&2; exit 1; }
  version=$(dpkg-deb -f "$(ls "$apt_dir"/archives/python"$py"-minimal_*.deb)" Version)
  # NumPy's wheel for this version, pinned by hash; the wheel under test beside it.
  site=$out/site-$py numpy_dir=$out/numpy-cp${py/./}
  rm -rf "$site" "$numpy_dir"
  pip download -q --no-deps --require-hashes --only-binary=:all: \
    --platform manylinux_2_28_x86_64 --python-version "$py" \
    -r "$root_dir/tools/pins/numpy-cp${py/./}.txt" -d "$numpy_dir"
  # (pip install checks a wheel file's Requires-Python against the Python
  # running pip, not --python-version; the download above checked it
  # against $py)
  pip install -q --no-deps --only-binary=:all: --platform manylinux_2_28_x86_64 \
    --python-version "$py" --ignore-requires-python --target "$site" "$numpy_dir"/numpy-*.whl "$wheel"

  # The root's loader with the root's libraries first; the interpreter finds
  # its standard library from its own path, under the root.
  run=("$loader" --library-path "$root/usr/lib/x86_64-linux-gnu:$root/lib/x86_64-linux-gnu"
       "$root/usr/bin/python$py")
  env -i HOME="$out" PATH=/nonexistent PYTHONPATH="$site" "${run[@]}" -c \
    'import sys, numpy; print(f"wheel_cpython: Python {sys.version.split()[0]}, NumPy {numpy.__version__}")'
  echo "Python $py $version (Debian $suite), $(basename "$wheel"):"
  env -i HOME="$out" PATH=/nonexistent PYTHONPATH="$site" "${run[@]}" \
    "$root_dir/.ci/wheel_smoke.py" check "$root_dir/tests" "$reference" "$@"
done
