// Binary stanza counts of 8-bit codes that are never negative, without a
// forward window, up to 64 codes: the main job's case (line_weights), read
// from bit masks alone. The values are those of stanza_rows, bit for bit.
#pragma once

#include "layout/sparse_stanza.hpp"
#include "layout/stanza_window.hpp"

#include <armadillo>

#include <algorithm>
#include <cstdint>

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

// The binary counts of one conversation's N lines, where mask_kernel_fits:
// each pair that counts > 0 adds 1 to row_of(i), each other pair adds
// nothing (adding a zero leaves the row's bits as they are). `column` is
// SparseSums' table of the undirected pairs' columns.
//
// It replaces, for these calls, the sums and products of
// undirected_sparse_rows and ordered_sparse_rows. Measured on 1,000,029
// lines of 12 uint8 codes at density 0.25, window 4, one run each on the
// shared 2-core machine (OPENBLAS_NUM_THREADS=1 UNITS_SKIP_WALK=1 python
// ../shared/perf/main_job.py): the uint8 call took 79.1 ms before, against
// 102.0 ms for accumulate_stanza per conversation, and 43.7 ms after,
// against 97.9 ms; python bench/bench.py main_job then gave 46.4 ms against
// 104.5 ms (the "uint8, window 4 vs accumulate_stanza" row), 64.1 ms
// ordered and 56.8 ms with the unbounded window. Of the 43.7 ms, 37.7 ms
// stay with every line's unit set to one (no table to stream through) and
// 6.6 ms with no code on: most of the time is the pairs' own loop.
template <typename Code, bool ordered, typename RowOf>
void binary_mask_rows(const Code* x, std::int64_t N, arma::uword n, int window_back,
                      const std::uint32_t* __restrict column, RowOf row_of) {
  const bool unbounded = window_back == unbounded_window;
  // the head of line i is the lines [first(i), i) = [max(0, i - back), i)
  HeadMasks heads(unbounded ? 0 : std::max(window_back - 1, 0));
  auto line_of = [&](std::int64_t r) { return x + static_cast<std::size_t>(r) * n; };
  std::uint64_t g = 0, previous = 0;  // the codes on in the head of line i
  for (std::int64_t i = 0; i < N; ++i) {
    const std::uint64_t f = support_of(line_of(i), n);
    if (unbounded) g |= previous;  // the head keeps every earlier line
    else g = heads.next(i, f, line_of, n);
    previous = f;
    if (f == 0) continue;  // every pair counts zero
    double* __restrict u = row_of(i);
    if (ordered) {
      // response j on the focal line, ground k on in the head or, k != j,
      // on the focal line: column j*n + k, inside the row's n*n
      for (std::uint64_t js = f; js != 0; js &= js - 1) {
        const unsigned j = static_cast<unsigned>(__builtin_ctzll(js));
        double* __restrict uj = u + j * n;
        for (std::uint64_t ks = g | (f & ~(std::uint64_t{1} << j)); ks != 0; ks &= ks - 1)
          uj[__builtin_ctzll(ks)] += 1.0;
      }
    } else {
      // each pair once: k on the focal line with the focal codes after it
      // and with the head's codes off on the focal line; k != j < n, so
      // the column lies in the row
      const std::uint64_t off = g & ~f;
      for (std::uint64_t ks = f; ks != 0; ks &= ks - 1) {
        const std::uint32_t* __restrict col_k = column + __builtin_ctzll(ks) * n;
        for (std::uint64_t js = (ks & (ks - 1)) | off; js != 0; js &= js - 1)
          u[col_k[__builtin_ctzll(js)]] += 1.0;
      }
    }
  }
}

}  // namespace lumo
