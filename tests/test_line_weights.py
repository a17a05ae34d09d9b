"""libzelm.line_weights: the units' line weights in one call, equal bit for
bit to accumulate_stanza per conversation followed by np.add.at."""

import pickle
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import _libzelm as z
import libzelm

from child_env import module_env, mypy_strict

UNBOUNDED = 2147483647


def runs(conversation):
    """(start, end) of each run of consecutive lines of one conversation."""
    conversation = np.asarray(conversation)
    starts = np.flatnonzero(np.r_[True, conversation[1:] != conversation[:-1]])
    return zip(starts, np.r_[starts[1:], len(conversation)])


def reference(codes, conversation, unit, n_units, window_back=1, window_forward=0,
              binary=True, ordered=False):
    n = codes.shape[1]
    table = np.zeros((n_units, n * n if ordered else n * (n - 1) // 2))
    for a, b in runs(conversation):
        counts = z.accumulate_stanza(np.asarray(codes[a:b], dtype=np.float64), window_back,
                                     window_forward, binary, ordered)
        with np.errstate(invalid="ignore"):  # Inf - Inf where an Inf is carried
            np.add.at(table, np.asarray(unit[a:b]), counts)
    return table


def lines(rng, lengths, n_codes=6, kind="uint8"):
    """Coded lines of conversations of the given lengths, their ids (not in
    order, but each conversation's lines together) and 3 speakers each."""
    N = int(sum(lengths))
    on = rng.random((N, n_codes)) < 0.3
    if kind == "uint8":
        codes = (on * rng.integers(1, 256, (N, n_codes))).astype(np.uint8)
    elif kind == "int8":
        codes = (on * rng.integers(-128, 128, (N, n_codes))).astype(np.int8)
    elif kind == "bool":
        codes = on
    elif kind == "binary float64":
        codes = on.astype(np.float64)
    elif kind == "real float64":
        # real values, a NaN and an Inf carried as accumulate_stanza carries them
        codes = on * rng.normal(size=(N, n_codes))
        if N > 3:
            codes[N // 2, 0], codes[N // 3, 1] = np.nan, np.inf
    elif kind == "float32":
        codes = (on * rng.integers(0, 4, (N, n_codes))).astype(np.float32)
    ids = rng.permutation(len(lengths)) * 7 - 5
    conversation = np.repeat(ids, lengths).astype(np.int64)
    unit = (np.repeat(np.arange(len(lengths)), lengths) * 3 + rng.integers(0, 3, N))
    return codes, conversation, unit, 3 * len(lengths) + 2


def same_bits(got, want):
    """Bit for bit, NaN apart: a NaN stands where the reference has one, but
    which of the NaNs (its sign and payload) is the compiler's choice, for
    line_weights as for accumulate_stanza and np.add.at."""
    nan = np.isnan(want)
    return np.array_equal(np.isnan(got), nan) and got[~nan].tobytes() == want[~nan].tobytes()


SHAPES = {
    "many conversations": [int(v) for v in np.random.default_rng(3).integers(1, 40, 25)],
    "one conversation": [60],
    "one line": [1],
    "lines alone": [1] * 12,  # every window is the line alone
}
KINDS = ["uint8", "int8", "bool", "binary float64", "real float64", "float32"]
WINDOWS = [(1, 0), (0, 0), (2, 0), (4, 0), (3, 2), (2, 1), (UNBOUNDED, 0), (4, UNBOUNDED),
           (UNBOUNDED, UNBOUNDED), (1, 3)]


@pytest.mark.parametrize("ordered", [False, True], ids=["undirected", "ordered"])
@pytest.mark.parametrize("binary", [True, False], ids=["binary", "counts"])
@pytest.mark.parametrize("window_back, window_forward", WINDOWS)
def test_equals_accumulate_stanza_and_add_at(window_back, window_forward, binary, ordered):
    rng = np.random.default_rng(window_back % 97 + 10 * window_forward % 89)
    for shape, lengths in SHAPES.items():
        for kind in KINDS:
            codes, conversation, unit, n_units = lines(rng, lengths, kind=kind)
            want = reference(codes, conversation, unit, n_units, window_back, window_forward,
                             binary, ordered)
            got = libzelm.line_weights(codes, conversation, unit, n_units, window_back,
                                       window_forward, binary, ordered)
            assert got.dtype == np.float64 and got.flags.c_contiguous
            assert same_bits(got, want), (shape, kind)


@pytest.mark.parametrize("ordered", [False, True], ids=["undirected", "ordered"])
@pytest.mark.parametrize("window_back", [1, 2, 9, 10, 64, 65, 100, UNBOUNDED])
def test_binary_8_bit_codes_of_any_count_and_window(window_back, ordered):
    # binary counts of codes that cannot be negative, without a forward
    # window, are read from which codes are on: up to 64 codes, in heads of
    # every length, and 65 codes as all others; a boolean byte other than 1
    # counts as 1
    rng = np.random.default_rng(window_back % 101)
    lengths = [1, 150, 3, 70, 12]
    for n_codes in (1, 7, 8, 12, 17, 64, 65):
        raw, conversation, unit, n_units = lines(rng, lengths, n_codes=n_codes)
        for codes, as_read in ((raw, raw), (raw.view(np.bool_), raw != 0)):
            want = reference(as_read, conversation, unit, n_units, window_back, 0, True, ordered)
            got = libzelm.line_weights(codes, conversation, unit, n_units, window_back, 0, True,
                                       ordered)
            assert got.tobytes() == want.tobytes(), (n_codes, codes.dtype)


@pytest.mark.parametrize("ordered", [False, True], ids=["undirected", "ordered"])
@pytest.mark.parametrize("speakers", [2, 300], ids=["long turns", "crowd"])
@pytest.mark.parametrize("n_codes", [12, 16, 17, 32, 33, 60, 61, 64])
def test_binary_counts_kept_per_unit_past_a_byte(n_codes, speakers, ordered):
    # binary counts of 8-bit codes are summed per unit in byte counters: 900
    # lines of one conversation whose speakers take turns, so that a unit's
    # pairs count past 255 (2 speakers) or more units than the counters hold
    # take turns (300 speakers), across the widths of 16, 32 and 64 codes;
    # codes 0 and 1 take turns line by line too, so that every line of unit
    # 0 of 2 makes pair (0, 1) of its focal code and the head's other code
    rng = np.random.default_rng(n_codes + speakers)
    N = 900
    codes = (rng.random((N, n_codes)) < 0.5).astype(np.uint8)
    codes[:, 0], codes[:, 1] = np.arange(N) % 2, 1 - np.arange(N) % 2
    conversation = np.zeros(N, np.int64)
    unit = np.arange(N) % speakers
    for window_back in (4, UNBOUNDED):
        want = reference(codes, conversation, unit, speakers, window_back, 0, True, ordered)
        got = libzelm.line_weights(codes, conversation, unit, speakers, window_back, 0, True,
                                   ordered)
        assert got.tobytes() == want.tobytes(), window_back
    assert speakers > 2 or want.max() > 255


def test_binary_counts_of_huge_window_sums_are_formed_as_accumulate_stanza_forms_them():
    # one conversation long enough that the unbounded window's sums of
    # 255s pass 2^26, where products of sums stop being exact
    N = 270_000
    codes = np.full((N, 3), 255, dtype=np.uint8)
    codes[1::2, 1] = 0
    conversation, unit = np.zeros(N, np.int64), np.arange(N) % 2
    want = reference(codes, conversation, unit, 2, UNBOUNDED)
    assert libzelm.line_weights(codes, conversation, unit, 2, UNBOUNDED).tobytes() == want.tobytes()


@pytest.mark.parametrize("conversation_type, unit_type",
                         [(np.int32, np.int32), (np.int64, np.int32), (np.int32, np.int64),
                          (np.uint16, np.int64), (np.int64, np.uint8)])
@pytest.mark.parametrize("order", ["C", "F", "strided"])
def test_every_layout_and_integer_type_gives_the_same_bytes(rng, conversation_type, unit_type,
                                                            order):
    codes, conversation, unit, n_units = lines(rng, [20, 7, 33], kind="uint8")
    want = reference(codes, np.abs(conversation), unit, n_units, 3)
    conversation = np.abs(conversation).astype(conversation_type)
    unit = unit.astype(unit_type)
    if order == "F":
        codes = np.asfortranarray(codes)
    elif order == "strided":
        codes = np.repeat(codes, 2, axis=1)[:, ::2]
        conversation, unit = np.repeat(conversation, 2)[::2], np.repeat(unit, 2)[::2]
    got = libzelm.line_weights(codes, conversation, unit, n_units, window_back=3)
    assert got.tobytes() == want.tobytes()


@pytest.mark.parametrize("kind", ["uint8", "int8", "real float64"])
def test_large_counts_round_as_accumulate_stanza_rounds_them(kind):
    # one long conversation, unbounded window, large codes: window sums up
    # to 255 * 3000 and products past 2^53 would not be exact for real
    # values; every bit still matches
    rng = np.random.default_rng(5)
    codes, conversation, unit, n_units = lines(rng, [3000], n_codes=5, kind=kind)
    for ordered in (False, True):
        want = reference(codes, conversation, unit, n_units, UNBOUNDED, 0, False, ordered)
        got = libzelm.line_weights(codes, conversation, unit, n_units, UNBOUNDED, 0, False,
                                   ordered)
        assert same_bits(got, want)


def test_tables_of_batches_of_conversations_add_up(rng):
    codes, conversation, unit, n_units = lines(rng, [30, 12, 50, 8], kind="uint8")
    whole = libzelm.line_weights(codes, conversation, unit, n_units, 4)
    cut = 42  # between the second and the third conversation
    parts = [libzelm.line_weights(codes[s], conversation[s], unit[s], n_units, 4)
             for s in (slice(0, cut), slice(cut, None))]
    np.testing.assert_array_equal(parts[0] + parts[1], whole)


@pytest.mark.parametrize("n_units, ordered, n_codes, shape", [
    (5, False, 6, (5, 15)), (5, True, 6, (5, 36)), (0, False, 6, (0, 15)), (3, False, 1, (3, 0)),
])
def test_empty_input_gives_a_table_of_zeros(n_units, ordered, n_codes, shape):
    empty = np.zeros(0, dtype=np.int64)
    got = libzelm.line_weights(np.zeros((0, n_codes), np.uint8), empty, empty, n_units,
                               ordered=ordered)
    assert got.shape == shape and got.dtype == np.float64 and not got.any()


def test_units_without_lines_keep_zero_rows():
    codes = np.ones((4, 3), np.uint8)
    got = libzelm.line_weights(codes, np.zeros(4, np.int64), np.full(4, 2), 4, window_back=2)
    assert got[[0, 1, 3]].sum() == 0 and got[2].sum() > 0


# ------------------------------------------------------------------ errors

def one_conversation(n=6):
    return np.ones((n, 3), np.uint8), np.zeros(n, np.int64), np.zeros(n, np.int64)


@pytest.mark.parametrize("call, message", [
    (lambda c, v, u: libzelm.line_weights(c, v[:-1], u, 1),
     "line_weights: codes has 6 lines, conversation 5 and unit 6; one of each per line"),
    (lambda c, v, u: libzelm.line_weights(c, v, u[:-2], 1),
     "line_weights: codes has 6 lines, conversation 6 and unit 4; one of each per line"),
    (lambda c, v, u: libzelm.line_weights(c, v, u, 1, window_back=-1),
     "line_weights: window_back must be >= 0, got -1"),
    (lambda c, v, u: libzelm.line_weights(c, v, u, 1, window_forward=-2),
     "line_weights: window_forward must be >= 0, got -2"),
    (lambda c, v, u: libzelm.line_weights(c, v, u, -1),
     "line_weights: n_units must be >= 0, got -1"),
    (lambda c, v, u: libzelm.line_weights(c, v, np.r_[0, 0, 0, 1, 0, 0], 1),
     "line_weights: unit 1 at line 3 is outside [0, 1)"),
    (lambda c, v, u: libzelm.line_weights(c, v, np.r_[0, 0, 0, 0, -4, 0], 1),
     "line_weights: unit -4 at line 4 is outside [0, 1)"),
    (lambda c, v, u: libzelm.line_weights(c, np.r_[3, 3, 1, 1, 3, 3], u, 1),
     "line_weights: conversation 3 comes back at line 4 after another conversation's lines; "
     "a conversation's lines must be consecutive (sort the lines by conversation, then time)"),
    # the first line at fault is named, whichever check finds it
    (lambda c, v, u: libzelm.line_weights(c, np.r_[1, 2, 1, 2, 2, 2], np.r_[0, 0, 0, 0, 9, 0], 1),
     "line_weights: conversation 1 comes back at line 2"),
    (lambda c, v, u: libzelm.line_weights(c, np.r_[1, 2, 2, 2, 2, 1], np.r_[0, 0, 7, 0, 0, 0], 1),
     "line_weights: unit 7 at line 2 is outside [0, 1)"),
    (lambda c, v, u: libzelm.line_weights(c, np.r_[5, 6, 7, 5, 6, 7], u, 1),
     "line_weights: conversation 5 comes back at line 3"),
])
def test_bad_input_is_a_value_error_naming_the_line(call, message):
    with pytest.raises(ValueError) as e:
        call(*one_conversation())
    assert str(e.value).startswith(message)


def test_many_codes_are_refused_as_accumulate_stanza_refuses_them():
    wide = np.zeros((0, 65537), np.uint8)
    empty = np.zeros(0, np.int64)
    with pytest.raises(ValueError, match=r"^line_weights: 65537 codes give 2147516416 columns, "
                                         r"more than 2147483647$"):
        libzelm.line_weights(wide, empty, empty, 1)


@pytest.mark.parametrize("args", [
    (np.ones(6, np.uint8), np.zeros(6, np.int64), np.zeros(6, np.int64), 1),  # 1-D codes
    ([[1, 0], [0, 1]], np.zeros(2, np.int64), np.zeros(2, np.int64), 1),      # a nested list
    (np.ones((2, 2)), np.zeros(2), np.zeros(2, np.int64), 1),                 # float ids
    (np.ones((2, 2)), np.zeros(2, np.int64), np.zeros(2, bool), 1),           # bool units
    (np.ones((2, 2)), [0, 0], np.zeros(2, np.int64), 1),                      # a list of ids
    (np.ones((2, 2)), np.zeros(2, np.int64), np.zeros(2, np.int64), 1.0),     # float n_units
    (np.ones((2, 2)), np.zeros(2, np.int64), np.zeros(2, np.int64), None),
])
def test_a_wrong_type_is_a_type_error_naming_the_function(args):
    with pytest.raises(TypeError, match=r"^line_weights\(\): incompatible function arguments"):
        libzelm.line_weights(*args)


def test_inputs_are_not_written_and_the_result_is_new():
    codes, conversation, unit = one_conversation()
    before = [a.copy() for a in (codes, conversation, unit)]
    out = libzelm.line_weights(codes, conversation, unit, 1, window_back=3)
    for a, b in zip((codes, conversation, unit), before):
        np.testing.assert_array_equal(a, b)
    assert out.flags.owndata or out.base is not None
    assert not np.shares_memory(out, codes)


# -------------------------------------------------- the module around it

def test_libzelm_keeps_to_itself_and_leaves_the_nineteen_alone():
    assert [k for k in vars(libzelm) if not k.startswith("_")] == ["line_weights"]
    assert not hasattr(z, "line_weights")
    assert libzelm.__doc__.startswith("libzelm \u2014 the main job in one call")
    assert "accumulate_stanza" in libzelm.line_weights.__doc__


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickles_by_reference(protocol):
    data = pickle.dumps(libzelm.line_weights, protocol=protocol)
    assert pickle.loads(data) is libzelm.line_weights
    assert b"libzelm" in data and b"line_weights" in data and len(data) < 80


def test_pickles_by_reference_without_importing_libzelm_first(tmp_path):
    script = ("import pickle, libzelm; "
              "assert pickle.loads(pickle.dumps(libzelm.line_weights)) is libzelm.line_weights")
    subprocess.run([sys.executable, "-c", script], check=True, env=module_env(), cwd=tmp_path,
                   timeout=120)


def test_same_bytes_from_threads_at_once():
    rng = np.random.default_rng(11)
    codes, conversation, unit, n_units = lines(rng, [200] * 40, n_codes=8, kind="uint8")
    want = libzelm.line_weights(codes, conversation, unit, n_units, 4)
    got = [None] * 4

    def work(t):
        got[t] = libzelm.line_weights(codes, conversation, unit, n_units, 4)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(g.tobytes() == want.tobytes() for g in got)


def test_stubs_type_a_call(tmp_path):
    stubs = Path(libzelm.__file__).resolve().parent / "libzelm.pyi"
    if not stubs.exists() and not (stubs.parent / "_libzelm.pyi").exists():
        pytest.skip("a build without stubs (the sanitizers' build makes none)")
    assert "def line_weights(codes: Codes, conversation: LineIntegers" in stubs.read_text()
    script = tmp_path / "use.py"
    script.write_text(
        "import numpy as np\n"
        "from numpy.typing import NDArray\n"
        "import libzelm\n\n"
        "codes = np.zeros((3, 4), np.uint8)\n"
        "ids = np.zeros(3, np.int64)\n"
        "table: NDArray[np.float64] = libzelm.line_weights(codes, ids, ids, 1, window_back=4)\n")
    run = mypy_strict(script, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
