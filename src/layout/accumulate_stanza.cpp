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

  // Lines are taken in blocks. For every line of a block the window sums
  // are gathered into small column-major block matrices (one column per
  // code); every result column is then computed for the whole block at
  // once, reading and writing contiguous memory only.
  // (as many block rows as there are lines, up to 128)
  const arma::uword block = std::min<arma::uword>(128, uN);
  arma::mat S(block, un), H(block, un, arma::fill::zeros), T(block, un, arma::fill::zeros);
  arma::vec s(un), head(un), tail(un);
  double* res = out.memptr();
  bool any_head = false, any_tail = false;

  for (arma::uword i0 = 0; i0 < uN; i0 += block) {
    const arma::uword i1 = std::min(uN, i0 + block);
    const arma::uword rows = i1 - i0;
    for (arma::uword ui = i0; ui < i1; ++ui) {
      const std::int64_t i = static_cast<std::int64_t>(ui);
      const arma::uword r = ui - i0;  // r < block
      const std::int64_t first =
          (wb == unbounded) ? 0 : (wb == 0 ? i : std::max<std::int64_t>(0, i - wb + 1));
      if (ordered) {
        // S holds the ground g (lines first .. i-1), H the focal line f
        if (first < i) sums.sum(first, i - 1, s.memptr());
        else s.zeros();
        const double* f = rows_t.colptr(ui);
        for (arma::uword k = 0; k < un; ++k) {
          S.at(r, k) = s[k];
          H.at(r, k) = f[k];
        }
        continue;
      }
      // i + wf is formed in 64 bits, so a large finite wf cannot overflow
      const std::int64_t last =
          (wf == unbounded || i + wf >= N) ? N - 1 : (wf <= 0 ? i : i + wf);
      sums.sum(first, last, s.memptr());
      // an uncut end contributes zeros, which subtract exactly nothing
      const std::int64_t h = (last - first) - wf;
      const bool cut_head = wb > 1 && i > 0 && h > 0;
      if (cut_head) sums.sum(first, first + h - 1, head.memptr());
      else head.zeros();
      const bool cut_tail = wf > 0 && last > i;
      if (cut_tail) sums.sum(i + 1, last, tail.memptr());
      else tail.zeros();
      any_head = any_head || cut_head;
      any_tail = any_tail || cut_tail;
      for (arma::uword k = 0; k < un; ++k) {
        S.at(r, k) = s[k];
        H.at(r, k) = head[k];
        T.at(r, k) = tail[k];
      }
    }

    // column c of the result, rows i0 .. i1-1; every index below is < rows
    // of a block matrix or of the result
    auto column = [&](arma::uword c) { return res + c * uN + i0; };
    auto finish = [&](double* __restrict u) {
      if (binary)
        for (arma::uword r = 0; r < rows; ++r) u[r] = u[r] > 0.0 ? 1.0 : u[r];
    };
    if (ordered) {
      for (arma::uword j = 0; j < un; ++j) {
        const double* __restrict fj = H.colptr(j);
        for (arma::uword k = 0; k < un; ++k) {
          // M(k, j) = g_k f_j + f_k f_j / 2 at column j*n + k; the focal
          // line is no ground for itself, so M(j, j) = g_j f_j + 0
          const double* __restrict gk = S.colptr(k);
          const double* __restrict fk = H.colptr(k);
          double* __restrict u = column(j * un + k);
          if (k == j)
            for (arma::uword r = 0; r < rows; ++r) u[r] = gk[r] * fj[r] + 0.0;
          else
            for (arma::uword r = 0; r < rows; ++r) u[r] = gk[r] * fj[r] + 0.5 * (fk[r] * fj[r]);
          finish(u);
        }
      }
      continue;
    }
    // u = P(s) - P(head) - P(tail), pair k < j at column j(j-1)/2 + k
    for (arma::uword j = 1; j < un; ++j) {
      const double* __restrict sj = S.colptr(j);
      const double* __restrict hj = H.colptr(j);
      const double* __restrict tj = T.colptr(j);
      for (arma::uword k = 0; k < j; ++k) {
        const double* __restrict sk = S.colptr(k);
        const double* __restrict hk = H.colptr(k);
        const double* __restrict tk = T.colptr(k);
        double* __restrict u = column(j * (j - 1) / 2 + k);
        // a product of zeros subtracts exactly nothing, so ends that no
        // line of the block cuts are left out of the arithmetic
        if (any_head && any_tail)
          for (arma::uword r = 0; r < rows; ++r)
            u[r] = sk[r] * sj[r] - hk[r] * hj[r] - tk[r] * tj[r];
        else if (any_head)
          for (arma::uword r = 0; r < rows; ++r) u[r] = sk[r] * sj[r] - hk[r] * hj[r];
        else if (any_tail)
          for (arma::uword r = 0; r < rows; ++r) u[r] = sk[r] * sj[r] - tk[r] * tj[r];
        else
          for (arma::uword r = 0; r < rows; ++r) u[r] = sk[r] * sj[r];
        finish(u);
      }
    }
    any_head = any_tail = false;
  }
  return out;
}

}  // namespace lumo
