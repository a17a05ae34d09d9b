// Square systems of fewer than 100 unknowns, solved on the calling thread
// without OpenBLAS.
//
// Why not LAPACK: OpenBLAS hands even an 8 x 8 solve's back substitution
// (dgesv's dgetrs, dposv's dtrsm) to its threads, and waking them costs
// far more than the solve: a 12-unit node_positions with OpenBLAS's
// default 2 threads took 40 us a call, 14-16 us on one thread. Running
// the solve on one BLAS thread would need the process-wide thread count
// (OpenBLAS's openblas_set_num_threads_local sets that same count, checked
// in 0.3.31), which other threads read and set meanwhile. Solved here,
// a small system's bytes are the same at any BLAS thread count and under
// any number of concurrent calls. Against NumPy's solve of the same system
// on one BLAS thread (python bench/bench.py solve, busy 2-core machine),
// with the pivoting Cholesky that tells a singular system: 3.4x as fast
// for 8 unknowns and 2 right-hand sides, 1.3x for 20 and 190, 0.63x for
// 99 and 30, 0.51x for 99 and 190 (without pivoting, an earlier run: 5.2x,
// 1.6x, 1.2x, 0.71x). In a fit the products over the units dominate.
#pragma once

#include <armadillo>

namespace lumo {

// A square system counts as small below 100 unknowns. Larger systems
// go to LAPACK and keep OpenBLAS's own threading.
inline bool small_system(arma::uword n) { return n < 100; }

// X with A X = B for a square A of n unknowns and B n x k, as
// arma::solve(X, A, B, fast + no_approx) but with a singular system told
// by tolerance: a symmetric A (to 1e-12 of its norm) is factorised by
// Cholesky with diagonal pivoting, which stops at a remaining diagonal at
// or below n * eps times A's largest (LAPACK dpstrf's default); any other
// A, and a symmetric one that turns out indefinite, by LU with partial
// pivoting, a pivot at or below singular_tolerance(A) in magnitude
// stopping it. Returns false, X unspecified, when either stops: a system
// singular in exact arithmetic counts as singular whatever its rounding
// leaves above zero. Throws Armadillo's std::logic_error when B's rows
// differ from n.
bool small_solve(arma::mat& X, const arma::mat& A, const arma::mat& B);

// The rank tolerance of the square A, as LAPACK's rank-revealing routines
// take it: n * eps * ||A||_1. A pivot or eigenvalue at or below it counts
// as zero.
double singular_tolerance(const arma::mat& A);

// The minimum-norm solution X of A X = B for a symmetric A (n x n, B n x
// k), eigenvalues at or below singular_tolerance(A) taken as zero: from
// A's eigenvectors by Jacobi rotations, on the calling thread, so its
// bytes too do not depend on the BLAS thread count. For systems small
// enough for small_solve; Armadillo's std::logic_error when the sizes
// disagree.
void symmetric_min_norm_solve(arma::mat& X, const arma::mat& A, const arma::mat& B);

}  // namespace lumo
