"""Timing harness shared by the bench case modules.

A case is a pair of callables that compute the same thing: ``ours`` calls
the module, ``theirs`` is the best NumPy / SciPy / scikit-learn code a user
would write instead. Both run alternately in one process after a warm-up,
their answers are checked against each other, and the medians and the
ratio theirs / ours are reported.
"""

from __future__ import annotations

import math
import statistics
import time
from dataclasses import dataclass, field
from typing import Any, Callable


@dataclass
class Case:
    name: str
    ours: Callable[[], Any] | None  # None: a row of notes only
    theirs: Callable[[], Any] | None
    # check(ours_result, theirs_result) raises AssertionError on a mismatch
    check: Callable[[Any, Any], None] | None = None
    target: str = ""  # the figure to reach, printed beside the ratio
    pairs: int = 7
    notes: list[str] = field(default_factory=list)


def run_case(case: Case) -> dict:
    if case.ours is None:
        return {"name": case.name, "ours": float("nan"), "theirs": float("nan"),
                "ratio": float("nan"), "target": case.target, "notes": case.notes}
    a = case.ours()  # warm-up, and the answers to compare
    b = case.theirs() if case.theirs is not None else None
    if case.check is not None:
        case.check(a, b)
    t_ours, t_theirs = [], []
    for _ in range(case.pairs):
        t0 = time.perf_counter()
        case.ours()
        t1 = time.perf_counter()
        t_ours.append(t1 - t0)
        if case.theirs is not None:
            t0 = time.perf_counter()
            case.theirs()
            t1 = time.perf_counter()
            t_theirs.append(t1 - t0)
    mo = statistics.median(t_ours)
    mt = statistics.median(t_theirs) if t_theirs else float("nan")
    return {"name": case.name, "ours": mo, "theirs": mt, "ratio": mt / mo,
            "target": case.target, "notes": case.notes}


def report(row: dict) -> str:
    ratio = "" if row["ratio"] != row["ratio"] else f"{row['ratio']:8.2f}x"
    theirs = "" if row["theirs"] != row["theirs"] else f"{row['theirs'] * 1e3:10.2f} ms"
    ours = "" if row["ours"] != row["ours"] else f"{row['ours'] * 1e3:10.2f} ms"
    line = f"{row['name']:<58} {ours:>13} {theirs:>13} {ratio:>9}"
    if row["target"]:
        line += f"   (target {row['target']})"
    for note in row["notes"]:
        line += f"\n    {note}"
    return line


def fastest(call: Callable[[], Any], reps: int = 3) -> float:
    """Seconds of the fastest of `reps` calls, after one untimed call."""
    call()
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return min(times)


def growth_notes(sides: dict[str, Callable[[int], Callable[[], Any]]],
                 sizes: list[int]) -> list[str]:
    """The fastest time of each side's call at each size (sides map a name
    to a maker of the call for a size), and per side the exponent e of a
    least-squares fit of time ~ size^e."""
    times = {name: [fastest(make(n)) for n in sizes] for name, make in sides.items()}
    notes = [f"{n:>7}: " + ", ".join(f"{name} {t[i] * 1e3:.2f} ms" for name, t in times.items())
             for i, n in enumerate(sizes)]
    x = [math.log(n) for n in sizes]
    for name, t in times.items():
        y = [math.log(v) for v in t]
        mx, my = statistics.fmean(x), statistics.fmean(y)
        e = sum((a - mx) * (b - my) for a, b in zip(x, y)) / sum((a - mx) ** 2 for a in x)
        notes.append(f"fitted exponent, {name}: {e:.2f}")
    return notes
