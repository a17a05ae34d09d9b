"""The core's copies of the linear-algebra library's error texts (raised
where the core checks ahead of the work) against what the library itself
throws for the same access or operation."""

import numpy as np
import pytest

import _libzelm_testing as t

ACCESSES = ["element", "elem", "col", "row", "rows"]
SIZES = [("addition", 2, 2, 3, 3), ("matrix multiplication", 5, 4, 3, 1),
         ("copy into submatrix", 1, 2, 1, 3)]

# name: (the core's helper, the library's own check)
CASES = {
    **{f"bounds {a}": (lambda a=a: t.helper_bounds_error(a),
                       lambda a=a: t.library_bounds_error(a)) for a in ACCESSES},
    **{f"size {s[0]}": (lambda s=s: t.helper_size_error(*s),
                        lambda s=s: t.library_size_error(*s)) for s in SIZES},
    "require_row": (lambda: t.require_row(np.zeros((2, 3)), 2),
                    lambda: t.library_bounds_error("row")),
}


def raised(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


@pytest.mark.parametrize("name", CASES)
def test_helper_raises_what_the_library_raises(name):
    helper, library = CASES[name]
    want = raised(library)
    assert want[0] in (IndexError, RuntimeError), want  # the library failed
    assert raised(helper) == want


def test_require_row_passes_rows_that_exist():
    assert t.require_row(np.zeros((2, 3)), 1) is None
