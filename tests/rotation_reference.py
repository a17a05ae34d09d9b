"""Independent NumPy references for the completion of a rotation."""

import numpy as np


def unit_vector_completion(placed, count):
    """The first `count` unit vectors e_0, e_1, ... made orthonormal to the
    columns of `placed` and to each other (Gram-Schmidt, two passes), skipping
    those of which less than 1e-8 remains."""
    p = placed.shape[0]
    basis = [placed[:, j] / np.linalg.norm(placed[:, j]) for j in range(placed.shape[1])]
    out = []
    for j in range(p):
        if len(out) == count:
            break
        v = np.eye(p)[:, j]
        for _ in range(2):
            for b in basis:
                v = v - (b @ v) * b
        x = np.linalg.norm(v)
        if x >= 1e-8:
            basis.append(v / x)
            out.append(v / x)
    return np.column_stack(out) if out else np.zeros((p, 0))


def orthonormality_error(R):
    return np.abs(R.T @ R - np.eye(R.shape[1])).max()
