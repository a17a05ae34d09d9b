"""Smoke check of an installed _libzelm, used by .ci/wheel.

    python wheel_smoke.py dump TESTS_DIR OUT
        Runs every call of TESTS_DIR/small_calls.py against the _libzelm on
        sys.path (the build from the checkout) and writes the results to OUT.
    python wheel_smoke.py check TESTS_DIR REF
        Runs the same calls against the installed wheel and fails unless every
        result equals the one in REF bit for bit (exceptions: same type and
        message) and the extension loaded no shared object from outside the
        wheel except the C and C++ runtimes.
    python wheel_smoke.py ldd TESTS_DIR LDD
        Resolves the installed extension's dependencies with the dynamic
        loader (LDD: path of ldd) and applies the same rule to them.

Results are stored as plain tuples of bytes and strings so that the file
does not depend on the NumPy version of the environment that reads it.
"""

import importlib.metadata
import os
import pathlib
import pickle
import re
import subprocess
import sys

import numpy as np

# The C and C++ runtimes every manylinux system provides: glibc (with its
# libm and loader), libstdc++ and libgcc.
SYSTEM = re.compile(
    r"^(libc|libm|libmvec|libpthread|libdl|librt|libstdc\+\+|libgcc_s)\.so(\.[0-9]+)*$"
    r"|^ld-linux[-.\w]*\.so(\.[0-9]+)*$|^linux-vdso\.so\.1$")
BUNDLED = ("libopenblas", "libgfortran")


def canon(x):
    """A comparable, NumPy-free form of a call's result."""
    if isinstance(x, np.ndarray):
        return ("ndarray", x.dtype.str, x.shape, x.flags.c_contiguous,
                np.ascontiguousarray(x).tobytes())
    if isinstance(x, np.generic):
        return ("scalar", x.dtype.str, x.tobytes())
    if isinstance(x, BaseException):
        return ("raises", type(x).__name__, str(x))
    if isinstance(x, float):
        return ("float", x.hex())
    if isinstance(x, dict):
        return ("dict", tuple((k, canon(v)) for k, v in x.items()))
    if isinstance(x, (list, tuple)):
        return (type(x).__name__, tuple(canon(v) for v in x))
    if x is None or isinstance(x, (bool, int, str)):
        return (type(x).__name__, x)
    raise TypeError(f"no canonical form for {type(x).__name__}")


def run_calls(module, small_calls):
    """Checks that the calls cover every function of the module; returns
    (label, canonical result) per call."""
    functions = sorted(n for n in dir(module) if not n.startswith("_")
                       and type(getattr(module, n)).__name__ == "nb_func")
    returning = sorted({c[0] for c in small_calls.CALLS if c[3] is None})
    assert functions == returning, (
        f"functions without a returning small call: {set(functions) ^ set(returning)}")
    assert len(functions) == 19, f"expected 19 functions, found {len(functions)}"
    return [(f"#{i} {case[0]}", canon(small_calls.call(module, case)))
            for i, case in enumerate(small_calls.CALLS)]


def mapped_objects():
    """Paths of the shared objects mapped into this process."""
    paths = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and ".so" in fields[5]:
                paths.add(fields[5].strip())
    return paths


def wheel_files():
    dist = importlib.metadata.distribution("libzelm")
    return {os.path.realpath(dist.locate_file(f)) for f in dist.files}


def judge(paths, inside):
    """Sorts shared objects into the wheel's own and permitted system ones;
    returns the rest."""
    foreign = []
    for path in sorted(paths):
        real = os.path.realpath(path)
        if real in inside:
            print(f"  from the wheel: {real}")
        elif SYSTEM.match(os.path.basename(path)):
            print(f"  system runtime: {path}")
        else:
            foreign.append(path)
    return foreign


def require_bundled(paths, inside):
    for prefix in BUNDLED:
        assert any(os.path.basename(p).startswith(prefix) and os.path.realpath(p) in inside
                   for p in paths), f"{prefix} is not loaded from the wheel"


def main():
    mode, tests_dir, target = sys.argv[1:4]
    sys.path.insert(0, tests_dir)
    import small_calls  # noqa: E402  (NumPy and the inputs, before the snapshot)

    if mode == "dump":
        import _libzelm
        results = run_calls(_libzelm, small_calls)
        pathlib.Path(target).write_bytes(pickle.dumps(results, protocol=4))
        print(f"{len(results)} results of {_libzelm.__file__} written to {target}")
        return

    inside = wheel_files()
    if mode == "ldd":
        import importlib.util
        ext = importlib.util.find_spec("_libzelm").origin
        out = subprocess.run([target, ext], check=True, capture_output=True, text=True).stdout
        print(f"ldd {ext}:")
        paths = {m.group(1) or m.group(2) for m in re.finditer(
            r"^\s*(?:\S+ => (/\S+)|(\S+)) \(0x[0-9a-f]+\)$", out, re.M)}
        assert not re.search(r"not found", out), out
        foreign = judge(paths, inside)
        assert not foreign, f"the extension needs libraries from outside the wheel: {foreign}"
        require_bundled(paths, inside)
        return

    before = mapped_objects()
    import _libzelm
    results = run_calls(_libzelm, small_calls)
    loaded = mapped_objects() - before
    print(f"{_libzelm.__file__} loaded:")
    foreign = judge(loaded, inside)
    assert not foreign, f"the extension loaded libraries from outside the wheel: {foreign}"
    require_bundled(loaded, inside)

    reference = dict(pickle.loads(pathlib.Path(target).read_bytes()))
    assert len(reference) == len(results), "the reference holds other calls"
    differ = [label for label, r in results if reference[label] != r]
    assert not differ, f"results differ from the checkout build's: {differ}"
    print(f"{len(results)} calls of {len(small_calls.FUNCTIONS)} functions: "
          f"results equal to the checkout build's")


if __name__ == "__main__":
    main()
