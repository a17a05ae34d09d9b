# Typed signature for the generated libzelm.pyi.

libzelm.__prefix__:
    \from typing import Any
    \import numpy
    \from numpy.typing import NDArray

    Codes = NDArray[Any]
    """A two-dimensional array of codes: float64 or 8-bit codes (bool, int8, uint8) are read as they are, other numbers converted to float64."""

    LineIntegers = NDArray[numpy.integer[Any]]
    """A one-dimensional integer array, one value per line (int32 or int64 read as they are)."""

libzelm\.line_weights$:
    def line_weights(codes: Codes, conversation: LineIntegers, unit: LineIntegers, n_units: int, window_back: int = 1, window_forward: int = 0, binary: bool = True, ordered: bool = False) -> NDArray[numpy.float64]:
        \doc
