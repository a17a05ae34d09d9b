"""Exit while a call runs is an ordinary exit: a daemon thread inside a call
when the interpreter finalizes, and a call made from a __del__ or an atexit
function at exit, end the process with status 0, as NumPy's own calls do.

Each case runs in a child process of the Python running the suite. Python
3.10 to 3.13 end a daemon thread that asks for the interpreter lock while
the interpreter finalizes; a call must let that happen (or park the
thread), never abort the process.
"""

import subprocess
import sys
from pathlib import Path

import pytest

from child_env import module_env

HERE = Path(__file__).resolve().parent

# The start of every child: the calls of a few hundred units (a few
# milliseconds each, nearly all of them without the lock), and `expected`,
# each one's result made before anything else runs.
CHILD = r"""
import atexit, os, sys, threading, time
sys.path.insert(0, {here!r})
import numpy as np
import _libzelm as z
from small_calls import bits, larger_calls

name = {name!r}
args = dict(larger_calls(np.random.default_rng(3)))[name]
fn = getattr(z, name)
expected = bits(fn(*args))

def checked(write=os.write, fn=fn, args=args, bits=bits, expected=expected):
    # everything it needs is bound here: at exit the modules' globals are gone
    ok = bits(fn(*args)) == expected
    write(1, b"same\n" if ok else b"differs\n")
"""

SCENARIOS = {
    # daemon threads calling in a loop when the script ends
    "daemon threads": r"""
def loop():
    while True:
        fn(*args)
for _ in range(3):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.1)
print("same")
""",
    # a __del__ run by the interpreter's last collection, at exit
    "__del__ at exit": r"""
class Dropped:
    def __del__(self, checked=checked):
        checked()
cycle = Dropped()
cycle.me = cycle
""",
    # a __del__ run on a daemon thread's collection while the interpreter
    # finalizes
    "__del__ on a daemon thread": r"""
class Dropped:
    def __del__(self, checked=checked):
        fn(*args)
def litter():
    while True:
        d = Dropped()
        d.me = d
        del d
threading.Thread(target=litter, daemon=True).start()
time.sleep(0.1)
print("same")
""",
    # an atexit function, with daemon threads calling meanwhile
    "atexit": r"""
atexit.register(checked)
def loop():
    while True:
        fn(*args)
threading.Thread(target=loop, daemon=True).start()
time.sleep(0.05)
""",
}

FUNCTIONS = ["zelm_svd", "node_positions", "ccd_window"]


def run(code):
    return subprocess.run([sys.executable, "-X", "faulthandler", "-c", code],
                          capture_output=True, text=True, env=module_env(), timeout=120)


@pytest.mark.parametrize("scenario", SCENARIOS)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_exit_with_a_call_running_is_an_ordinary_exit(scenario, name):
    proc = run(CHILD.format(here=str(HERE), name=name) + SCENARIOS[scenario])
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert "Fatal Python error" not in proc.stderr, proc.stderr[-3000:]
    assert proc.stdout.split() == ["same"], (proc.stdout, proc.stderr[-3000:])
