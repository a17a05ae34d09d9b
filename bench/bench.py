"""Times every function of _libzelm against its NumPy equivalent.

    python bench/bench.py            # all areas
    python bench/bench.py layout     # only the cases of bench/cases_layout.py

Columns: module median, NumPy median, ratio NumPy / module (higher is
better for the module). Both sides run with the same BLAS thread count.
"""

from __future__ import annotations

import importlib
import os
import pathlib
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))  # the tests' NumPy references

from harness import report, run_case  # noqa: E402


def main(argv: list[str]) -> int:
    known = sorted(p.stem[len("cases_"):] for p in HERE.glob("cases_*.py"))
    unknown = [a for a in argv if a not in known]
    if unknown:
        print(f"unknown area {unknown[0]!r}; the areas are: {', '.join(known)}", file=sys.stderr)
        return 2
    areas = argv or known
    print(f"OPENBLAS_NUM_THREADS={os.environ['OPENBLAS_NUM_THREADS']}")
    print(f"{'case':<58} {'module':>13} {'numpy':>13} {'ratio':>9}")
    for area in areas:
        mod = importlib.import_module(f"cases_{area}")
        print(f"-- {area}")
        for case in mod.cases():
            print(report(run_case(case)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
