// The stanza window, written once: which lines a focal line's window takes
// in, how a window's code sums are kept as the window moves, and the value
// of one connection from those sums. accumulate_stanza and line_weights
// both count with these, so that a line's counts are the same bits in
// either (docs/layouts-and-accumulation.md).
#pragma once

#include <armadillo>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumo {

// window_back or window_forward of the largest int: an unbounded window
constexpr std::int64_t unbounded_window = std::numeric_limits<std::int32_t>::max();

// Column count of n codes: n(n-1)/2, or n^2 with `ordered`.
inline std::int64_t stanza_column_count(std::int64_t n, bool ordered) {
  return ordered ? n * n : n * (n - 1) / 2;
}

// Checks window_back, window_forward and the column count as both stanza
// functions do, with messages that begin with `fn`; returns the column count.
std::int64_t checked_stanza_columns(const char* fn, std::int64_t n_codes, int window_back,
                                    int window_forward, bool ordered);

// The window of focal line i among N lines, taken as three adjoining parts:
// the head [first, a) (empty unless a head is removed), the middle a .. i
// (the focal line alone unless the window is cut at the last line, which
// leaves the uncovered lines before it in) and the tail i+1 .. last. The
// undirected count is u = P(s) - P(head) - P(tail) for the sums s of the
// whole window, where P(v) is the vector of pair products v_k v_j, k < j.
// The ordered count takes the ground [first, i) and the focal line. Every
// bound is non-decreasing in i: a = max(first, last - wf), since h > 0
// exactly when a head is cut (h <= 0 whenever window_back <= 1 or i = 0).
struct StanzaBounds {
  std::int64_t first, a, last;
};

class StanzaWindow {
 public:
  StanzaWindow(std::int64_t n_lines, int window_back, int window_forward)
      : N_(n_lines), wb_(window_back), wf_(window_forward) {}

  std::int64_t first(std::int64_t i) const {
    return (wb_ == unbounded_window) ? 0
                                     : (wb_ == 0 ? i : std::max<std::int64_t>(0, i - wb_ + 1));
  }

  StanzaBounds at(std::int64_t i) const {
    const std::int64_t f = first(i);
    // i + wf is formed in 64 bits, so a large finite wf cannot overflow
    const std::int64_t last =
        (wf_ == unbounded_window || i + wf_ >= N_) ? N_ - 1 : (wf_ <= 0 ? i : i + wf_);
    const std::int64_t h = (last - f) - wf_;
    const bool cut_head = wb_ > 1 && i > 0 && h > 0;
    return {f, cut_head ? f + h : f, last};
  }

  bool has_tail() const { return wf_ > 0; }

 private:
  std::int64_t N_, wb_, wf_;
};

// With `binary`, every entry greater than 0 becomes 1; NaN and entries
// <= 0 stay. Applied as each entry is formed, so a row is written once.
template <bool binary>
inline double finish(double v) {
  return binary ? (v > 0.0 ? 1.0 : v) : v;
}

// The undirected count of the pair k < j from the sums of the window (s),
// its head (hd) and its tail (tl).
template <bool binary>
inline double undirected_value(double sk, double sj, double hk, double hj, double tk,
                               double tj) {
  return finish<binary>(sk * sj - hk * hj - tk * tj);
}

// The ordered count ground k -> response j from the ground sums g and the
// focal line f: g_k f_j + f_k f_j / 2; the focal line is no ground for
// itself, so k = j counts g_j f_j + 0.
template <bool binary>
inline double ordered_value(double gk, double fk, double fj) {
  return finish<binary>(gk * fj + 0.5 * (fk * fj));
}
template <bool binary>
inline double ordered_self_value(double gj, double fj) {
  return finish<binary>(gj * fj + 0.0);
}

// How a row kernel puts a value: stores it (a row of accumulate_stanza) or
// adds it to what is there (a unit's row of line_weights).
template <bool add>
inline void put(double& to, double v) {
  if (add) to += v;
  else to = v;
}

// Column sums of a window of lines [lo, hi) that only ever moves forward,
// computed so that nothing is ever subtracted: a line that has left the
// window can no longer touch the sums (a NaN, an Inf or a huge value stays
// with the windows that hold it), and every sum is a plain sum of the
// window's lines, rounded as such.
//
// The window is kept as a front part [lo, mid), stored as its suffix sums,
// and a back part [mid, hi), stored as one running sum; the window's sums
// are front suffix at lo + back sum. When lo passes mid, the front part is
// rebuilt as the suffix sums of the whole window and the back part starts
// empty. A rebuild over L lines happens only after lo has moved L lines past
// the previous one, so every line is added at most three times whatever the
// window's length (the "two stacks" sliding-window sum).
class WindowSums {
 public:
  explicit WindowSums(arma::uword n) : n_(n), back_(n, 0.0), sum_(n) {}

  // Starts over on a new table of lines: line r is the n values at
  // lines + r * n.
  void restart(const double* lines) {
    lines_ = lines;
    base_ = mid_ = hi_ = 0;
    std::fill(back_.begin(), back_.end(), 0.0);
  }

  // Moves the window to [lo, hi) and returns its n column sums (zeros for
  // an empty window). Needs lo <= hi, lo and hi at least as large as in the
  // previous call, and hi at most the number of lines.
  const double* move_to(std::int64_t lo, std::int64_t hi) {
    const arma::uword n = n_;
    if (lo > mid_) {
      // lines of the back part leave the window: rebuild from the lines
      base_ = lo;
      mid_ = hi;
      const std::size_t need = static_cast<std::size_t>(hi - lo) * n;
      if (front_.size() < need) front_.resize(need);
      std::fill(back_.begin(), back_.end(), 0.0);
      // front(r) = line r + front(r + 1), from the window's last line down;
      // every r lies in [lo, hi), inside both the front store and the lines
      const double* __restrict next = back_.data();  // zeros after the last line
      for (std::int64_t r = hi - 1; r >= lo; --r) {
        double* __restrict f = front(r);
        const double* __restrict x = line(r);
        for (arma::uword k = 0; k < n; ++k) f[k] = x[k] + next[k];
        next = f;
      }
    } else {
      // lines hi_ .. hi-1 enter the back part; they are < hi, inside the lines
      double* __restrict b = back_.data();
      for (std::int64_t r = hi_; r < hi; ++r) {
        const double* __restrict x = line(r);
        for (arma::uword k = 0; k < n; ++k) b[k] += x[k];
      }
    }
    hi_ = hi;
    if (lo == mid_) return back_.data();  // the front part is empty
    if (hi == mid_) return front(lo);     // the back part is empty
    const double* __restrict f = front(lo);  // base_ <= lo < mid_
    const double* __restrict b = back_.data();
    double* __restrict s = sum_.data();
    for (arma::uword k = 0; k < n; ++k) s[k] = f[k] + b[k];
    return s;
  }

 private:
  const double* line(std::int64_t r) const { return lines_ + static_cast<std::size_t>(r) * n_; }
  double* front(std::int64_t r) { return front_.data() + static_cast<std::size_t>(r - base_) * n_; }

  const double* lines_ = nullptr;
  arma::uword n_;
  std::int64_t base_ = 0, mid_ = 0, hi_ = 0;
  std::vector<double> front_;  // suffix sums of lines base_ .. mid_-1
  std::vector<double> back_;   // sum of lines mid_ .. hi_-1
  std::vector<double> sum_;
};

// One undirected row from the sums of the whole window, its head and its
// tail, the pair k < j at column j(j-1)/2 + k.
template <bool binary, bool add>
void undirected_row(const double* __restrict s, const double* __restrict hd,
                    const double* __restrict tl, arma::uword n, double* __restrict u) {
  for (arma::uword j = 1; j < n; ++j) {
    const double sj = s[j], hj = hd[j], tj = tl[j];
    double* __restrict uj = u + j * (j - 1) / 2;
    for (arma::uword k = 0; k < j; ++k) {
      put<add>(uj[k], undirected_value<binary>(s[k], sj, hd[k], hj, tl[k], tj));
    }
  }
}

// One ordered row, ground k -> response j at column j*n + k.
template <bool binary, bool add>
void ordered_row(const double* __restrict g, const double* __restrict f, arma::uword n,
                 double* __restrict u) {
  for (arma::uword j = 0; j < n; ++j) {
    const double fj = f[j];
    double* __restrict uj = u + j * n;
    if (!add) {
      // the diagonal entry is replaced while the row is still in cache: one
      // loop over all k is cheaper than two around k = j
      for (arma::uword k = 0; k < n; ++k) uj[k] = ordered_value<binary>(g[k], f[k], fj);
      uj[j] = ordered_self_value<binary>(g[j], fj);
    } else {
      for (arma::uword k = 0; k < n; ++k)
        uj[k] += k == j ? ordered_self_value<binary>(g[j], fj) : ordered_value<binary>(g[k], f[k], fj);
    }
  }
}

// The working memory of the dense stanza loop over tables of n codes.
struct StanzaSums {
  explicit StanzaSums(arma::uword n) : head(n), middle(n), tail(n), zeros(n, 0.0), s(n) {}
  WindowSums head, middle, tail;
  std::vector<double> zeros, s;
};

// The stanza counts of the N lines of one table (line i is the n values at
// x + i * n), line i's row put into row_of(i) (a pointer to its m
// columns): stored, or with `add` added to what is there.
template <bool binary, bool ordered, bool add, typename RowOf>
void stanza_rows(const double* x, std::int64_t N, arma::uword n, int window_back,
                 int window_forward, StanzaSums& w, RowOf row_of) {
  const StanzaWindow window(N, window_back, window_forward);
  w.head.restart(x);
  if (ordered) {
    // ground g = sums of lines first .. i-1, response f = line i
    for (std::int64_t i = 0; i < N; ++i) {
      const double* g = w.head.move_to(window.first(i), i);
      const double* f = x + static_cast<std::size_t>(i) * n;
      ordered_row<binary, add>(g, f, n, row_of(i));
    }
    return;
  }
  // Without a forward window the tail is empty: its sums are zeros, whose
  // products change no bit of u. A second instantiation that left them out
  // was measured and removed: run both ways round, the build given as B
  // was 7% faster at 200,000 lines x 12 codes, window 4, whichever of the
  // two it was, and two builds of the very same loop differed by 18% at
  // window_forward 2 (python bench/compare_builds.py A.so B.so --only
  // accumulate_stanza): where the code lands moves more than the products.
  w.middle.restart(x);
  w.tail.restart(x);
  double* s = w.s.data();
  for (std::int64_t i = 0; i < N; ++i) {
    const StanzaBounds b = window.at(i);
    const double* line = x + static_cast<std::size_t>(i) * n;
    const double* hs = w.head.move_to(b.first, b.a);
    const double* ms = b.a == i ? line : w.middle.move_to(b.a, i + 1);
    // without a forward window there is never a tail
    const double* ts = window.has_tail() ? w.tail.move_to(i + 1, b.last + 1) : w.zeros.data();
    for (arma::uword k = 0; k < n; ++k) s[k] = (hs[k] + ms[k]) + ts[k];
    // an empty part has zero sums, whose products subtract exactly nothing
    undirected_row<binary, add>(s, hs, ts, n, row_of(i));
  }
}

}  // namespace lumo
