// Matrix products on blocks of larger matrices, straight through BLAS.
#pragma once

#include <armadillo>

namespace lumo {

// C = alpha * op(A) * op(B) + beta * C on column-major blocks (op(X) is X,
// or its transpose when trans_x): op(A) m x k, op(B) k x n, C m x n, each
// with its leading dimension. Used where Armadillo would first copy a
// block out of its matrix. With beta 0, C is written without being read.
// A size beyond BLAS's integers throws the library's error
// (blas_size_error, common/library_errors.hpp).
void gemm(bool trans_a, bool trans_b, arma::uword m, arma::uword n, arma::uword k,
          double alpha, const double* A, arma::uword lda, const double* B, arma::uword ldb,
          double beta, double* C, arma::uword ldc);

}  // namespace lumo
