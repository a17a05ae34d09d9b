// Stanza counts of 8-bit codes, read as they are: only the pairs that a
// line's codes can make are formed, each line's row added to its unit's row
// (line_weights, docs/layouts-and-accumulation.md). The values are those of
// the dense loop of stanza_window.hpp, bit for bit.
#pragma once

#include "layout/stanza_window.hpp"

#include <armadillo>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumo {

// A code's value as a number: a boolean byte counts 1 when nonzero.
template <typename Code>
inline double code_value(Code c) {
  return static_cast<double>(c);
}
struct BoolByte {
  std::uint8_t b;
};
template <>
inline double code_value(BoolByte c) {
  return c.b != 0 ? 1.0 : 0.0;
}

// The nonzero bytes of 8 codes, as the low 8 bits.
inline std::uint64_t support_of_word(std::uint64_t v) {
  // the high bit of each nonzero byte, gathered into one byte
  const std::uint64_t t =
      (((v & 0x7f7f7f7f7f7f7f7fULL) + 0x7f7f7f7f7f7f7f7fULL) | v) & 0x8080808080808080ULL;
  return ((t >> 7) * 0x0102040810204080ULL) >> 56;
}

// The codes on in a line of at most 64 8-bit codes, as bits. From 8 codes
// on, the last word read ends at the line's end and overlaps the one
// before, so that no code is read one by one: with it inlined and a line's
// mask formed once (HeadMasks), line_weights of 1,000,029 lines of 12 uint8
// codes, all 0, window 4, went from 27.1 ms to 10.8 ms (one run, timed
// alone; the main_job rows of python bench/bench.py time the whole call).
// With SSE2, 16 codes are compared at once: from 16 codes on within the
// line, and below 16 in the 16 bytes that end at the line's end when
// `before` (the bytes readable before the line) holds the rest. The words
// alone (python bench/compare_builds.py, line_weights' 1.0M rows, both
// ways round) took 1.14 and 1/0.88 times as long at window 4, 1.10 and
// 1/0.92 ordered, 1.12 and 1/0.89 with the unbounded window.
template <typename Code>
__attribute__((always_inline)) inline std::uint64_t support_of(const Code* line, arma::uword n,
                                                               std::size_t before = 0) {
  std::uint64_t mask = 0, v;
#if defined(__SSE2__)
  const auto* bytes = reinterpret_cast<const char*>(line);
  auto on16 = [](const char* p) {  // 16 bytes at p, as 16 bits
    const __m128i zero = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_setzero_si128());
    return static_cast<std::uint64_t>(~_mm_movemask_epi8(zero) & 0xffff);
  };
  if (n >= 16) {
    arma::uword k = 0;
    for (; k + 16 < n; k += 16) mask |= on16(bytes + k) << k;  // codes k .. k+15
    return mask | (on16(bytes + (n - 16)) << (n - 16));       // codes n-16 .. n-1
  }
  if (n + before >= 16) return on16(bytes + n - 16) >> (16 - n);  // starts `16 - n` back
#else
  (void)before;
#endif
  if (n < 8) {
    for (arma::uword k = 0; k < n; ++k) {
      std::uint8_t byte;
      std::memcpy(&byte, line + k, 1);
      mask |= static_cast<std::uint64_t>(byte != 0) << k;
    }
    return mask;
  }
  arma::uword k = 0;
  for (; k + 8 < n; k += 8) {
    std::memcpy(&v, line + k, 8);  // codes k .. k+7, inside the line
    mask |= support_of_word(v) << k;
  }
  std::memcpy(&v, line + (n - 8), 8);  // codes n-8 .. n-1, n >= 8
  return mask | (support_of_word(v) << (n - 8));
}

// Whether a code type holds no value below zero.
template <typename Code>
constexpr bool nonnegative() {
  return !std::is_same<Code, std::int8_t>::value;
}

// Column sums of the lines [lo, hi) of 8-bit codes, moved forward by adding
// the lines that enter and subtracting those that leave. Every sum is an
// integer below 2^53 in size (at most 255 per line), so every partial sum
// is exact and equals the plain sum of the window's lines that
// accumulate_stanza forms, bit for bit.
template <typename Code>
class ExactSums {
 public:
  explicit ExactSums(arma::uword n) : n_(n), sum_(n, 0.0) {}
  void restart(const Code* lines) {
    lines_ = lines;
    lo_ = hi_ = 0;
    std::fill(sum_.begin(), sum_.end(), 0.0);
  }
  // Needs lo <= hi, both at least as large as before, hi within the lines.
  const double* move_to(std::int64_t lo, std::int64_t hi) {
    double* __restrict s = sum_.data();
    const arma::uword n = n_;
    // lines [lo_, min(lo, hi_)) leave, lines [max(hi_, lo), hi) enter; the
    // lines in between stay, those before lo never entered
    for (std::int64_t r = lo_, end = std::min(lo, hi_); r < end; ++r) add_line<-1>(line(r), s);
    for (std::int64_t r = std::max(hi_, lo); r < hi; ++r) add_line<1>(line(r), s);
    lo_ = lo;
    hi_ = hi;
    return s;
  }

  // s += sign * line. Up to 64 codes, only the codes on are touched: with
  // 12 codes the loop over all of them stays scalar (too short for the
  // compiler's vector loop) and was the largest item of a profile of the
  // call (perf record, uint8 codes at density 0.25, window 4).
  template <int sign>
  void add_line(const Code* __restrict x, double* __restrict s) const {
    if (n_ <= 64) {
      for (std::uint64_t on = support_of(x, n_); on != 0; on &= on - 1) {
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(on));
        s[k] += sign * code_value(x[k]);
      }
      return;
    }
    for (arma::uword k = 0; k < n_; ++k) s[k] += sign * code_value(x[k]);
  }

 private:
  const Code* line(std::int64_t r) const { return lines_ + static_cast<std::size_t>(r) * n_; }
  const Code* lines_ = nullptr;
  arma::uword n_;
  std::int64_t lo_ = 0, hi_ = 0;
  std::vector<double> sum_;
};

// The codes of at most 64 sums that are not zero, as bits.
inline std::uint64_t nonzero_of(const double* v, arma::uword n) {
  std::uint64_t mask = 0;
  arma::uword k = 0;
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd();
  for (; k + 2 <= n; k += 2)
    mask |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(v + k), zero)))
            << k;
#endif
  for (; k < n; ++k) mask |= static_cast<std::uint64_t>(v[k] != 0.0) << k;
  return mask;
}

inline unsigned lowest(std::uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)); }

// The working memory of the 8-bit kernels: O(codes), and for up to 64
// codes the column of every pair (k, j), k != j, at k * n + j.
template <typename Code>
struct SparseSums {
  explicit SparseSums(arma::uword n)
      : head(n), middle(n), tail(n), focal(n), s(n), zeros(n, 0.0), on(n), off(n) {
    if (n > 64) return;
    column.resize(n * n);
    for (arma::uword k = 0; k < n; ++k)
      for (arma::uword j = 0; j < n; ++j)
        column[k * n + j] = static_cast<std::uint32_t>(
            k < j ? j * (j - 1) / 2 + k : (k > j ? k * (k - 1) / 2 + j : 0));
  }
  ExactSums<Code> head, middle, tail;
  std::vector<double> focal, s, zeros;
  std::vector<arma::uword> on;   // codes on in the middle part
  std::vector<arma::uword> off;  // the other codes with a nonzero sum in some part
  std::vector<std::uint32_t> column;
};

// The stanza counts of the N lines of one conversation of 8-bit codes, each
// line's row added to row_of(i), with the values of stanza_rows. Only the
// pairs whose count can differ from zero are formed: with the middle part's
// sums m, the head's h and the tail's t, the count of k < j is, exactly,
// m_k m_j + m_k (h_j + t_j) + m_j (h_k + t_k) + h_k t_j + t_k h_j, so a pair
// neither of whose codes is on in the middle part, and that no head code
// and tail code make, counts zero; and its value as formed from the sums,
// s_k s_j - h_k h_j - t_k t_j, is then zero too, since every factor is an
// exact integer and one of each product's terms vanishes. Adding a zero
// leaves a unit's row unchanged, so those pairs are left out. Most codes are
// off on a coded line: at 12 codes of density 0.25, a line forms about 18
// of the 66 pairs.
//
// Up to 64 codes, the codes of each part are bits of one word and a pair's
// column comes from a table, so that no branch is taken per pair or per
// code. Measured against the dense loop of float64 codes on the same lines
// (1,000,029 lines, 12 codes, window 4; uint8 and float64 calls in one run,
// now the "uint8 vs float64 codes" row of python bench/bench.py main_job),
// on this project's shared 2-core machine: a first version that listed the
// codes and ordered each pair with a branch took 296 ms against 80.5 ms,
// the lists without a branch per pair 130 ms against 78.8 ms, the bits
// 118 ms against 112 ms. So this kernel is not faster than the dense loop;
// it is here because it reads 8-bit codes as they are, where the dense loop
// would need a float64 copy of the codes. Binary counts of codes that
// cannot be negative without a forward window, up to 64 codes, go to
// binary_mask_rows (binary_stanza.hpp) instead, which that row now measures.
template <typename Code, bool binary, typename RowOf>
void undirected_sparse_rows(const Code* x, std::int64_t N, arma::uword n, int window_back,
                            int window_forward, SparseSums<Code>& w, RowOf row_of) {
  const StanzaWindow window(N, window_back, window_forward);
  w.head.restart(x);
  w.middle.restart(x);
  w.tail.restart(x);
  const bool narrow = n <= 64;
  double* __restrict s = w.s.data();
  double* __restrict fv = w.focal.data();
  arma::uword* __restrict on = w.on.data();
  arma::uword* __restrict off = w.off.data();
  const std::uint32_t* __restrict column = w.column.data();
  for (std::int64_t i = 0; i < N; ++i) {
    const StanzaBounds b = window.at(i);
    const Code* line = x + static_cast<std::size_t>(i) * n;
    const double* hs = w.head.move_to(b.first, b.a);
    const double* ms = b.a == i ? nullptr : w.middle.move_to(b.a, i + 1);
    // an empty tail's sums are exact zeros
    const bool tail = window.has_tail() && b.last > i;
    const double* ts = window.has_tail() ? w.tail.move_to(i + 1, b.last + 1) : w.zeros.data();
    if (narrow) {
      const std::uint64_t m_on = ms == nullptr ? support_of(line, n) : nonzero_of(ms, n);
      const std::uint64_t m_off = (nonzero_of(hs, n) | (tail ? nonzero_of(ts, n) : 0)) & ~m_on;
      if (m_on == 0 && !tail) continue;  // every pair counts zero
      // s = h + m + t: sums of exact integers, the same in any order
      std::memcpy(s, hs, n * sizeof(double));
      if (tail)
        for (arma::uword k = 0; k < n; ++k) s[k] += ts[k];
      if (ms == nullptr)
        for (std::uint64_t ks = m_on; ks != 0; ks &= ks - 1) s[lowest(ks)] += code_value(line[lowest(ks)]);
      else
        for (arma::uword k = 0; k < n; ++k) s[k] += ms[k];
      double* __restrict u = row_of(i);
      // k != j < n: the pair's column lies in the row
      auto add = [&](const std::uint32_t* __restrict col_k, double sk, double hk, double tk,
                     std::uint64_t js) {
        for (; js != 0; js &= js - 1) {
          const unsigned j = lowest(js);
          u[col_k[j]] += undirected_value<binary>(sk, s[j], hk, hs[j], tk, ts[j]);
        }
      };
      // the pairs with a code on in the middle part, each once: k's pairs
      // with the codes on after it and with the codes off
      for (std::uint64_t ks = m_on; ks != 0; ks &= ks - 1) {
        const unsigned k = lowest(ks);
        const std::uint64_t after = (ks & (ks - 1));
        add(column + k * n, s[k], hs[k], ts[k], after | m_off);
      }
      // with a tail, a head code and a tail code make a pair too
      if (tail)
        for (std::uint64_t ks = m_off; ks != 0; ks &= ks - 1) {
          const unsigned k = lowest(ks);
          add(column + k * n, s[k], hs[k], ts[k], ks & (ks - 1));
        }
      continue;
    }
    if (ms == nullptr) {
      for (arma::uword k = 0; k < n; ++k) fv[k] = code_value(line[k]);
      ms = fv;
    }
    for (arma::uword k = 0; k < n; ++k) s[k] = (hs[k] + ms[k]) + ts[k];
    arma::uword n_on = 0, n_off = 0;
    for (arma::uword k = 0; k < n; ++k) {
      const bool is_on = ms[k] != 0.0;
      const bool part_on = (hs[k] != 0.0) | (ts[k] != 0.0);
      on[n_on] = k;
      n_on += is_on;
      off[n_off] = k;
      n_off += !is_on & part_on;
    }
    if (n_on == 0 && !tail) continue;
    double* __restrict u = row_of(i);
    // k != j < n: the column of the pair lies in the row
    auto add = [&](arma::uword k, arma::uword j) {
      const arma::uword lo = std::min(k, j), hi = std::max(k, j);
      u[hi * (hi - 1) / 2 + lo] +=
          undirected_value<binary>(s[lo], s[hi], hs[lo], hs[hi], ts[lo], ts[hi]);
    };
    for (arma::uword p = 0; p < n_on; ++p) {
      const arma::uword k = on[p];
      for (arma::uword q = p + 1; q < n_on; ++q) add(k, on[q]);
      for (arma::uword q = 0; q < n_off; ++q) add(k, off[q]);
    }
    if (tail)
      for (arma::uword q = 1; q < n_off; ++q)
        for (arma::uword p = 0; p < q; ++p) add(off[p], off[q]);
  }
}

// The ordered counts of one conversation of 8-bit codes, as stanza_rows
// forms them: a response code off on the focal line (f_j = 0) makes a
// column of zeros, which is left out.
template <typename Code, bool binary, typename RowOf>
void ordered_sparse_rows(const Code* x, std::int64_t N, arma::uword n, int window_back,
                         SparseSums<Code>& w, RowOf row_of) {
  const StanzaWindow window(N, window_back, 0);
  w.head.restart(x);
  double* __restrict fv = w.focal.data();
  arma::uword* __restrict on = w.on.data();
  for (std::int64_t i = 0; i < N; ++i) {
    const double* __restrict g = w.head.move_to(window.first(i), i);
    const Code* line = x + static_cast<std::size_t>(i) * n;
    arma::uword n_on = 0;
    for (arma::uword k = 0; k < n; ++k) {
      fv[k] = code_value(line[k]);
      on[n_on] = k;
      n_on += fv[k] != 0.0;
    }
    if (n_on == 0) continue;
    double* __restrict u = row_of(i);
    for (arma::uword p = 0; p < n_on; ++p) {
      const arma::uword j = on[p];
      const double fj = fv[j];
      double* __restrict uj = u + j * n;  // columns j*n .. j*n + n-1
      for (arma::uword k = 0; k < j; ++k) uj[k] += ordered_value<binary>(g[k], fv[k], fj);
      uj[j] += ordered_self_value<binary>(g[j], fj);
      for (arma::uword k = j + 1; k < n; ++k) uj[k] += ordered_value<binary>(g[k], fv[k], fj);
    }
  }
}

}  // namespace lumo
