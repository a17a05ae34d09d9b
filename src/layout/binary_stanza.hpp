// Binary stanza counts of 8-bit codes that are never negative, without a
// forward window, up to 64 codes: the main job's case (line_weights), read
// from bit masks alone. The values are those of stanza_rows, bit for bit.
#pragma once

#include "layout/sparse_stanza.hpp"
#include "layout/stanza_window.hpp"

#include <armadillo>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumo {

// Whether the mask kernel gives stanza_rows' values for a conversation of
// N lines. Without a forward window the window of line i is its head, the
// lines [first(i), i), and the focal line; with the head's sums h and the
// focal line f (all >= 0), the undirected count of k < j is
// (h_k + f_k)(h_j + f_j) - h_k h_j, which is > 0 exactly when f_k > 0 and
// h_j + f_j > 0, or f_j > 0 and h_k + f_k > 0, and is 0 otherwise (then
// f_k = f_j = 0 and both products are the same). The products are exact,
// so that the difference is formed > 0 whenever it is, while every sum
// stays below 2^26; binary turns it into 1. The ordered count ground
// k -> response j, g_k f_j + f_k f_j / 2 (g_j f_j for k = j), subtracts
// nothing: it is > 0 exactly when f_j > 0 and g_k + f_k > 0 (g_j > 0 for
// k = j), and 0 otherwise, for sums of any size.
template <typename Code>
bool mask_kernel_fits(std::int64_t N, arma::uword n, int window_back, int window_forward,
                      bool binary, bool ordered) {
  if (!binary || !nonnegative<Code>() || window_forward != 0 || n > 64) return false;
  if (ordered) return true;
  const std::int64_t span = window_back == unbounded_window ? N : std::max(window_back, 1);
  return 255.0 * static_cast<double>(std::min(N, span)) < 67108864.0;
}

// The codes on in the head of line i, the lines [i - back, i) (from line 0
// on), as bits, updated line by line: the masks of the last 64 lines are
// kept, so that a line's mask is formed once; a short head is the OR of its
// lines' masks, a longer one counts, for each code, the head's lines where
// it is on, and changes only by the codes of the lines entering and leaving.
class HeadMasks {
 public:
  explicit HeadMasks(std::int64_t back) : back_(back) {}

  // The head of line i, given the mask f of line i; call for i = 0, 1, ...
  // with line(r) the codes of line r.
  template <typename LineOf>
  std::uint64_t next(std::int64_t i, std::uint64_t f, LineOf line, arma::uword n) {
    std::uint64_t head = 0;
    if (back_ <= short_head) {
      // lines max(0, i - back) .. i-1, all among the last 64
      for (std::int64_t r = std::max<std::int64_t>(0, i - back_); r < i; ++r) head |= recent_[r & 63];
    } else {
      if (i > 0) head_ |= enter(recent_[(i - 1) & 63]);
      const std::int64_t r = i - back_ - 1;  // leaves the head
      if (r >= 0) leave(back_ < 64 ? recent_[r & 63] : support_of(line(r), n));
      head = head_;
    }
    recent_[i & 63] = f;
    return head;
  }

 private:
  static constexpr std::int64_t short_head = 8;
  std::uint64_t enter(std::uint64_t on) {
    for (std::uint64_t b = on; b != 0; b &= b - 1) ++lines_on_[__builtin_ctzll(b)];  // < 64
    return on;
  }
  void leave(std::uint64_t on) {
    for (; on != 0; on &= on - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(on));  // < 64
      // the code goes off when no line of the head has it on
      head_ &= ~(static_cast<std::uint64_t>(--lines_on_[k] == 0) << k);
    }
  }
  std::int64_t back_;
  std::uint64_t head_ = 0;
  std::uint64_t recent_[64] = {};
  std::uint32_t lines_on_[64] = {};
};

// A code mask of up to 16 codes spread over 16 bytes, byte k 1 where code k
// is on: two lookups of 8 bytes in a table of 256.
struct SpreadBits {
  std::uint64_t of[256];
  constexpr SpreadBits() : of() {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8; ++k) of[b] |= static_cast<std::uint64_t>((b >> k) & 1) << (8 * k);
  }
};
inline constexpr SpreadBits spread_bits{};

typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 spread16(std::uint64_t mask) {
  const std::uint64_t half[2] = {spread_bits.of[mask & 255], spread_bits.of[(mask >> 8) & 255]};
  Bytes16 v;
  std::memcpy(&v, half, sizeof v);
  return v;
}

// The binary counts of lines, kept per unit in byte counters until they
// are added to the unit's row. A line with focal codes f and window codes
// a = f | g (g: the codes on in its head) counts, undirected, the pair
// k < j when (f_k and a_j) or (f_j and a_k), and ordered, ground k ->
// response j when f_j and a_k (k != j) or f_j and g_j (k = j). Each line
// adds one vector of bytes to the counters of each of its focal codes j:
// undirected d = 2a - f (2 for a head code off on the focal line, 1 for a
// focal code), so that over a unit's lines the count of k < j is
// (D(j, k) + D(k, j)) / 2, the sum of d_k over the lines with f_j and of
// d_j over those with f_k: 2 (A(j, k) + A(k, j)) - 2 F(j, k), with A(j, k)
// the lines with f_j and a_k and F(j, k) those with f_j and f_k; ordered a,
// whose sums A(j, k) are the counts off the diagonal, and once per line the
// spread bytes of f & g to a row of their own, whose sums are the diagonal.
// A line of 12 codes at density 0.25 adds about 3 vectors of 16 codes where
// the pairs' own loop added 1 for each of the about 19 pairs it makes. A
// unit's counters go into its row as exact integer counts after at most 127
// lines (undirected; 255 ordered), when another unit takes its slot, and at
// the end of a conversation: every addition to a row is of an integer, so
// the row holds the bits that adding 1 per pair gives.
//
// Against that loop (the build before, which added 1 to the row per pair),
// python bench/compare_builds.py OLD/libzelm.so NEW/libzelm.so, both ways
// round, medians of the per-pair ratios: 1.0M lines x 12 codes, window 4,
// 27.6 against 13.5 ms (0.49; 2.04 turned about), ordered 0.39 (2.76),
// unbounded window 0.48 (2.07), 300,000 lines x 40 codes 0.39 (2.58).
template <int C>  // chunks of 16 codes in a code's counters
class UnitCounts {
 public:
  static constexpr int slots = 64;
  UnitCounts(arma::uword n, bool ordered)
      : n_(n), row_bytes_(8 * static_cast<arma::uword>(stanza_column_count(n, ordered))),
        counts_(n == 0 ? 0 : static_cast<std::size_t>(slots) * (n + spares + 1) * C) {}

  // The slot of the unit whose row is `row`: the one its address hashes
  // to, its old unit's counts first added to that unit's row.
  template <bool ordered>
  int slot_of(double* row) {
    const int s = static_cast<int>(
        (reinterpret_cast<std::uintptr_t>(row) * std::uint64_t{0x9E3779B97F4A7C15}) >> 58);
    if (row_[s] != row) {
      if (row_[s] != nullptr) flush<ordered>(s);
      else taken_[used_++] = s;
      row_[s] = row;
      // the row is read when the slot is flushed, most often at the end of
      // the conversation: fetched now, it is in cache by then
      for (arma::uword c = 0; c < row_bytes_; c += 64)
        __builtin_prefetch(reinterpret_cast<char*>(row) + c, 1);
    }
    return s;
  }

  // Counts a line of slot s with focal codes f and head codes g.
  template <bool ordered>
  __attribute__((always_inline)) void add(int s, std::uint64_t f, std::uint64_t g) {
    const std::uint64_t a = f | g;
    Bytes16 v[C];
    for (int c = 0; c < C; ++c)
      v[c] = ordered ? spread16(a >> (16 * c))
                     : spread16(a >> (16 * c)) + spread16((a & ~f) >> (16 * c));
    Bytes16* base = counters(s);
    auto to = [&](std::uint64_t j) {  // j < n + spares: a code's row or a spare
      Bytes16* r = base + j * C;
      for (int c = 0; c < C; ++c) r[c] += v[c];
    };
    std::uint64_t js = f;
    if (n_ + spares <= 64) {
      // The first four focal codes without a branch, a missing one counted
      // in spare row n + t of its own (the bit n + t ends ctz), so that no
      // addition waits for another's store: a loop as long as the line's
      // codes ends with a mispredicted branch on most lines, which cost
      // more than the additions themselves. One spare row for the four
      // (python bench/compare_builds.py, the 1.0M rows, both ways round)
      // took 1.22 and 1/0.83 times as long at window 4, 1.17 and 1/0.85
      // ordered, 1.25 and 1/0.82 unbounded.
      for (int t = 0; t < spares; ++t) {
        to(static_cast<std::uint64_t>(__builtin_ctzll(js | (std::uint64_t{1} << (n_ + t)))));
        js &= js - 1;
      }
    }
    for (; js != 0; js &= js - 1) to(static_cast<std::uint64_t>(__builtin_ctzll(js)));
    if (ordered) {
      Bytes16* diagonal = base + (n_ + spares) * C;
      for (int c = 0; c < C; ++c) diagonal[c] += spread16((f & g) >> (16 * c));
    }
    // the next line could wrap a byte
    if (++lines_[s] == (ordered ? 255u : 127u)) flush<ordered>(s);
  }

  // Every slot's counts into its unit's row; the slots emptied.
  template <bool ordered>
  void flush_all() {
    for (int t = 0; t < used_; ++t) {
      flush<ordered>(taken_[t]);
      row_[taken_[t]] = nullptr;
    }
    used_ = 0;
  }

 private:
  // n rows of the codes, the spares and the ordered diagonal's
  static constexpr int spares = 4;
  std::size_t rows() const { return n_ + spares + 1; }
  Bytes16* counters(int s) { return counts_.data() + static_cast<std::size_t>(s) * rows() * C; }

  template <bool ordered>
  void flush(int s) {
    if (lines_[s] == 0) return;
    const arma::uword n = n_;
    Bytes16* base = counters(s);
    // byte k of code j's counters; row n + spares holds the ordered diagonal
    const std::uint8_t* cnt = reinterpret_cast<const std::uint8_t*>(base);
    auto at = [&](arma::uword j, arma::uword k) { return unsigned{cnt[j * C * 16 + k]}; };
    double* __restrict u = row_[s];
    if (ordered) {
      // ground k -> response j at column j*n + k, inside the row's n*n
      for (arma::uword j = 0; j < n; ++j)
        for (arma::uword k = 0; k < n; ++k)
          u[j * n + k] += static_cast<double>(k == j ? at(n + spares, j) : at(j, k));
    } else {
      // the pair k < j at column j(j-1)/2 + k, inside the row's n(n-1)/2
      for (arma::uword j = 1; j < n; ++j)
        for (arma::uword k = 0; k < j; ++k)
          u[j * (j - 1) / 2 + k] += static_cast<double>((at(j, k) + at(k, j)) >> 1);
    }
    std::memset(static_cast<void*>(base), 0, rows() * C * sizeof(Bytes16));
    lines_[s] = 0;
  }

  arma::uword n_, row_bytes_;
  std::vector<Bytes16> counts_;  // slot s, row j, chunk c
  double* row_[slots] = {};      // the unit of each slot, by its row
  unsigned lines_[slots] = {};
  int taken_[slots] = {};  // the slots that hold a unit, used_ of them
  int used_ = 0;
};

// The binary counts of one conversation's N lines, where mask_kernel_fits,
// added to row_of(i) through byte counters of 16 * C codes (n <= 16 * C);
// `before` bytes of codes can be read before x.
template <typename Code, bool ordered, int C, typename RowOf>
void binary_mask_rows(const Code* x, std::size_t before, std::int64_t N, arma::uword n,
                      int window_back, UnitCounts<C>& counts, RowOf row_of) {
  const bool unbounded = window_back == unbounded_window;
  // the head of line i is the lines [first(i), i) = [max(0, i - back), i)
  HeadMasks heads(unbounded ? 0 : std::max(window_back - 1, 0));
  auto line_of = [&](std::int64_t r) { return x + static_cast<std::size_t>(r) * n; };
  std::uint64_t g = 0, previous = 0;  // the codes on in the head of line i
  for (std::int64_t i = 0; i < N; ++i) {
    const std::uint64_t f = support_of(line_of(i), n, before + static_cast<std::size_t>(i) * n);
    if (unbounded) g |= previous;  // the head keeps every earlier line
    else g = heads.next(i, f, line_of, n);
    previous = f;
    if (f == 0) continue;  // every pair counts zero
    const int s = counts.template slot_of<ordered>(row_of(i));
    counts.template add<ordered>(s, f, g);
  }
  counts.template flush_all<ordered>();
}

}  // namespace lumo
