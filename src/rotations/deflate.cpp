// deflate: data less its projection on an axis (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "common/storage_check.hpp"
#include "common/transpose_copy.hpp"
#include "rotations/subtract_scaled.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumo {

namespace {

// data - data * axis * axis^T, associated through the smaller intermediate
// as Armadillo's triple product does: (data * axis) * axis^T when
// n <= q^2 (q the axis length), data * (axis * axis^T) otherwise. The axis
// is used as given. In the usual first case the n x p outer product is
// never formed: each element becomes data(i,j) - w[i] * axis[j] with
// w = data * axis, the same single rounding as the outer product followed
// by the subtraction, in one pass that can write over its input.
bool deflate_rank_one(const arma::mat& data, const arma::vec& axis, arma::mat& out) {
  const arma::uword n = data.n_rows, p = data.n_cols, q = axis.n_elem;
  if (n > q * q) return false;
  const arma::vec w = data * axis;  // Armadillo's size error on a bad axis
  if (&out != &data) out.set_size(n, p);
  if (out.is_empty()) return true;  // no storage to point into
  // the product above proved w.n_elem == n and axis.n_elem == p, so every
  // unchecked index below is in range
  const double* wv = w.memptr();
  for (arma::uword j = 0; j < p; ++j) {
    const double aj = axis[j];
    const double* x = data.colptr(j);
    double* o = out.colptr(j);
    for (arma::uword i = 0; i < n; ++i) o[i] = x[i] - wv[i] * aj;
  }
  return true;
}

// Rows per block of the in-place deflation. Every block has at least this
// many rows (the last one takes the remainder), so each block's
// matrix-vector product takes the same path through Armadillo and BLAS as
// the product of the whole matrix, and a row's sum comes out bit for bit
// as it would there; a multiple of every kernel's row unrolling, so the
// BLAS tail rows of the last block are the tail rows of the whole. 64 rows
// keep a block, its row-major copy and its results in the core's cache:
// 256 rows took 1.07-1.12x as long at 5,000 x 190 (about 2.05 against
// 1.85 ms) and 1.08-1.11x at 20,000 x 190 (python bench/compare_builds.py
// --only deflate, a build with 256 against this one, both ways round); 32
// gave no more when measured, and streaming stores for the result made it
// slower.
constexpr arma::uword block_rows = 64;

// out(:, i) = x(:, i) - w[i] * a for `rows` columns of p values. An AVX2
// build of this loop was removed: with the transposing copy's kernel it
// measured within the noise of the plain path (python bench/kernels.py
// --only deflate: 1.81-1.86 against 1.89-1.90 ms at 5,000 x 190, no
// difference at 20,000 x 190).
void subtract_scaled(const double* x, const double* w, const double* a, arma::uword rows,
                     arma::uword p, double* out) {
  subtract_scaled_loop(x, w, a, rows, p, out);
}

}  // namespace

arma::mat deflate(const arma::mat& data, const arma::vec& axis) {
  arma::mat out;
  if (!deflate_rank_one(data, axis, out)) out = data - data * (axis * axis.t());
  return out;
}

arma::mat deflate(arma::mat&& data, const arma::vec& axis) {
  if (!deflate_rank_one(data, axis, data)) data = data - data * (axis * axis.t());
  return std::move(data);
}

void deflate_transposed(const arma::mat& data_t, const arma::vec& axis, arma::mat& out_t) {
  const arma::uword p = data_t.n_rows, n = data_t.n_cols;
  require_storage("deflate", out_t, p, n);
  if (n == 0 || p == 0 || axis.n_elem != p || n > p * p || n < 2 * block_rows) {
    // Small, empty, mismatched (with Armadillo's own error) or the other
    // association: the whole matrix, as deflate does it.
    out_t = deflate(arma::mat(data_t.t()), axis).t();
    return;
  }
  arma::mat block(block_rows, p, arma::fill::none);
  const double* a = axis.memptr();
  for (arma::uword r0 = 0; r0 < n;) {
    const arma::uword rows = (n - r0 < 2 * block_rows) ? n - r0 : block_rows;
    if (block.n_rows != rows) block.set_size(rows, p);
    // rows r0 .. r0 + rows - 1 of the data, contiguous in data_t
    transpose_copy(data_t.colptr(r0), block.memptr(), rows, p, false);
    const arma::vec w = block * axis;
    // w has `rows` entries and axis p (checked above): columns r0 ..
    // r0 + rows - 1 < n of data_t and out_t
    subtract_scaled(data_t.colptr(r0), w.memptr(), a, rows, p, out_t.colptr(r0));
    r0 += rows;
  }
}

}  // namespace lumo
