// Matrix products on blocks of larger matrices, straight through BLAS (docs/scaling.md).
#include "common/gemm.hpp"

#include "common/library_errors.hpp"

#include <algorithm>

namespace lumo {

void gemm(bool trans_a, bool trans_b, arma::uword m, arma::uword n, arma::uword k,
          double alpha, const double* A, arma::uword lda, const double* B, arma::uword ldb,
          double beta, double* C, arma::uword ldc) {
  if (m == 0 || n == 0) return;
  // BLAS asks leading dimensions of at least 1 even for empty operands
  const arma::blas_int bm = blas_size(m), bn = blas_size(n), bk = blas_size(k);
  const arma::blas_int blda = blas_size(std::max<arma::uword>(lda, 1));
  const arma::blas_int bldb = blas_size(std::max<arma::uword>(ldb, 1));
  const arma::blas_int bldc = blas_size(std::max<arma::uword>(ldc, 1));
  const char ta = trans_a ? 'T' : 'N', tb = trans_b ? 'T' : 'N';
  arma::blas::gemm<double>(&ta, &tb, &bm, &bn, &bk, &alpha, A, &blda, B, &bldb, &beta, C,
                           &bldc);
}

}  // namespace lumo
