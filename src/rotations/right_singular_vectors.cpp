// The singular values and right singular vectors of the rotations, tall data via its R (docs/rotations.md).
#include "rotations/right_singular_vectors.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace lumo {

namespace {

using arma::blas_int;

// dgesdd's own crossover, MNTHR = INT(MINMN * 11.0D0 / 6.0D0): for n at or
// above it (n >= p) the SVD starts from the QR factorisation. The double
// quotient is an integer exactly when 11p/6 is one and cannot round up to
// the next integer at any p that fits in memory, so the integer quotient is
// the same cut.
bool qr_first(arma::uword n, arma::uword p) { return n >= p && n >= (11 * p) / 6; }

// dgesdd scales a matrix whose largest magnitude lies outside
// [SMLNUM, BIGNUM] before anything else, with SMLNUM = sqrt(safe minimum) /
// precision. The QR route runs that test on R, not on the data; it gives the
// same answer (no scaling either way) when the data's largest magnitude m
// is well inside the range: R's largest magnitude lies between
// m / sqrt(p) (a column keeps its norm in at most p entries of R) and
// m * sqrt(n) (no entry exceeds its column's norm), and the factor 2 covers
// rounding. Data outside take the economical SVD of the data itself.
bool scale_untouched(const arma::mat& a) {
  const double small = std::sqrt(DBL_MIN) / DBL_EPSILON, big = 1.0 / small;
  const double* x = a.memptr();
  double m = 0.0;
  // i < n_elem: every index is inside the matrix
  for (arma::uword i = 0; i < a.n_elem; ++i) m = std::max(m, std::abs(x[i]));
  if (m == 0.0) return true;
  return m / std::sqrt(static_cast<double>(a.n_cols)) >= 2.0 * small &&
         m * std::sqrt(static_cast<double>(a.n_rows)) <= big / 2.0;
}

// Both dimensions must fit LAPACK's integers; larger matrices take the
// library's own path, which reports them.
bool fits_lapack(const arma::mat& a) {
  constexpr arma::uword most = static_cast<arma::uword>(std::numeric_limits<blas_int>::max());
  return a.n_rows <= most && a.n_cols <= most;
}

// An empty matrix is the library's to answer.
bool via_r(const arma::mat& a) {
  return !a.is_empty() && qr_first(a.n_rows, a.n_cols) && fits_lapack(a) && scale_untouched(a);
}

// Today's decomposition of the data itself (Armadillo copies it).
bool svd_of_data(const arma::mat& a, arma::vec& s, arma::mat& V) {
  arma::mat U;
  return (a.n_rows >= a.n_cols) ? arma::svd_econ(U, s, V, a, "both", "dc")
                                : arma::svd(U, s, V, a, "dc");
}

// a = QR in place (dgeqrf), then the economical SVD of the p x p R: the
// steps dgesdd takes for such a matrix, less the forming of Q and U.
bool svd_via_r(arma::mat& a, arma::vec& s, arma::mat& V) {
  s.reset();
  V.reset();
  blas_int m = static_cast<blas_int>(a.n_rows), n = static_cast<blas_int>(a.n_cols);
  blas_int lda = m, info = 0;
  arma::vec tau(a.n_cols);
  // dgeqrf blocks by the workspace it is given: the optimal one, as dgesdd
  // gives it, so that R is bit for bit dgesdd's
  double query = 0.0;
  blas_int lwork = -1;
  arma::lapack::geqrf(&m, &n, a.memptr(), &lda, tau.memptr(), &query, &lwork, &info);
  if (info != 0) return false;
  lwork = std::max<blas_int>(n, static_cast<blas_int>(query));
  arma::vec work(static_cast<arma::uword>(lwork));
  arma::lapack::geqrf(&m, &n, a.memptr(), &lda, tau.memptr(), work.memptr(), &lwork, &info);
  if (info != 0) return false;
  work.reset();

  // R: the upper triangle of the leading p rows, zeros below
  const arma::mat R = arma::trimatu(a.head_rows(a.n_cols));
  a.reset();
  arma::mat U;
  return arma::svd_econ(U, s, V, R, "both", "dc");
}

}  // namespace

bool right_singular_vectors(const arma::mat& a, arma::vec& s, arma::mat& V) {
  if (!via_r(a)) return svd_of_data(a, s, V);
  arma::mat work = a;
  return svd_via_r(work, s, V);
}

bool right_singular_vectors(arma::mat&& a, arma::vec& s, arma::mat& V) {
  if (!via_r(a)) {
    const bool ok = svd_of_data(a, s, V);
    a.reset();
    return ok;
  }
  return svd_via_r(a, s, V);
}

}  // namespace lumo
