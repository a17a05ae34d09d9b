// The singular values and right singular vectors of a data matrix: all that
// the rotations report of its SVD.
#pragma once

#include <armadillo>

namespace lumo {

// s (min(n, p) values, decreasing) and V (p x p) of a = U S V^T (n x p) as
// LAPACK's divide-and-conquer SVD gives them: the economical SVD (dgesdd
// job "S") for n >= p, the full one for n < p.
// Where dgesdd itself starts from the QR factorisation (n >= 11p/6), the
// left factor is never formed: a = QR (dgeqrf), then the SVD of R with the
// same routine and job; s and V are bit for bit those of the SVD of a.
// Measured on one thread (python bench/bench.py rotations, the "SVD
// helper" rows): 5,000 x 190 in 49 ms against 108 ms for the SVD of the
// data, 50,000 x 190 in 0.83 s against 1.79 s; the peak memory a call adds
// is 2.0x the input against 3.0x, one of them the copy the helper makes,
// which zelm_svd does not (its row: 1.01x).
// Returns false, with s and V empty, when a decomposition fails.
bool right_singular_vectors(const arma::mat& a, arma::vec& s, arma::mat& V);
// The same, with a's storage taken over as the QR factorisation's work
// space instead of a copy; a is left empty.
bool right_singular_vectors(arma::mat&& a, arma::vec& s, arma::mat& V);

}  // namespace lumo
