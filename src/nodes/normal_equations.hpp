// The node fits' normal equations W^T W nodes = W^T points: formed in one
// fixed order (nodes/outer_products.hpp), solved for all dimensions at
// once, or, when the system is singular, dimension by dimension on that
// same matrix, each with its warning and the minimum-norm solution.
#pragma once

#include <armadillo>

namespace lumo {

// W^T W (codes x codes) of the node weights design_t (codes x rows).
arma::mat gram_of(const arma::mat& design_t);

// The nodes, transposed (dims x codes), from A = W^T W and B = W^T
// points(:, 0..dims-1) (codes x dims): a small system on this thread
// (common/small_solve.hpp), a larger one by LAPACK. When A is singular
// (a pivot at or below singular_tolerance(A)), each dimension in turn
// writes the warning "solve(): system is singular; attempting approx
// solution" to standard error, as one whole line, and takes the
// minimum-norm solution on the same A.
void solve_nodes(const arma::mat& A, const arma::mat& B, arma::mat& nodes_t);

// The nodes (dims x codes) for node weights design_t (codes x rows) and
// targets_t (point columns x rows) whatever their sizes: a dimension past
// the targets' last column, or targets of other rows, fail with
// Armadillo's errors, after the warnings of the dimensions before it.
arma::mat nodes_by_dimension_t(const arma::mat& design_t, const arma::mat& targets_t,
                               arma::uword dims);

}  // namespace lumo
