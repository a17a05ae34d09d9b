#!/usr/bin/env bash
# Usage: tools/arm64_python.sh ROOT SUITE PYVERSION
# Unpacks Debian's arm64 CPython PYVERSION (with its headers, for the cross
# build's pyconfig.h) and the libraries it needs into ROOT, for running
# under qemu-aarch64-static -L ROOT. The packages come through a private apt
# configuration in ROOT.apt (its own sources list, lists and cache) from
# the Debian mirror of this machine's apt setup, checked against Debian's
# archive keyring like any apt download; nothing is installed on the
# system. Example: tools/arm64_python.sh build/arm64-3.11 bookworm 3.11
set -euo pipefail
root=$1 suite=$2 py=$3
apt_dir=$root.apt

source "$(dirname "$0")/private_apt.sh"
mkdir -p "$root"
private_apt "$apt_dir" "$suite" arm64

# The interpreter, its headers and their dependencies, pre-dependencies
# included (libc6 of python3.X-minimal, ...); Recommends and virtual
# packages left out.
mapfile -t pkgs < <(apt-cache "${apt_opts[@]}" depends --recurse --no-recommends \
  --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
  "python$py" "libpython$py-dev" | grep -E '^[a-z0-9]' | sort -u)
# Only what running Python needs: no compilers, perl or kernel headers.
keep=()
for p in "${pkgs[@]}"; do
  case $p in
    gcc*|cpp*|g++*|binutils*|perl*|libperl*|linux-libc-dev|libc6-dev|libc-dev-bin|\
    libgcc-*-dev|libstdc++-*-dev|libcrypt-dev|libnsl-dev|libtirpc-dev|rpcsvc-proto|\
    *-dev) [[ $p == "libpython$py-dev" ]] && keep+=("$p") ;;
    *) keep+=("$p") ;;
  esac
done
(cd "$apt_dir/archives" && apt-get -q "${apt_opts[@]}" download "${keep[@]}" >/dev/null)
for deb in "$apt_dir"/archives/*.deb; do dpkg -x "$deb" "$root"; done
# merged /usr (trixie): the packages ship /usr/lib only; the loader is
# looked up as /lib/ld-linux-aarch64.so.1
for d in lib bin sbin; do
  [ -e "$root/$d" ] || ln -s "usr/$d" "$root/$d"
done
[ -x "$root/usr/bin/python$py" ] || { echo "arm64_python: no python$py in $root" >&2; exit 1; }
echo "arm64_python: Python $py from $mirror $suite in $root (${#keep[@]} packages)"
