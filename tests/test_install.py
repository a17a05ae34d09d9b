"""Builds from source write nothing into the checkout.

Two installs from one read-only copy of the checkout at the same time (two
users of a shared checkout, two jobs of a cluster) both succeed, and the
copy is left as it was. Each build takes minutes, so the two run once,
side by side, in one test.
"""

import os
import pathlib
import shutil
import stat
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PRELOADED = os.environ.get("LD_PRELOAD", "")
# caches the test run itself writes, not the builds
OWN = {".git", "__pycache__", ".pytest_cache", ".hypothesis", ".mypy_cache"}


def tree(root):
    """Every path under root, with its kind, size and modification time."""
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in OWN]
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            found[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


def writable(root, on):
    """Takes the write permission of every file and folder under root away
    (on=False) or gives it back to the owner (on=True); links are left."""
    for folder, dirs, files in os.walk(root, topdown=False):
        for name in files + dirs + [""]:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                mode = os.lstat(path).st_mode
                os.chmod(path, mode | stat.S_IWUSR if on else
                         mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))


@pytest.mark.slow
@pytest.mark.skipif(not (ROOT / "pyproject.toml").is_file(), reason="not run from a checkout")
@pytest.mark.skipif("asan" in PRELOADED or "valgrind" in PRELOADED,
                    reason="the compilers must not run under the sanitizer's or valgrind's preload")
def test_two_simultaneous_installs_from_a_read_only_checkout_both_succeed(tmp_path, request):
    # a copy of the sources without the build folders, every file and folder
    # of it read-only (as a user other than its owner sees it; root may
    # still write, and the comparison of the trees below catches that)
    checkout = tmp_path / "checkout"
    shutil.copytree(ROOT, checkout, symlinks=True,
                    ignore=lambda folder, names: [n for n in names if n in OWN or
                                                  (folder == str(ROOT) and n == "build")])
    writable(checkout, False)
    request.addfinalizer(lambda: writable(checkout, True))  # so that tmp_path can go
    before = tree(checkout)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    builds = []
    for i in range(2):
        log = open(tmp_path / f"install-{i}.log", "w")
        # pip as a user runs it: an isolated build environment, the checkout
        # as the source, the installed files into a folder of their own
        builds.append((log, subprocess.Popen(
            [sys.executable, "-m", "pip", "install", "--no-deps", "--no-input",
             "--target", str(tmp_path / f"site-{i}"), str(checkout)],
            stdout=log, stderr=subprocess.STDOUT, cwd=tmp_path, env=env)))
    for i, (log, build) in enumerate(builds):
        try:
            code = build.wait(timeout=1800)
        finally:
            if build.poll() is None:
                build.kill()
            log.close()
        text = (tmp_path / f"install-{i}.log").read_text(errors="replace")
        assert code == 0, f"install {i} failed:\n{text[-4000:]}"

    after = tree(checkout)
    assert after == before, (
        f"the builds changed the checkout: {sorted(set(after) ^ set(before))[:20]} "
        f"{sorted(k for k in set(after) & set(before) if after[k] != before[k])[:20]}")

    # each install works on its own
    for i in range(2):
        site = tmp_path / f"site-{i}"
        run = subprocess.run(
            [sys.executable, "-c",
             "import _libzelm as z; print(z.__file__); print(z.undirected_connection_key(4)[1].tolist())"],
            capture_output=True, text=True, timeout=120, cwd=tmp_path,
            env={**env, "PYTHONPATH": str(site)})
        assert run.returncode == 0, run.stderr
        where, key = run.stdout.splitlines()
        assert pathlib.Path(where).parent == site
        assert key == "[1, 2, 2, 3, 3, 3]"
