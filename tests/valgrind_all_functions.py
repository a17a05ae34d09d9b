"""Calls every _libzelm function, on its returning and its failing paths,
for a memory checker run (.ci/valgrind.sh): small inputs, each call once."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _libzelm  # noqa: E402
import small_calls  # noqa: E402

for case in small_calls.CALLS:
    small_calls.call(_libzelm, case)
print(f"valgrind_all_functions: {len(small_calls.CALLS)} calls over "
      f"{len(small_calls.FUNCTIONS)} functions")
