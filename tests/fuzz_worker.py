"""Runs generated calls of one _libzelm function in its own process.

    python tests/fuzz_worker.py FUNCTION EXAMPLES SEED

FUNCTION "all" runs every function in turn, in one process.

Every call must either return or raise one of the module's documented
exception types, and must leave its array arguments unchanged. The worker
prints one line "calls=<n> returned=<n> raised=<n>" and exits 0; any other
exception fails the run with exit code 1 and the falsifying arguments.
A crash ends the process with a signal, which the parent reports.

Its address space is capped (LIBZELM_FUZZ_MEMORY_GB above the import,
default 3), so an allocation that runs away becomes a MemoryError here
rather than the machine's out-of-memory kill. Sanitizer runs reserve
terabytes of shadow address space and skip the cap.
"""

import os
import resource
import sys

import numpy as np
from hypothesis import HealthCheck, Phase, given, seed, settings

sys.path.insert(0, os.path.dirname(__file__))
import fuzz_strategies  # noqa: E402

import _libzelm  # noqa: E402

ALLOWED = (TypeError, ValueError, RuntimeError, IndexError, OverflowError, MemoryError)


def vm_size_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    return 0


def cap_address_space():
    if "asan" in os.environ.get("LD_PRELOAD", "") or "valgrind" in os.environ.get("LD_PRELOAD", ""):
        return
    extra = float(os.environ.get("LIBZELM_FUZZ_MEMORY_GB", "3"))
    limit = vm_size_bytes() + int(extra * 2**30)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))


def snapshot(args, kwargs):
    arrays = [a for a in list(args) + list(kwargs.values()) if isinstance(a, np.ndarray)]
    return [(a, a.copy()) for a in arrays if a.dtype != object]


def check_result(name, result):
    """Light structural checks: the result is made of fresh, sane objects."""
    if isinstance(result, dict):
        parts = list(result.values())
    elif isinstance(result, tuple):
        parts = list(result)
    else:
        parts = [result]
    for part in parts:
        if isinstance(part, np.ndarray):
            assert part.flags.owndata or part.base is not None
            assert part.dtype in (np.float64, np.int64), (name, part.dtype)
        else:
            assert isinstance(part, (int, float, list)), (name, type(part))


def fuzz(name, examples, run_seed):
    fn = getattr(_libzelm, name)
    strategy = fuzz_strategies.STRATEGIES[name]
    counts = {"calls": 0, "returned": 0, "raised": 0}

    @seed(run_seed)
    @settings(max_examples=examples, deadline=None, database=None,
              phases=[Phase.generate, Phase.shrink], suppress_health_check=list(HealthCheck),
              print_blob=False)
    @given(strategy)
    def run(call):
        args, kwargs = call
        before = snapshot(args, kwargs)
        counts["calls"] += 1
        try:
            result = fn(*args, **kwargs)
        except ALLOWED:
            counts["raised"] += 1
        else:
            counts["returned"] += 1
            check_result(name, result)
        for array, copy in before:
            assert np.array_equal(array, copy, equal_nan=True), "an input array was written"

    try:
        run()
    except Exception as exc:  # the falsifying example is printed by hypothesis
        print(f"FAILED {name}: {type(exc).__name__}: {exc}", flush=True)
        return 1
    print(f"{name}: " + "calls={calls} returned={returned} raised={raised}".format(**counts),
          flush=True)
    return 0


def main():
    name, examples, run_seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    cap_address_space()
    names = list(fuzz_strategies.STRATEGIES) if name == "all" else [name]
    return max(fuzz(n, examples, run_seed) for n in names)


if __name__ == "__main__":
    sys.exit(main())
