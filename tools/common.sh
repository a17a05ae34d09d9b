# Sourced by tools/release_wheels.sh and the CI scripts that check its
# wheels: what the release build and its checks share, written once.
# Expects `root`, the checkout (or the clean copy) being built.

# The wheels and the Pythons they are made for. The x86_64 wheels are built
# natively, one per wheel tag, each by the oldest Python of `pythons` that
# takes that tag, and checked on every Python of `pythons`. The aarch64
# wheels are cross-built against Debian's arm64 Pythons (VERSION:SUITE, the
# suite that has that Python) and checked under emulation on the same ones.
# From `abi3_python` on (pyproject.toml's wheel.py-api) a wheel uses the
# stable ABI, so 3.13's aarch64 build gives the abi3 wheel.
pythons=(3.10 3.11 3.12 3.13)
arm64_pythons=(3.11:bookworm 3.13:trixie)

# The interpreter that reads pyproject.toml (tomllib: Python 3.11 or newer)
# and that the tools' venv is made with.
tools_python=3.11

interpreter() {  # interpreter X.Y: the newest CPython X.Y available
  local found
  found=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/$1".*/bin/python"$1" 2>/dev/null \
          | sort -V | tail -n 1)
  [ -n "$found" ] || found=$(command -v "python$1") || {
    echo "$(basename "$0"): no Python $1 found" >&2; return 1; }
  echo "$found"
}

project_setting() {  # project_setting TABLE KEY: a value of pyproject.toml
  "$(interpreter "$tools_python")" -c 'import sys, tomllib
value = tomllib.load(open(sys.argv[1], "rb"))
for key in sys.argv[2:]:
    value = value[key]
print(value)' "$root/pyproject.toml" "$@"
}

build_requirements() {  # what a build without isolation installs, one per line:
  # pyproject.toml's build requirements, and the CMake (CMakeLists.txt's
  # minimum) and Ninja that scikit-build-core would fetch itself
  "$(interpreter "$tools_python")" -c 'import sys, tomllib
print(*tomllib.load(open(sys.argv[1], "rb"))["build-system"]["requires"], sep="\n")' "$root/pyproject.toml"
  sed -nE 's/^cmake_minimum_required\(VERSION ([0-9]+\.[0-9]+)[^0-9].*/cmake>=\1/p' "$root/CMakeLists.txt"
  echo ninja
}

release_version=$(project_setting project version)
abi3_python=$(project_setting tool scikit-build wheel py-api | sed -E 's/^cp3([0-9]+)$/3.\1/')

wheel_tag() {  # wheel_tag X.Y: the tag of the wheel Python X.Y installs
  if [ "$(printf '%s\n' "$abi3_python" "$1" | sort -V | head -n 1)" = "$abi3_python" ]; then
    echo "cp${abi3_python/./}-abi3"
  else
    echo "cp${1/./}-cp${1/./}"
  fi
}

zig_of() {  # zig_of OUT: Zig's executable in the tools venv release_wheels.sh left in OUT
  "$1/tools/bin/python" -c 'import ziglang, pathlib; print(pathlib.Path(ziglang.__file__).parent / "zig")'
}
