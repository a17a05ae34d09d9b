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
// on one BLAS thread (python bench/bench.py solve): 5.2x as fast for 8
// unknowns and 2 right-hand sides, 1.6x for 20 and 190, 1.2x for 99 and
// 30, 0.71x for 99 and 190.
#pragma once

#include <armadillo>

namespace lumo {

// A square system counts as small below 100 unknowns. Larger systems
// go to LAPACK and keep OpenBLAS's own threading.
inline bool small_system(arma::uword n) { return n < 100; }

// X with A X = B for a square A of n unknowns and B n x k, as
// arma::solve(X, A, B, fast + no_approx): a symmetric A (to 1e-12 of its
// norm) whose Cholesky factorisation finds every pivot clearly positive is
// solved by it, any other by LU with partial pivoting. Returns false, X
// unspecified, when a pivot of the LU is exactly zero (a singular system).
// Throws Armadillo's std::logic_error when B's rows differ from n.
bool small_solve(arma::mat& X, const arma::mat& A, const arma::mat& B);

}  // namespace lumo
