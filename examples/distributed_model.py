"""A ZELM model of a large coded-discourse corpus, accumulated on a Dask cluster.

Run from anywhere (needs the `distributed` extra: pip install ".[distributed]"):

    python examples/distributed_model.py                      # 4,000 conversations, 2 workers
    python examples/distributed_model.py --conversations 20000 --workers 4
    python examples/distributed_model.py --address tcp://scheduler:8786   # an existing cluster
    python examples/distributed_model.py --serial             # also time one process, and compare

The stanza accumulation is the part of a model that grows with the corpus:
it reads every coded line. The workers do it, one partition of whole
conversations per task, with one libzelm.line_weights call each (a stanza
window never crosses from one conversation into the next, and every line's
counts go straight into its speaker's row), so that each task returns one
table of units x connections, not one row per line, and a worker holds its
partition's codes and one table. The
tables are summed on the workers too, and the client gathers the one final
table: a few hundred units x 28 connections, whatever the number of lines.
The model is small from there on and is built on the client as in
examples/zelm_model.py: a window length from a sample of conversations, a
means rotation between the two groups, node positions and the fit of each
dimension.

A worker makes its conversations from the seed and the conversation's index,
standing in for reading them from storage that every worker can reach, so the
coded lines themselves never cross the network.
"""

from __future__ import annotations

import argparse
import sys
import time
from typing import Any

import numpy as np
from numpy.typing import NDArray

import _libzelm as z
import libzelm

Array = NDArray[np.float64]

CODES = ["Question", "Claim", "Evidence", "Agree", "Disagree", "Plan", "Data", "Reflect"]
N_CODES = len(CODES)
N_CONNECTIONS = N_CODES * (N_CODES - 1) // 2
GROUP_NAMES = ["Debaters", "Planners"]
SPEAKERS_PER_CONVERSATION = 4
LEANING = {0: [1, 2, 4], 1: [5, 6, 3]}  # group 0 argues, group 1 plans


def groups_of(n_units: int) -> NDArray[np.int64]:
    """The group of every speaker: speaker u belongs to group u % 2."""
    return np.arange(n_units, dtype=np.int64) % 2


def conversation(seed: int, index: int, n_units: int) -> tuple[Array, NDArray[np.int64]]:
    """The coded lines of conversation `index` and the speaker of every line.

    The same (seed, index) gives the same conversation on every machine.
    Conversation i is held by four speakers of group i % 2 and runs for 30
    to 80 lines; codes persist over a few lines, and each group leans on its
    own codes.
    """
    rng = np.random.default_rng([seed, index])
    group = index % 2
    members = np.flatnonzero(groups_of(n_units) == group)
    ids = rng.choice(members, size=SPEAKERS_PER_CONVERSATION, replace=False)
    lines = int(rng.integers(30, 81))
    p_on = np.full(N_CODES, 0.12)
    p_on[LEANING[group]] += 0.18
    # a code keeps its state with probability 0.6 and is otherwise drawn
    # afresh: the state on a line is the draw of the last fresh line
    fresh = rng.random((lines, N_CODES)) < p_on
    redraw = rng.random((lines, N_CODES)) >= 0.6
    redraw[0] = True
    rows = np.arange(lines)[:, None]
    last = np.maximum.accumulate(np.where(redraw, rows, 0), axis=0)
    codes = fresh[last, np.arange(N_CODES)].astype(np.float64)
    return codes, rng.choice(ids, size=lines)


def unit_table(seed: int, indices: list[int], n_units: int, window: int) -> Array:
    """Connection counts of the given conversations, summed per speaker.

    Runs on a worker: one libzelm.line_weights call over the partition's
    lines (8-bit codes, the conversations one after the other) accumulates
    each conversation on its own and adds every line's counts to its
    speaker's row. Returns units x connections; the worker holds the
    partition's codes and this one table, never a row per line.
    """
    made = [conversation(seed, index, n_units) for index in indices]
    codes = np.concatenate([c.astype(np.uint8) for c, _ in made])
    ids = np.repeat(np.asarray(indices, dtype=np.int64), [len(c) for c, _ in made])
    speakers = np.concatenate([who for _, who in made])
    return libzelm.line_weights(codes, ids, speakers, n_units, window_back=window)


def partition_table(seed: int, part: int, n_lines: int, n_units: int, window: int) -> Array:
    """The table of one partition of about n_lines coded lines made on the
    worker at once (uint8 codes at density 0.25, whole conversations of 30
    to 150 lines, four speakers each): the form for corpora of 10^7 lines
    and more, where making conversations one by one would cost more than
    accumulating them."""
    rng = np.random.default_rng([seed, part])
    lens = rng.integers(30, 151, n_lines // 30 + 2)
    lens = lens[:int(np.searchsorted(np.cumsum(lens), n_lines)) + 1]
    N = int(lens.sum())
    codes = (rng.random((N, N_CODES), dtype=np.float32) < 0.25).view(np.uint8)
    ids = np.repeat(np.arange(len(lens), dtype=np.int64), lens)
    speakers = rng.integers(0, n_units, (len(lens), SPEAKERS_PER_CONVERSATION))
    unit = speakers[ids, rng.integers(0, SPEAKERS_PER_CONVERSATION, N)]
    return libzelm.line_weights(codes, ids, unit, n_units, window_back=window)


def sum_tables(*tables: Array) -> Array:
    """The sum of unit tables. The counts are whole numbers, so the sum is
    exact and does not depend on the order in which tables are added."""
    total = tables[0].copy()
    for table in tables[1:]:
        total += table
    return total


def batches(n_conversations: int, batch: int) -> list[list[int]]:
    """Conversation indices in tasks of `batch` conversations."""
    return [list(range(i, min(i + batch, n_conversations)))
            for i in range(0, n_conversations, batch)]


def distributed_line_weights(client: Any, seed: int, n_conversations: int, n_units: int,
                             window: int, batch: int = 50, fan_in: int = 8,
                             show_progress: bool = False) -> Array:
    """The units x connections line weights of the corpus, computed on the
    cluster: one task per batch of conversations, their tables summed on the
    workers in a tree of `fan_in` tables per sum, one table gathered."""
    tasks = batches(n_conversations, batch)
    parts = client.map(unit_table, [seed] * len(tasks), tasks, n_units=n_units, window=window)
    return tree_sum(client, parts, fan_in, show_progress)


def tree_sum(client: Any, parts: list[Any], fan_in: int = 8, show_progress: bool = False) -> Array:
    """The sum of the tables of `parts` (futures), added on the workers in a
    tree of `fan_in` tables per sum; one table gathered. With
    `show_progress`, Dask's progress bar follows the tasks in the terminal."""
    while len(parts) > 1:
        parts = [client.submit(sum_tables, *parts[i:i + fan_in])
                 for i in range(0, len(parts), fan_in)]
    if show_progress:
        from dask.distributed import progress
        progress(parts, notebook=False)
        print()
    result: Array = client.gather(parts[0])
    return result


def serial_line_weights(seed: int, n_conversations: int, n_units: int, window: int) -> Array:
    """The same line weights in this process, conversation after conversation."""
    return unit_table(seed, list(range(n_conversations)), n_units, window)


def choose_window(seed: int, n_units: int, sample: int = 200) -> int:
    """A window length from the lagged co-variation of a sample of conversations."""
    conversations = [conversation(seed, i, n_units)[0] for i in range(sample)]
    return int(z.ccd_window(conversations, max_window=12)["window_size"])


def fit_model(line_weights: Array, groups: NDArray[np.int64]) -> dict[str, Any]:
    """The model of the line weights: a means rotation between the groups,
    node positions in the rotated space and the fit of the first two axes."""
    norms = np.linalg.norm(line_weights, axis=1, keepdims=True)
    normed = line_weights / np.where(norms > 0, norms, 1.0)
    centred = normed - normed.mean(axis=0)
    pair = [(np.flatnonzero(groups == 0), np.flatnonzero(groups == 1))]
    mr = z.means_rotation(centred, pair)
    points = centred @ mr["rotation"]
    fit = z.node_positions(normed, points, 2)
    r = z.zelm_correlation(points[:, :2], fit["centroids"])
    return {"rotation": mr["rotation"], "eigenvalues": mr["eigenvalues"],
            "column_names": mr["column_names"], "points": points, "nodes": fit["nodes"],
            "centroids": fit["centroids"], "fit": r}


def main(argv: list[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--conversations", type=int, default=4000)
    parser.add_argument("--units", type=int, default=400, help="speakers (two groups)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster, one thread each")
    parser.add_argument("--batch", type=int, default=50, help="conversations per task")
    parser.add_argument("--address", help="scheduler address of an existing cluster")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--serial", action="store_true",
                        help="also accumulate in this process and compare")
    args = parser.parse_args(argv)
    if args.conversations < 1 or args.batch < 1 or args.workers < 1:
        parser.error("--conversations, --batch and --workers must be at least 1")
    if args.units < 2 * SPEAKERS_PER_CONVERSATION:
        parser.error(f"--units must be at least {2 * SPEAKERS_PER_CONVERSATION}: "
                     f"{SPEAKERS_PER_CONVERSATION} speakers of each group")

    from dask.distributed import Client, LocalCluster

    sample = min(200, args.conversations)
    window = choose_window(args.seed, args.units, sample)
    print(f"window of {window} lines (ccd_window on a sample of {sample} conversations)")

    if args.address:
        cluster = None
        client = Client(args.address)
    else:
        start = time.perf_counter()
        # the dashboard on any free port: the usual 8787 may be taken
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
        print(f"local cluster of {args.workers} worker processes started in "
              f"{time.perf_counter() - start:.1f} s")
    try:
        start = time.perf_counter()
        line_weights = distributed_line_weights(client, args.seed, args.conversations,
                                                args.units, window, args.batch,
                                                show_progress=True)
        elapsed = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{args.conversations} conversations accumulated on the cluster in {elapsed:.2f} s; "
          f"gathered {line_weights.shape[0]} units x {line_weights.shape[1]} connections "
          f"({line_weights.nbytes / 1024:.0f} KiB)")

    if args.serial:
        start = time.perf_counter()
        serial = serial_line_weights(args.seed, args.conversations, args.units, window)
        print(f"the same in one process in {time.perf_counter() - start:.2f} s; "
              f"tables equal: {np.array_equal(serial, line_weights)}")

    model = fit_model(line_weights, groups_of(args.units))
    labels = model["column_names"]
    points = model["points"]
    groups = groups_of(args.units)
    for g, name in enumerate(GROUP_NAMES):
        print(f"{name}: mean on {labels[0]} {points[groups == g, 0].mean():+.3f}")
    r = model["fit"]
    for d in range(2):
        print(f"fit on {labels[d]}: r = {r[d, 0]:.3f}  (95% CI {r[d, 1]:.3f} .. {r[d, 2]:.3f})")


if __name__ == "__main__":
    main(sys.argv[1:])
