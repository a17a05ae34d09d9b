// The centroids' product of the node fits and centroid functions.
#pragma once

#include <armadillo>

namespace lumo {

// Columns u0 .. u0 + len - 1 of centroids_t (dims x units) = nodes_t
// (dims x codes) times the same columns of weights_t (codes x units),
// written by BLAS straight into the result in blocks of units: ordinary
// stores let the lines go back to memory while the next blocks are
// computed. Forming the blocks in cache and streaming them out with
// non-temporal stores was tried and measured slower on the node rows of
// python bench/bench.py nodes, and removed.
void write_centroids(const arma::mat& nodes_t, const arma::mat& weights_t, arma::uword u0,
                     arma::uword len, arma::mat& centroids_t);

}  // namespace lumo
