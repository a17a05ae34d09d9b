#!/usr/bin/env bash
# Usage: .ci/wheel_cpython314.sh OUT WHEEL REFERENCE [wheel_smoke.py check options]
# The abi3 wheel on CPython 3.14, which no release machine has: Debian
# unstable's python3.14 (and the C library it is built for) is unpacked
# into OUT/root through a private apt configuration (OUT/root.apt: its own
# sources list, lists and cache; checked against Debian's archive keyring
# like any apt download; nothing is installed on the system), and run
# through that root's own dynamic loader, since the host's glibc is older
# than the one the interpreter needs. NumPy's cp314 wheel (pinned by hash)
# and WHEEL are installed into OUT/site, and every call of
# tests/small_calls.py must give REFERENCE's results (.ci/wheel_smoke.py
# check, with the options given). Called by .ci/wheel.sh; about a minute, most
# of it the download of unstable's package lists.
set -euo pipefail
out=$1 wheel=$2 reference=$3
shift 3
root_dir=$(cd "$(dirname "$0")/.." && pwd)
py=3.14 suite=unstable arch=amd64
root=$out/root apt_dir=$out/root.apt site=$out/site

source "$root_dir/tools/private_apt.sh"
rm -rf "$root" "$apt_dir" "$site"
mkdir -p "$root" "$site"
private_apt "$apt_dir" "$suite" "$arch"

# The interpreter and what it needs to run (pre-dependencies included:
# libc6 of python3.14-minimal); Recommends and virtual packages left out.
mapfile -t pkgs < <(apt-cache "${apt_opts[@]}" depends --recurse --no-recommends \
  --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances "python$py" \
  | grep -E '^[a-z0-9]' | sort -u)
(cd "$apt_dir/archives" && apt-get -q "${apt_opts[@]}" download "${pkgs[@]}" > /dev/null)
for deb in "$apt_dir"/archives/*.deb; do dpkg -x "$deb" "$root"; done
loader=$root/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2
[ -x "$loader" ] || loader=$root/lib64/ld-linux-x86-64.so.2
[ -x "$root/usr/bin/python$py" ] && [ -e "$loader" ] || {
  echo "cpython314: no python$py or dynamic loader in $root" >&2; exit 1; }
version=$(dpkg-deb -f "$(ls "$apt_dir"/archives/python"$py"-minimal_*.deb)" Version)
libc=$(dpkg-deb -f "$(ls "$apt_dir"/archives/libc6_*.deb)" Version)
echo "cpython314: python$py $version, glibc $libc from $mirror $suite (${#pkgs[@]} packages)"

# NumPy's cp314 wheel, pinned by hash; the wheel under test beside it.
cat > "$out/cp314-requirements.txt" <<'EOF'
numpy==2.3.5 --hash=sha256:fffe29a1ef00883599d1dc2c51aa2e5d80afe49523c261a74933df395c15c520
EOF
pip download -q --no-deps --require-hashes --only-binary=:all: \
  --platform manylinux_2_28_x86_64 --python-version "$py" \
  -r "$out/cp314-requirements.txt" -d "$out/numpy-cp314"
pip install -q --no-deps --only-binary=:all: --platform manylinux_2_28_x86_64 \
  --python-version "$py" --target "$site" "$out"/numpy-cp314/numpy-*.whl "$wheel"

# The root's loader with the root's libraries first; the interpreter finds
# its standard library from its own path, under the root.
run=("$loader" --library-path "$root/usr/lib/x86_64-linux-gnu:$root/lib/x86_64-linux-gnu"
     "$root/usr/bin/python$py")
env -i HOME="$out" PATH=/nonexistent PYTHONPATH="$site" "${run[@]}" -c \
  'import sys, numpy; print(f"cpython314: Python {sys.version.split()[0]}, NumPy {numpy.__version__}")'
echo "Python $py (Debian $suite), $(basename "$wheel"):"
env -i HOME="$out" PATH=/nonexistent PYTHONPATH="$site" "${run[@]}" \
  "$root_dir/.ci/wheel_smoke.py" check "$root_dir/tests" "$reference" "$@"
