// Stanza-window co-occurrence accumulation (docs/layouts-and-accumulation.md).
#include <lumo/lumo.hpp>

#include "common/column_limit.hpp"
#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo {

namespace {

// window_back or window_forward of the largest int: an unbounded window
constexpr std::int64_t unbounded = std::numeric_limits<std::int32_t>::max();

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
  // line r is the n values at lines + r * n
  WindowSums(const double* lines, arma::uword n) : lines_(lines), n_(n), back_(n, 0.0), sum_(n) {}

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

  const double* lines_;
  arma::uword n_;
  std::int64_t base_ = 0, mid_ = 0, hi_ = 0;
  std::vector<double> front_;  // suffix sums of lines base_ .. mid_-1
  std::vector<double> back_;   // sum of lines mid_ .. hi_-1
  std::vector<double> sum_;
};

std::int64_t column_count(std::int64_t n, bool ordered) {
  return ordered ? n * n : n * (n - 1) / 2;
}

// The argument checks shared by stanza_columns and accumulate_stanza, in
// the order their messages are documented; returns the column count.
std::int64_t checked_columns(std::int64_t n_codes, int window_back, int window_forward,
                             bool ordered) {
  if (window_back < 0)
    throw std::invalid_argument("accumulate_stanza: window_back must be >= 0, got " +
                                std::to_string(window_back));
  if (window_forward < 0)
    throw std::invalid_argument("accumulate_stanza: window_forward must be >= 0, got " +
                                std::to_string(window_forward));
  const std::int64_t cols = column_count(n_codes, ordered);
  if (cols > max_columns)
    throw std::invalid_argument("accumulate_stanza: " + std::to_string(n_codes) + " codes give " +
                                std::to_string(cols) + " columns, " + more_than_max_columns);
  return cols;
}

// With `binary`, every entry greater than 0 becomes 1; NaN and entries
// <= 0 stay. Applied as each entry is formed, so a row is written once.
template <bool binary>
inline double finish(double v) {
  return binary ? (v > 0.0 ? 1.0 : v) : v;
}

// P(s), for a vector s of code sums over some lines, is the vector of its
// pair products s_k * s_j (k < j), in the undirected layout's order.
// One undirected result row: u = P(s) - P(hd) - P(tl) for the sums of the
// whole window, its head and its tail, the pair k < j at column
// j(j-1)/2 + k.
template <bool binary>
void undirected_row(const double* __restrict s, const double* __restrict hd,
                    const double* __restrict tl, arma::uword n, double* __restrict u) {
  for (arma::uword j = 1; j < n; ++j) {
    const double sj = s[j], hj = hd[j], tj = tl[j];
    double* __restrict uj = u + j * (j - 1) / 2;
    for (arma::uword k = 0; k < j; ++k) {
      uj[k] = finish<binary>(s[k] * sj - hd[k] * hj - tl[k] * tj);
    }
  }
}

// One ordered result row: M(k, j) = g_k f_j + f_k f_j / 2 at column j*n + k;
// the focal line is no ground for itself, so M(j, j) = g_j f_j + 0.
template <bool binary>
void ordered_row(const double* __restrict g, const double* __restrict f, arma::uword n,
                 double* __restrict u) {
  for (arma::uword j = 0; j < n; ++j) {
    const double fj = f[j];
    double* __restrict uj = u + j * n;
    // the diagonal entry is replaced while the row is still in cache: one
    // loop over all k is cheaper than two around k = j
    for (arma::uword k = 0; k < n; ++k) uj[k] = finish<binary>(g[k] * fj + 0.5 * (f[k] * fj));
    uj[j] = finish<binary>(g[j] * fj + 0.0);
  }
}

}  // namespace

arma::uword stanza_columns(arma::uword n_lines, arma::uword n_codes, int window_back,
                           int window_forward, bool ordered) {
  const std::int64_t cols = checked_columns(static_cast<std::int64_t>(n_codes), window_back,
                                            window_forward, ordered);
  // the result is the only large allocation
  require_allocatable(n_lines, static_cast<std::uint64_t>(cols), 1);
  return static_cast<arma::uword>(cols);
}

void accumulate_stanza(const arma::mat& lines, int window_back, int window_forward, bool binary,
                       bool ordered, arma::mat& result) {
  const std::int64_t N = lines.n_cols;
  const std::int64_t n = lines.n_rows;
  const std::int64_t cols = checked_columns(n, window_back, window_forward, ordered);
  require_storage("accumulate_stanza", result, static_cast<arma::uword>(cols), lines.n_cols);
  if (N == 0 || cols == 0) return;

  const std::int64_t wb = window_back, wf = window_forward;
  const arma::uword un = static_cast<arma::uword>(n);
  const arma::uword m = static_cast<arma::uword>(cols);
  const double* x = lines.memptr();
  double* res = result.memptr();

  auto first_of = [&](std::int64_t i) {
    return (wb == unbounded) ? 0 : (wb == 0 ? i : std::max<std::int64_t>(0, i - wb + 1));
  };

  if (ordered) {
    // ground g = sums of lines first .. i-1, response f = line i
    WindowSums ground(x, un);
    for (std::int64_t i = 0; i < N; ++i) {
      double* u = res + static_cast<std::size_t>(i) * m;  // result row i
      const double* g = ground.move_to(first_of(i), i);
      const double* f = x + static_cast<std::size_t>(i) * un;
      if (binary) ordered_row<true>(g, f, un, u);
      else ordered_row<false>(g, f, un, u);
    }
    return;
  }

  // The window first .. last is taken as three adjoining parts: the head
  // [first, a) (empty unless a head is removed), the lines a .. i (the
  // focal line alone unless the window is cut at the last line, which
  // leaves the uncovered lines before it in) and the tail i+1 .. last. The
  // window's sums are the sums of the three, so u = P(s) - P(head) -
  // P(tail) needs no line to be summed twice. Every bound below is
  // non-decreasing in i: a = max(first, last - wf), since h > 0 exactly
  // when a head is cut (h <= 0 whenever window_back <= 1 or i = 0).
  //
  // Without a forward window the tail is empty: its sums are zeros, whose
  // products change no bit of u. A second instantiation that left them out
  // was measured and removed: run both ways round, the build given as B
  // was 7% faster at 200,000 lines x 12 codes, window 4, whichever of the
  // two it was, and two builds of the very same loop differed by 18% at
  // window_forward 2 (python bench/compare_builds.py A.so B.so --only
  // accumulate_stanza): where the code lands moves more than the products.
  const auto row = binary ? undirected_row<true> : undirected_row<false>;
  WindowSums head(x, un), middle(x, un), tail(x, un);
  const std::vector<double> zeros(un, 0.0);
  std::vector<double> s_store(un);
  double* s = s_store.data();
  for (std::int64_t i = 0; i < N; ++i) {
    const std::int64_t first = first_of(i);
    // i + wf is formed in 64 bits, so a large finite wf cannot overflow
    const std::int64_t last = (wf == unbounded || i + wf >= N) ? N - 1 : (wf <= 0 ? i : i + wf);
    const std::int64_t h = (last - first) - wf;
    const bool cut_head = wb > 1 && i > 0 && h > 0;
    const std::int64_t a = cut_head ? first + h : first;
    const double* line = x + static_cast<std::size_t>(i) * un;
    const double* hs = head.move_to(first, a);
    const double* ms = a == i ? line : middle.move_to(a, i + 1);
    // without a forward window there is never a tail
    const double* ts = wf > 0 ? tail.move_to(i + 1, last + 1) : zeros.data();
    for (arma::uword k = 0; k < un; ++k) s[k] = (hs[k] + ms[k]) + ts[k];
    // an empty part has zero sums, whose products subtract exactly nothing
    double* u = res + static_cast<std::size_t>(i) * m;  // result row i
    row(s, hs, ts, un, u);
  }
}

}  // namespace lumo
