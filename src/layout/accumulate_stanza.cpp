#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

constexpr std::int64_t unbounded = std::numeric_limits<std::int32_t>::max();

// Windows of at most this many rows are summed row by row, exactly as the
// definition reads; longer ones come from differences of prefix sums, so
// that the cost per line does not grow with the window.
constexpr std::int64_t direct_sum_rows = 16;

// Column sums of rows [a, b] (inclusive, a <= b + 1) of the row-major code
// table `rows_t` (n x N, one line per column), written into `out`.
class RangeSums {
 public:
  explicit RangeSums(const arma::mat& rows_t)
      : rows_t_(rows_t), n_(rows_t.n_rows), cum_(rows_t.n_rows, rows_t.n_cols + 1) {
    // cum.col(r) = sum of lines 0 .. r-1, accumulated in line order
    cum_.col(0).zeros();
    for (arma::uword r = 0; r < rows_t.n_cols; ++r)
      cum_.col(r + 1) = cum_.col(r) + rows_t.col(r);
  }

  void sum(std::int64_t a, std::int64_t b, double* out) const {
    const double* hi = cum_.colptr(static_cast<arma::uword>(b + 1));
    if (a == 0) {
      std::copy_n(hi, n_, out);  // a prefix: no cancellation
    } else if (b - a + 1 <= direct_sum_rows) {
      std::fill_n(out, n_, 0.0);
      for (std::int64_t r = a; r <= b; ++r) {
        const double* row = rows_t_.colptr(static_cast<arma::uword>(r));
        for (arma::uword k = 0; k < n_; ++k) out[k] += row[k];
      }
    } else {
      const double* lo = cum_.colptr(static_cast<arma::uword>(a));
      for (arma::uword k = 0; k < n_; ++k) out[k] = hi[k] - lo[k];
    }
  }

 private:
  const arma::mat& rows_t_;
  arma::uword n_;
  arma::mat cum_;
};

std::int64_t column_count(std::int64_t n, bool ordered) {
  return ordered ? n * n : n * (n - 1) / 2;
}

}  // namespace

arma::mat accumulate_stanza(const arma::mat& codes, int window_back, int window_forward,
                            bool binary, bool ordered) {
  if (window_back < 0)
    throw std::invalid_argument("accumulate_stanza: window_back must be >= 0, got " +
                                std::to_string(window_back));
  if (window_forward < 0)
    throw std::invalid_argument("accumulate_stanza: window_forward must be >= 0, got " +
                                std::to_string(window_forward));
  const std::int64_t N = codes.n_rows;
  const std::int64_t n = codes.n_cols;
  const std::int64_t cols = column_count(n, ordered);
  if (cols > unbounded)
    throw std::invalid_argument("accumulate_stanza: " + std::to_string(n) + " codes give " +
                                std::to_string(cols) + " columns, more than 2147483647");
  require_allocatable(static_cast<std::uint64_t>(N), static_cast<std::uint64_t>(cols));

  arma::mat out(static_cast<arma::uword>(N), static_cast<arma::uword>(cols), arma::fill::zeros);
  if (N == 0 || cols == 0) return out;

  const arma::mat rows_t = codes.t();  // line i is the contiguous column i
  const RangeSums sums(rows_t);
  const std::int64_t wb = window_back, wf = window_forward;
  const arma::uword un = static_cast<arma::uword>(n);
  const arma::uword uN = static_cast<arma::uword>(N);
  double* res = out.memptr();
  auto put = [&](std::int64_t i, arma::uword c, double u) {
    // i < N and c < cols: the loops below never leave the result
    res[c * uN + static_cast<arma::uword>(i)] = (binary && u > 0.0) ? 1.0 : u;
  };

  arma::vec s(un), head(un), tail(un);
  for (std::int64_t i = 0; i < N; ++i) {
    const std::int64_t first = (wb == unbounded) ? 0 : (wb == 0 ? i : std::max<std::int64_t>(0, i - wb + 1));

    if (ordered) {
      // ground g: lines first .. i-1; focal f: line i
      const double* f = rows_t.colptr(static_cast<arma::uword>(i));
      double* g = s.memptr();
      if (first < i) sums.sum(first, i - 1, g);
      else std::fill_n(g, un, 0.0);
      for (arma::uword j = 0; j < un; ++j)
        for (arma::uword k = 0; k < un; ++k) {
          // M(k, j) = g_k f_j + (k != j) * f_k f_j / 2, at column j*n + k
          const double half = (k == j) ? 0.0 : 0.5 * (f[k] * f[j]);
          put(i, j * un + k, g[k] * f[j] + half);
        }
      continue;
    }

    // i + wf is formed in 64 bits, so a large finite wf cannot overflow
    const std::int64_t last = (wf == unbounded || i + wf >= N) ? N - 1 : (wf <= 0 ? i : i + wf);
    sums.sum(first, last, s.memptr());

    const std::int64_t h = (last - first) - wf;
    const bool cut_head = wb > 1 && i > 0 && h > 0;
    if (cut_head) sums.sum(first, first + h - 1, head.memptr());
    const bool cut_tail = wf > 0 && last > i;
    if (cut_tail) sums.sum(i + 1, last, tail.memptr());

    // u = P(s) - P(head) - P(tail), pair k < j at column j(j-1)/2 + k
    arma::uword c = 0;
    for (arma::uword j = 1; j < un; ++j)
      for (arma::uword k = 0; k < j; ++k, ++c) {
        double u = s[k] * s[j];
        if (cut_head) u -= head[k] * head[j];
        if (cut_tail) u -= tail[k] * tail[j];
        put(i, c, u);
      }
  }
  return out;
}

}  // namespace lumo
