"""A ZELM model of a synthetic coded-discourse data set, end to end.

Run from anywhere:  python examples/zelm_model.py [output.png]

The example makes conversations between speakers of two groups, chooses a
stanza window from the data, accumulates every conversation's coded lines
into connection counts, sums them per speaker, and then builds the model:
a means rotation between the two groups, a generalized means rotation on a
numeric target adjusted for covariates, node positions and centroids, and
the fit of each dimension. It prints a summary and draws the network in the
plane of the first two axes into a PNG file (zelm_network.png by default).
"""

from __future__ import annotations

import sys
import numpy as np
from numpy.typing import NDArray

import _libzelm as z
import libzelm

Array = NDArray[np.float64]

CODES = ["Question", "Claim", "Evidence", "Agree", "Disagree", "Plan", "Data", "Reflect"]
N_CODES = len(CODES)
GROUP_NAMES = ["Debaters", "Planners"]


def synthetic_discourse(
    rng: np.random.Generator,
    n_conversations: int = 16,
    speakers_per_conversation: int = 4,
    lines: int = 150,
) -> tuple[list[Array], list[NDArray[np.int64]], NDArray[np.int64]]:
    """Coded lines of conversations between speakers of two groups.

    Codes persist over a few lines (a code that is on tends to stay on), and
    the groups lean on different codes: group 0 argues (Claim, Evidence,
    Disagree), group 1 plans (Plan, Data, Agree). Returns the conversations
    (lines x codes), the speaker of every line of each conversation, and the
    group of every speaker.
    """
    leaning = {0: [1, 2, 4], 1: [5, 6, 3]}
    conversations: list[Array] = []
    speakers: list[NDArray[np.int64]] = []
    groups: list[int] = []
    next_speaker = 0
    for c in range(n_conversations):
        group = c % 2
        p_on = np.full(N_CODES, 0.12)
        p_on[leaning[group]] += 0.18
        ids = np.arange(next_speaker, next_speaker + speakers_per_conversation)
        next_speaker += speakers_per_conversation
        groups += [group] * speakers_per_conversation
        codes = np.zeros((lines, N_CODES))
        state = rng.random(N_CODES) < p_on
        for t in range(lines):
            stay = rng.random(N_CODES) < 0.6  # persistence over lines
            state = np.where(stay, state, rng.random(N_CODES) < p_on)
            codes[t] = state
        conversations.append(codes)
        speakers.append(rng.choice(ids, size=lines))
    return conversations, speakers, np.array(groups, dtype=np.int64)


def unit_line_weights(conversations: list[Array], speakers: list[NDArray[np.int64]],
                      n_units: int, window: int) -> Array:
    """Connection counts of every speaker's lines, summed per speaker: one
    call over all lines, the conversations one after the other."""
    codes = np.concatenate(conversations)
    conversation = np.repeat(np.arange(len(conversations)), [len(c) for c in conversations])
    return libzelm.line_weights(codes, conversation, np.concatenate(speakers), n_units,
                                window_back=window)


def variance_share(centred: Array, rotation: Array) -> Array:
    """Share of the total variance that lies along each axis."""
    scores = centred @ rotation
    var = scores.var(axis=0, ddof=1)
    total = centred.var(axis=0, ddof=1).sum()
    return np.asarray(var / total if total > 0 else var, dtype=np.float64)


def draw_network(path: str, nodes: Array, points: Array, groups: NDArray[np.int64],
                 line_weights: Array, labels: list[str], share: Array) -> None:
    """The network in the plane of the first two axes."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    frm, to = z.undirected_connection_key(N_CODES)
    mean0 = line_weights[groups == 0].mean(axis=0)
    mean1 = line_weights[groups == 1].mean(axis=0)
    diff = mean0 - mean1
    colours = ["tab:red", "tab:blue"]

    fig, ax = plt.subplots(figsize=(8.5, 7.5))
    scale = 9.0 / max(float(np.abs(diff).max()), 1e-12)
    for k in range(len(frm)):
        i, j = int(frm[k]), int(to[k])
        colour = colours[0] if diff[k] > 0 else colours[1]
        ax.plot(nodes[[i, j], 0], nodes[[i, j], 1], color=colour, alpha=0.55,
                linewidth=0.3 + scale * abs(float(diff[k])), zorder=1, solid_capstyle="round")
    for g in (0, 1):
        sel = groups == g
        ax.scatter(points[sel, 0], points[sel, 1], s=18, color=colours[g], alpha=0.35,
                   label=f"{GROUP_NAMES[g]}: speakers", zorder=2)
        m = points[sel, :2].mean(axis=0)
        ax.scatter([m[0]], [m[1]], s=160, marker="s", color=colours[g], edgecolor="black",
                   label=f"{GROUP_NAMES[g]}: mean", zorder=4)
    ax.scatter(nodes[:, 0], nodes[:, 1], s=90, color="black", zorder=3, label="codes (nodes)")
    for c, name in enumerate(CODES):
        ax.annotate(name, (nodes[c, 0], nodes[c, 1]), xytext=(6, 6),
                    textcoords="offset points", fontsize=10, weight="bold", zorder=5)
    ax.plot([], [], color=colours[0], linewidth=3, label=f"stronger in {GROUP_NAMES[0]}")
    ax.plot([], [], color=colours[1], linewidth=3, label=f"stronger in {GROUP_NAMES[1]}")
    ax.axhline(0, color="grey", linewidth=0.5)
    ax.axvline(0, color="grey", linewidth=0.5)
    ax.set_xlabel(f"{labels[0]} ({share[0]:.1%} of variance)")
    ax.set_ylabel(f"{labels[1]} ({share[1]:.1%} of variance)")
    ax.set_title("Difference network of the two groups (edge width: difference of mean "
                 "line weights)", fontsize=10)
    ax.set_aspect("equal", adjustable="datalim")
    ax.legend(loc="best", fontsize=8, framealpha=0.85)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def main(argv: list[str]) -> None:
    png = argv[0] if argv else "zelm_network.png"
    rng = np.random.default_rng(2026)
    conversations, speakers, groups = synthetic_discourse(rng)
    n_units = len(groups)
    print(f"{len(conversations)} conversations, {n_units} speakers, {N_CODES} codes")

    # 1. A window length from the lagged co-variation of the codes.
    ccd = z.ccd_window(conversations, max_window=12)
    window = ccd["window_size"]
    print(f"ccd_window: peak at lag {ccd['peak_lag']}, window of {window} lines")

    # 2. Connection counts per speaker, normalised to length one and centred.
    line_weights = unit_line_weights(conversations, speakers, n_units, window)
    norms = np.linalg.norm(line_weights, axis=1, keepdims=True)
    normed = line_weights / np.where(norms > 0, norms, 1.0)
    centred = normed - normed.mean(axis=0)
    print(f"line weights: {n_units} units x {line_weights.shape[1]} connections")

    # 3. Plain SVD for reference, then a means rotation between the groups.
    svd = z.zelm_svd(centred)
    svd_share = variance_share(centred, svd["rotation"])
    print(f"SVD: first two axes carry {svd_share[:2].sum():.1%} of the variance")
    pair = [(np.flatnonzero(groups == 0), np.flatnonzero(groups == 1))]
    mr = z.means_rotation(centred, pair)
    rotation = mr["rotation"]
    labels = mr["column_names"]
    share = variance_share(centred, rotation)
    points = centred @ rotation
    print(f"means rotation: {labels[0]} carries {share[0]:.1%}, {labels[1]} {share[1]:.1%}")

    # 4. A generalized means rotation on a numeric target (a speaker's share
    #    of planning talk), adjusted for two covariates.
    talk = np.array([np.sum([np.sum(w == u) for w in speakers]) for u in range(n_units)],
                    dtype=np.float64)
    target = groups + 0.3 * rng.normal(size=n_units)
    model = np.column_stack([target, talk, rng.normal(size=n_units)])
    empty = np.zeros((0, 0))
    gmr = z.generalized_means_rotation(
        centred, model, target, [0], False, 0, [], False, empty, np.zeros(0), [], False, 0)
    gmr_share = variance_share(centred, gmr["rotation"])
    corr_axes = np.corrcoef((centred @ gmr["rotation"])[:, 0], target)[0, 1]
    print(f"generalized means rotation: {gmr['column_names'][0]} carries {gmr_share[0]:.1%}, "
          f"correlation with the target {corr_axes:+.2f}")

    # 5. Node positions in the means-rotated space, and the fit per dimension.
    fit = z.node_positions(normed, points, 2)
    nodes = fit["nodes"]
    r = z.zelm_correlation(points[:, :2], fit["centroids"])
    for d in range(2):
        print(f"fit on {labels[d]}: r = {r[d, 0]:.3f}  (95% CI {r[d, 1]:.3f} .. {r[d, 2]:.3f})")

    draw_network(png, nodes, points, groups, normed, labels, share)
    print(f"network picture written to {png}")


if __name__ == "__main__":
    main(sys.argv[1:])
