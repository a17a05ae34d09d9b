"""Smoke check of an installed _libzelm, used by .ci/wheel.sh.

    python wheel_smoke.py dump TESTS_DIR OUT
        Runs every call of TESTS_DIR/small_calls.py against the _libzelm on
        sys.path (the build from the checkout) and writes the results to OUT.
    python wheel_smoke.py check TESTS_DIR REF [options]
        Runs the same calls against the installed wheel and fails unless every
        result equals the one in REF bit for bit (exceptions: same type and
        message), the test suite's module _libzelm_testing imports, and
        neither loaded a shared object from outside the wheel except the C
        and C++ runtimes.
    python wheel_smoke.py ldd TESTS_DIR LDD [options]
        Resolves the installed extension's dependencies with the dynamic
        loader (LDD: path of ldd) and applies the same rule to them.
    python wheel_smoke.py clean
        Checks that the environment holds the installed wheel and not the
        tools that built it (nanobind, scikit-build-core, CMake, Ninja,
        Zig), and that the stubs are installed beside the module.
    python wheel_smoke.py contents WHEEL ARCH VERSION
        Checks a wheel file without installing it: OpenBLAS and its Fortran
        runtime bundled under renamed sonames, the extension and the test
        suite's module named for its tag and ARCH, the licenses in
        VERSION's dist-info; neither needs libstdc++ or libgcc_s, and both
        call only OpenBLAS's prefixed BLAS and LAPACK symbols.

Options: --rtol R compares floating-point results within a relative
tolerance R of the largest magnitude of each array (for a build with
another BLAS, whose summation order differs; a rotation's axes up to
their signs, which are LAPACK's) and prints the largest deviation;
everything else stays exact. --runtime a,b names the system
libraries the extension may load besides glibc (default: libstdc++,
libgcc_s; a name ending in * stands for its prefix); --bundled a,b the libraries that must come from the wheel
(default: libopenblas, libgfortran; empty for a build from source).

Results are stored as plain tuples of bytes and strings so that the file
does not depend on the NumPy version of the environment that reads it.
"""

import argparse
import importlib.metadata
import os
import pathlib
import pickle
import re
import subprocess
import sys
import tempfile
import zipfile

# NumPy, imported by the modes that make calls: `contents` runs in the
# release tools' environment, which has none.
np = None

# glibc (with its libm and loader) is on every manylinux system; which
# other runtimes a build may take from the system is an option.
GLIBC = r"libc|libm|libmvec|libpthread|libdl|librt"
SYSTEM = None
BUNDLED = ()


def system_pattern(runtime):
    # a name ending in * stands for its prefix (libopenblas* takes
    # Debian's libopenblasp-r0.3.21.so)
    names = "|".join([GLIBC] + [re.escape(n[:-1]) + r"[-.\w]*" if n.endswith("*")
                                else re.escape(n) for n in runtime])
    return re.compile(rf"^({names})\.so(\.[0-9]+)*$"
                      r"|^ld-linux[-.\w]*\.so(\.[0-9]+)*$|^linux-vdso\.so\.1$")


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
    """Each bundled library is mapped: the wheel's copy, or one of the same
    soname loaded before (auditwheel's names carry a hash of the file's
    contents, so NumPy's libgfortran of the same build has the same name
    and the loader shares it)."""
    names = {os.path.basename(p) for p in inside}
    for prefix in BUNDLED:
        found = [p for p in paths if os.path.basename(p).startswith(prefix)
                 and (os.path.realpath(p) in inside or os.path.basename(p) in names)]
        assert found, f"{prefix} is not loaded from the wheel"
        for p in found:
            if os.path.realpath(p) not in inside:
                print(f"  the wheel's soname, loaded before: {p}")


def restore(c):
    """The NumPy array of a canonical ndarray result, or None."""
    if c[0] != "ndarray":
        return None
    return np.frombuffer(c[4], dtype=np.dtype(c[1])).reshape(c[2])


def deviation(ref, got, signed_columns=False):
    """Largest deviation of got from ref relative to the largest magnitude
    of the array it is in; 0 for equal results, inf for different kinds.
    With signed_columns (a rotation's axes, whose signs are whatever LAPACK
    returns, so that another LAPACK build may flip one), each column of got
    is compared with its sign matched to ref's."""
    if ref == got:
        return 0.0
    if type(ref) is not tuple or type(got) is not tuple or len(ref) != len(got):
        return float("inf")
    if ref[0] == "ndarray" and got[0] == "ndarray":
        if ref[1:4] != got[1:4] or np.dtype(ref[1]).kind != "f":
            return float("inf")
        a, b = restore(ref), restore(got)
        if not (np.isfinite(a) == np.isfinite(b)).all():
            return float("inf")
        if signed_columns and a.ndim == 2 and np.isfinite(a).all() and np.isfinite(b).all():
            flip = np.abs(a - b).max(axis=0) > np.abs(a + b).max(axis=0)
            b = np.where(flip, -b, b)
        finite = np.isfinite(a)
        scale = max(float(np.abs(a[finite]).max(initial=0.0)), 1e-300)
        return float(np.abs(a[finite] - b[finite]).max(initial=0.0)) / scale
    if ref[0] == "float" and got[0] == "float":
        x, y = float.fromhex(ref[1]), float.fromhex(got[1])
        return abs(x - y) / max(abs(x), 1e-300)
    if ref[0] in ("tuple", "list", "dict") and ref[0] == got[0]:
        if ref[0] == "dict":
            if [k for k, _ in ref[1]] != [k for k, _ in got[1]]:
                return float("inf")
            return max([deviation(r, g, k == "rotation") for (k, r), (_, g) in zip(ref[1], got[1])],
                       default=0.0)
        if len(ref[1]) != len(got[1]):
            return float("inf")
        return max([deviation(r, g) for r, g in zip(ref[1], got[1])], default=0.0)
    return float("inf")


def line_weights_smoke(z):
    """libzelm.line_weights of the wheel equals accumulate_stanza per
    conversation added into the units' rows."""
    import libzelm
    rng = np.random.default_rng(3)
    codes = (rng.random((60, 5)) < 0.4).astype(np.uint8)
    conversation = np.repeat([4, 1, 9], 20)
    unit = rng.integers(0, 6, 60)
    want = np.zeros((6, 10))
    for a in (0, 20, 40):
        np.add.at(want, unit[a:a + 20], z.accumulate_stanza(codes[a:a + 20].astype(float), 3))
    got = libzelm.line_weights(codes, conversation, unit, 6, window_back=3)
    assert got.tobytes() == want.tobytes(), "libzelm.line_weights differs"
    print(f"{libzelm.__file__}: line_weights equals accumulate_stanza with np.add.at")


def clean():
    import importlib.util
    for tool in ("nanobind", "skbuild_core", "scikit_build_core", "cmake", "ninja", "ziglang"):
        assert importlib.util.find_spec(tool) is None, f"{tool} is present in the wheel's venv"
    import _libzelm
    site = pathlib.Path(_libzelm.__file__).parent
    for mod in ("_libzelm", "libzelm"):
        assert (site / f"{mod}.pyi").exists() and (site / f"{mod}-stubs" / "py.typed").exists()


def contents(wheel, arch, version):
    z = zipfile.ZipFile(wheel)
    names = z.namelist()
    bundled = ["libscipy_openblas", "libgfortran"] + (["libquadmath"] if arch == "x86_64" else [])
    for lib in bundled:  # renamed: libgfortran-daac5196-038a5e3c.so.5.0.0
        assert any(re.fullmatch(rf"libzelm\.libs/{lib}(-[0-9a-f]{{8}})+\.so[.0-9]*", n)
                   for n in names), f"{lib} is not bundled under a renamed soname: {names}"
    tag = "abi3" if "-abi3-" in wheel else re.search(r"-(cp3\d+)-cp3\d+-", wheel).group(1)
    suffix = ".abi3.so" if tag == "abi3" else f".cpython-{tag[2:]}-{arch}-linux-gnu.so"
    # the modules _libzelm and libzelm and the test suite's module, all named
    # for the wheel's tag (an abi3 wheel's test module must import on every
    # Python it serves too)
    exts = sorted(n for n in names if "/" not in n and n.endswith(".so"))
    assert exts == [f"_libzelm{suffix}", f"_libzelm_testing{suffix}", f"libzelm{suffix}"], \
        f"unexpected extensions {exts}"
    licenses = f"libzelm-{version}.dist-info/licenses"
    for f in ("LICENSE", "LICENSES_bundled.txt"):
        assert f"{licenses}/{f}" in names, f"{f} is not in the wheel"
    assert "OpenBLAS" in z.read(f"{licenses}/LICENSES_bundled.txt").decode()
    for ext in exts:
        with tempfile.TemporaryDirectory() as tmp:
            so = z.extract(ext, tmp)
            needed = re.findall(r"\(NEEDED\).*\[(.+)\]",
                                subprocess.run(["readelf", "-d", so], capture_output=True,
                                               text=True, check=True).stdout)
            undefined = subprocess.run(["nm", "-D", "--undefined-only", so], capture_output=True,
                                       text=True, check=True).stdout.split()
        # Fortran-style names (dgemm_) are BLAS or LAPACK: only OpenBLAS's
        # prefixed ones may be called.
        plain = [s for s in undefined if re.fullmatch(r"[a-z][a-z0-9]*_", s)]
        assert not plain, f"{ext}: unprefixed BLAS or LAPACK symbols: {plain}"
        assert not [n for n in needed if n.startswith(("libstdc++", "libgcc_s"))], (ext, needed)
        print(f"{wheel.rsplit('/', 1)[1]}: {len(names)} files; {ext} needs {', '.join(needed)}")


def main():
    global SYSTEM, BUNDLED, np
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    for mode in ("dump", "check", "ldd"):
        calls = modes.add_parser(mode)
        calls.add_argument("tests_dir")
        calls.add_argument("target")
        calls.add_argument("--rtol", type=float, default=None)
        calls.add_argument("--runtime", default="libstdc++,libgcc_s")
        calls.add_argument("--bundled", default="libopenblas,libgfortran")
    modes.add_parser("clean")
    wheel = modes.add_parser("contents")
    for arg in ("wheel", "arch", "version"):
        wheel.add_argument(arg)
    opts = parser.parse_args()
    if opts.mode == "clean":
        clean()
        return
    if opts.mode == "contents":
        contents(opts.wheel, opts.arch, opts.version)
        return
    import numpy
    np = numpy
    mode, tests_dir, target = opts.mode, opts.tests_dir, opts.target
    SYSTEM = system_pattern([n for n in opts.runtime.split(",") if n])
    BUNDLED = tuple(n for n in opts.bundled.split(",") if n)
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
    import _libzelm_testing  # the suite's module imports wherever the wheel installs
    line_weights_smoke(_libzelm)
    print(f"{_libzelm_testing.__file__}: cpu_features() = {_libzelm_testing.cpu_features()}")
    loaded = mapped_objects() - before
    print(f"{_libzelm.__file__} loaded:")
    foreign = judge(loaded, inside)
    assert not foreign, f"the extension loaded libraries from outside the wheel: {foreign}"
    require_bundled(mapped_objects(), inside)

    reference = dict(pickle.loads(pathlib.Path(target).read_bytes()))
    assert len(reference) == len(results), "the reference holds other calls"
    if opts.rtol is None:
        differ = [label for label, r in results if reference[label] != r]
        assert not differ, f"results differ from the reference: {differ}"
        print(f"{len(results)} calls of {len(small_calls.FUNCTIONS)} functions: "
              f"results equal to the reference")
        return
    devs = {label: deviation(reference[label], r) for label, r in results}
    inexact = {k: v for k, v in devs.items() if v > 0}
    for label, dev in sorted(inexact.items(), key=lambda kv: -kv[1]):
        print(f"  {label}: largest relative deviation {dev:.2e}")
    differ = [k for k, v in inexact.items() if not v <= opts.rtol]
    assert not differ, f"results differ from the reference by more than {opts.rtol}: {differ}"
    print(f"{len(results)} calls of {len(small_calls.FUNCTIONS)} functions: "
          f"{len(results) - len(inexact)} equal to the reference, {len(inexact)} within "
          f"{opts.rtol:g}; exceptions of equal types and messages")

if __name__ == "__main__":
    main()
