"""Inputs shared by bench/'s rows and bench/compare_builds.py, each made
from the caller's own random generator."""

from __future__ import annotations

import numpy as np


def points(rng: np.random.Generator, n: int, p: int) -> np.ndarray:
    """Centred points with decaying variance per dimension, as ZELM points are."""
    X = rng.normal(size=(n, p)) * np.geomspace(3.0, 0.05, p)
    return X - X.mean(axis=0)


def echo_conversations(rng: np.random.Generator, count: int = 200, lines: int = 300,
                       codes: int = 12) -> list[np.ndarray]:
    """Binary codes of which two in five lines echo the line three before,
    so that the lags carry structure."""
    convs = []
    for _ in range(count):
        x = (rng.random((lines, codes)) < 0.3).astype(float)
        echo = rng.random(lines) < 0.4
        for t in range(3, lines):
            if echo[t]:
                x[t] = x[t - 3]
        convs.append(x)
    return convs
