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


def coded_lines(rng: np.random.Generator, n_lines: int, codes: int = 12, density: float = 0.25,
                speakers: int = 4, id_type=np.int64):
    """Coded lines as a corpus holds them: conversations of 30 to 150 lines
    (whole conversations, at least n_lines lines in all), `speakers` units
    per conversation, 8-bit codes on at `density`. Returns the uint8 codes,
    the conversation and unit of each line, n_units and the conversations'
    bounds."""
    lens = rng.integers(30, 151, n_lines // 30 + 2)
    lens = lens[:int(np.searchsorted(np.cumsum(lens), n_lines)) + 1]
    N = int(lens.sum())
    codes8 = np.empty((N, codes), np.uint8)
    step = 1 << 22  # made in blocks, so that no float table of the corpus's size exists
    for a in range(0, N, step):
        b = min(N, a + step)
        codes8[a:b] = rng.random((b - a, codes), dtype=np.float32) < density
    conversation = np.repeat(np.arange(len(lens), dtype=id_type), lens)
    unit = conversation * speakers + rng.integers(0, speakers, N, dtype=id_type)
    return codes8, conversation, unit, len(lens) * speakers, np.r_[0, np.cumsum(lens)]
