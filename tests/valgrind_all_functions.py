"""Calls every _libzelm function and libzelm.line_weights, on their
returning and their failing paths, for a memory checker run
(.ci/valgrind.sh): small inputs, each call once."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _libzelm  # noqa: E402
import libzelm  # noqa: E402
import numpy as np  # noqa: E402
import small_calls  # noqa: E402

for case in small_calls.CALLS:
    small_calls.call(_libzelm, case)
print(f"valgrind_all_functions: {len(small_calls.CALLS)} calls over "
      f"{len(small_calls.FUNCTIONS)} functions")

# libzelm.line_weights: every code type and kernel, both layouts, a tail and
# an unbounded window, and each error
rng = np.random.default_rng(1)
on = rng.random((40, 6)) < 0.4
conversation, unit = np.repeat([3, 1, 8, 2], 10), rng.integers(0, 5, 40).astype(np.int32)
n_calls = 0
for codes in (on, on.astype(np.uint8), (on * -3).astype(np.int8), on * 0.5,
              np.zeros((40, 70), np.uint8)):
    for window_back, window_forward, ordered in ((4, 0, False), (3, 2, False),
                                                 (2147483647, 0, True), (1, 2147483647, False)):
        libzelm.line_weights(codes, conversation, unit, 5, window_back, window_forward,
                             True, ordered)
        n_calls += 1
# binary counts from which codes are on: counters of 16, 32 and 64 codes,
# lines read in words of 8 codes or 16 at once, and heads short, counted,
# and longer than the masks kept
on_long = rng.random((150, 64)) < 0.3
for codes in (*(on_long[:, :k].astype(np.uint8) for k in (5, 12, 20, 40)), on_long):
    for window_back in (4, 12, 100):
        for ordered in (False, True):
            libzelm.line_weights(codes, np.zeros(150, np.int64), np.arange(150) % 3, 3,
                                 window_back, 0, True, ordered)
            n_calls += 1
for bad in ((on, conversation[:-1], unit, 5), (on, conversation, unit, 4),
            (on, np.tile([1, 2], 20), unit, 5),
            (on, conversation, unit, -1)):
    try:
        libzelm.line_weights(*bad)
    except ValueError:
        n_calls += 1
print(f"valgrind_all_functions: libzelm.line_weights {n_calls} calls")
