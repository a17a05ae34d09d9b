#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

constexpr std::int64_t unbounded = std::numeric_limits<std::int32_t>::max();

// Column sums of any range of lines come from differences of prefix sums,
// so that the cost per line does not grow with the window. When every code
// value is an integer and every prefix sum stays below 2^53, those
// differences are exact; otherwise windows of up to `direct_sum_rows` lines
// are summed line by line, as the definition reads, to avoid the rounding
// of a difference of two large sums.
constexpr std::int64_t direct_sum_rows = 16;

// Column sums of lines [a, b] (inclusive, a <= b) of the line-major code
// table `rows_t` (n x N, one line per column).
class RangeSums {
 public:
  explicit RangeSums(const arma::mat& rows_t)
      : rows_t_(rows_t), n_(rows_t.n_rows), cum_(rows_t.n_rows, rows_t.n_cols + 1) {
    // cum.col(r) = sum of lines 0 .. r-1, accumulated in line order
    double* c = cum_.memptr();
    const double* x = rows_t.memptr();
    std::fill_n(c, n_, 0.0);
    bool integral = true;
    for (arma::uword r = 0; r < rows_t.n_cols; ++r, c += n_, x += n_)
      for (arma::uword k = 0; k < n_; ++k) {
        c[n_ + k] = c[k] + x[k];
        integral = integral && x[k] == std::trunc(x[k]) && std::fabs(c[n_ + k]) < 0x1p53;
      }
    exact_ = integral;
  }

  void sum(std::int64_t a, std::int64_t b, double* __restrict out) const {
    const double* __restrict hi = cum_.colptr(static_cast<arma::uword>(b + 1));
    if (a == 0) {
      std::copy_n(hi, n_, out);  // a prefix: no cancellation
    } else if (exact_ || b - a + 1 > direct_sum_rows) {
      const double* __restrict lo = cum_.colptr(static_cast<arma::uword>(a));
      for (arma::uword k = 0; k < n_; ++k) out[k] = hi[k] - lo[k];
    } else {
      std::fill_n(out, n_, 0.0);
      for (std::int64_t r = a; r <= b; ++r) {
        const double* __restrict row = rows_t_.colptr(static_cast<arma::uword>(r));
        for (arma::uword k = 0; k < n_; ++k) out[k] += row[k];
      }
    }
  }

 private:
  const arma::mat& rows_t_;
  arma::uword n_;
  arma::mat cum_;
  bool exact_ = false;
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

  // every entry is written below, so the result is not zero-filled first
  arma::mat out(static_cast<arma::uword>(N), static_cast<arma::uword>(cols), arma::fill::none);
  if (N == 0 || cols == 0) return out;
  advise_huge_pages(out.memptr(), out.n_elem * sizeof(double));

  const arma::mat rows_t = codes.t();  // line i is the contiguous column i
  const RangeSums sums(rows_t);
  const std::int64_t wb = window_back, wf = window_forward;
  const arma::uword un = static_cast<arma::uword>(n);
  const arma::uword uN = static_cast<arma::uword>(N);
  const arma::uword ucols = static_cast<arma::uword>(cols);

  // Rows are computed in blocks into a small cache-resident buffer, one
  // contiguous row each, and then copied into the result one contiguous
  // column piece at a time, instead of scattering every row across all
  // columns of the large result.
  constexpr arma::uword block = 64;
  // as many buffer rows as there are lines, up to one block
  arma::mat buf(ucols, std::min(block, uN), arma::fill::none);
  double* blk = buf.memptr();
  double* res = out.memptr();
  arma::vec s(un), head(un), tail(un);

  for (arma::uword i0 = 0; i0 < uN; i0 += block) {
    const arma::uword i1 = std::min(uN, i0 + block);
    for (arma::uword ui = i0; ui < i1; ++ui) {
      const std::int64_t i = static_cast<std::int64_t>(ui);
      // row r of the block, column c, at blk[r * cols + c]; r < block, c < cols
      double* row = blk + (ui - i0) * ucols;
      const std::int64_t first =
          (wb == unbounded) ? 0 : (wb == 0 ? i : std::max<std::int64_t>(0, i - wb + 1));

      if (ordered) {
        // ground g: lines first .. i-1; focal f: line i
        const double* __restrict f = rows_t.colptr(ui);
        double* __restrict g = s.memptr();
        if (first < i) sums.sum(first, i - 1, g);
        else std::fill_n(g, un, 0.0);
        for (arma::uword j = 0; j < un; ++j) {
          // M(k, j) = g_k f_j + f_k f_j / 2 at column j*n + k; the focal
          // line is no ground for itself, so M(j, j) = g_j f_j + 0
          double* __restrict m = row + j * un;
          for (arma::uword k = 0; k < un; ++k) m[k] = g[k] * f[j] + 0.5 * (f[k] * f[j]);
          m[j] = g[j] * f[j] + 0.0;
        }
        continue;
      }

      // i + wf is formed in 64 bits, so a large finite wf cannot overflow
      const std::int64_t last =
          (wf == unbounded || i + wf >= N) ? N - 1 : (wf <= 0 ? i : i + wf);
      sums.sum(first, last, s.memptr());

      // an uncut end contributes zeros, which subtract exactly nothing
      const std::int64_t h = (last - first) - wf;
      if (wb > 1 && i > 0 && h > 0) sums.sum(first, first + h - 1, head.memptr());
      else head.zeros();
      if (wf > 0 && last > i) sums.sum(i + 1, last, tail.memptr());
      else tail.zeros();

      // u = P(s) - P(head) - P(tail), pair k < j at column j(j-1)/2 + k
      const double* __restrict sp = s.memptr();
      const double* __restrict hp = head.memptr();
      const double* __restrict tp = tail.memptr();
      for (arma::uword j = 1; j < un; ++j) {
        double* __restrict u = row + j * (j - 1) / 2;
        for (arma::uword k = 0; k < j; ++k) u[k] = sp[k] * sp[j] - hp[k] * hp[j] - tp[k] * tp[j];
      }
    }
    const arma::uword rows = i1 - i0;
    for (arma::uword c = 0; c < ucols; ++c) {
      const double* from = blk + c;
      double* to = res + c * uN + i0;  // rows i0 .. i1-1 of column c
      if (binary)
        for (arma::uword r = 0; r < rows; ++r) {
          const double u = from[r * ucols];
          to[r] = u > 0.0 ? 1.0 : u;
        }
      else
        for (arma::uword r = 0; r < rows; ++r) to[r] = from[r * ucols];
    }
  }
  return out;
}

}  // namespace lumo
