"""A ZELM model of a small synthetic coded-discourse data set, end to end.

Run from anywhere:  python examples/zelm_model.py

It makes conversations of two groups of speakers, accumulates every
conversation's coded lines into connection counts, sums them per speaker,
normalises and centres the speakers' points and rotates them into a
reduced space, printing what a researcher would look at on the way.
"""

from __future__ import annotations

import numpy as np

import _libzelm as z

CODES = ["Question", "Claim", "Evidence", "Agree", "Disagree", "Plan", "Data", "Reflect"]
N_CODES = len(CODES)


def synthetic_discourse(rng: np.random.Generator, n_conversations: int = 12,
                        speakers_per_conversation: int = 4, lines: int = 120):
    """Coded lines of conversations between speakers of two groups.

    Codes persist over a few lines (a code that is on tends to stay on),
    and the two groups use different codes more often: group 0 argues
    (Claim, Evidence, Disagree), group 1 plans (Plan, Data, Agree).
    Returns the conversations (lines x codes), the speaker of every line
    per conversation, and the group of every speaker.
    """
    base = np.full(N_CODES, 0.12)
    leaning = {0: [1, 2, 4], 1: [5, 6, 3]}
    conversations, speakers, groups = [], [], []
    next_speaker = 0
    for c in range(n_conversations):
        group = c % 2
        p_on = base.copy()
        p_on[leaning[group]] += 0.18
        ids = np.arange(next_speaker, next_speaker + speakers_per_conversation)
        next_speaker += speakers_per_conversation
        groups += [group] * speakers_per_conversation
        codes = np.zeros((lines, N_CODES))
        state = rng.random(N_CODES) < p_on
        for t in range(lines):
            stay = rng.random(N_CODES) < 0.55          # persistence
            fresh = rng.random(N_CODES) < p_on
            state = np.where(stay, state, fresh)
            codes[t] = state
        conversations.append(codes)
        speakers.append(rng.choice(ids, size=lines))
    return conversations, speakers, np.array(groups)


def main() -> None:
    rng = np.random.default_rng(2026)
    conversations, speakers, groups = synthetic_discourse(rng)
    n_units = len(groups)
    print(f"{len(conversations)} conversations, {n_units} speakers, {N_CODES} codes")

    # Accumulate every conversation with a stanza window of 4 lines and sum
    # the connection counts of each speaker's lines.
    n_pairs = N_CODES * (N_CODES - 1) // 2
    line_weights = np.zeros((n_units, n_pairs))
    for codes, who in zip(conversations, speakers):
        counts = z.accumulate_stanza(codes, window_back=4)
        np.add.at(line_weights, who, counts)
    print(f"line weights: {line_weights.shape[0]} units x {line_weights.shape[1]} connections")

    # Normalise each unit to length one, centre, and rotate.
    norms = np.linalg.norm(line_weights, axis=1, keepdims=True)
    points = line_weights / np.where(norms > 0, norms, 1.0)
    centred = points - points.mean(axis=0)
    svd = z.zelm_svd(centred)
    eig = svd["eigenvalues"]
    share = eig / eig.sum()
    print("first eigenvalues:", np.array2string(eig[:4], precision=4))
    print(f"variance on {svd['column_names'][0]}: {share[0]:.1%}, "
          f"on {svd['column_names'][1]}: {share[1]:.1%} "
          f"(first two axes together {share[:2].sum():.1%})")
    scores = centred @ svd["rotation"]
    for g in (0, 1):
        m = scores[groups == g, :2].mean(axis=0)
        print(f"group {g} mean on (SVD1, SVD2): ({m[0]:+.3f}, {m[1]:+.3f})")


if __name__ == "__main__":
    main()
