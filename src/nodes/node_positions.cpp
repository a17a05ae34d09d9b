// The least-squares node fits, chunk of units by chunk (docs/node-positions.md).
#include "nodes/node_fit.hpp"

#include "common/library_errors.hpp"
#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"
#include "common/transpose_copy.hpp"
#include "nodes/centroid_product.hpp"
#include "nodes/node_weighter.hpp"
#include "nodes/normal_equations.hpp"
#include "nodes/outer_products.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// The nodes (transposed, dims x codes) for node weights design_t (codes x
// rows) and targets_t (point columns x rows) given whole: the normal
// equations at once where every dimension is there and the rows match,
// else dimension by dimension, for the warnings and errors in order.
void solve_whole(const arma::mat& design_t, const arma::mat& targets_t, arma::uword dims,
                 arma::mat& nodes_t) {
  if (dims == 0) return;
  nodes_t = nodes_by_dimension_t(design_t, targets_t, dims);
}

// Rows 2k and 2k+1 of W and of the points added, as unit columns (codes x
// pairs and dims x pairs). Rows are taken in pairs with the bounds checks
// of Armadillo's row access: an unpaired last row, or points with fewer
// rows, fails with "Mat::row(): index out of bounds"; points with other
// than num_dims columns fail at the first pair with the size error of the
// assignment of a row.
void combine_pairs(const arma::mat& W_t, const arma::mat& points_t, arma::uword dims,
                   arma::mat& Wc_t, arma::mat& Pc_t) {
  const arma::uword rows = W_t.n_cols, point_rows = points_t.n_cols;
  const arma::uword pairs = rows / 2;
  if (pairs != 0 && dims != points_t.n_rows) {
    if (point_rows < 2) bounds_error(Access::row);
    size_error("copy into submatrix", 1, dims, 1, points_t.n_rows);
  }
  // the loop over i = 0, 2, ... < rows meets a missing row i + 1 exactly
  // when rows is odd or the points have fewer rows than the line weights
  if (rows % 2 != 0 || point_rows < rows) bounds_error(Access::row);
  require_allocatable(pairs, W_t.n_rows);
  require_allocatable(pairs, dims);
  Wc_t.set_size(W_t.n_rows, pairs);
  Pc_t.set_size(dims, pairs);
  // column k of the sums is columns 2k and 2k+1, both below rows <= point_rows
  for (arma::uword k = 0; k < pairs; ++k) {
    const double* w0 = W_t.colptr(2 * k);
    const double* w1 = W_t.colptr(2 * k + 1);
    double* wc = Wc_t.colptr(k);
    for (arma::uword c = 0; c < W_t.n_rows; ++c) wc[c] = w0[c] + w1[c];
    const double* p0 = points_t.colptr(2 * k);
    const double* p1 = points_t.colptr(2 * k + 1);
    double* pc = Pc_t.colptr(k);
    for (arma::uword d = 0; d < dims; ++d) pc[d] = p0[d] + p1[d];
  }
}

// The fit of `dims` (1 .. point columns) dimensions over matching units,
// chunk of units by chunk: each chunk's line weights are tested and
// weighed, its points tested and copied, and its share of W^T points
// added while all of it is in cache; the centroids are then written
// straight into the result. The normal equations are summed in one
// fixed order (nodes/outer_products.hpp).
FiniteInputs fit_in_chunks(const arma::mat& line_weights_t, const arma::mat& points_t,
                        arma::uword dims, const NodeLayout& layout, NodeFitOutput out) {
  const arma::uword units = line_weights_t.n_cols, codes = layout.n_codes;
  const arma::uword point_cols = points_t.n_rows;
  require_allocatable(codes, dims);
  NodeWeighter weighter(layout, line_weights_t.n_rows);
  arma::mat Bt(dims, codes, arma::fill::zeros);  // (W^T points)^T, dims x codes
  arma::mat A(codes, codes, arma::fill::zeros);   // W^T W
  FiniteInputs finite;
  for (arma::uword u0 = 0; u0 < units; u0 += chunk_units) {
    const arma::uword len = std::min(chunk_units, units - u0);
    finite.line_weights = weighter.weigh(line_weights_t, u0, len, out.weights_t, true);
    // a non-finite line weight is reported whatever the points hold
    if (!finite.line_weights) break;
    // columns u0 .. u0 + len - 1 of the points and of their copy are
    // contiguous, and both have point_cols rows
    if (finite.points)
      finite.points =
          finite_stream_copy(points_t.colptr(u0), out.points_t.colptr(u0), point_cols * len);
    if (!finite.points) continue;  // the line weights are still tested
    // B^T += points(0:dims, chunk) * W(:, chunk)^T, dims <= point_cols,
    // and the lower triangle of W^T W += W(:, chunk) * W(:, chunk)^T
    add_outer_products(dims, codes, len, points_t.colptr(u0), point_cols,
                       out.weights_t.colptr(u0), codes, Bt.memptr(), dims, false);
    add_outer_products(codes, codes, len, out.weights_t.colptr(u0), codes,
                       out.weights_t.colptr(u0), codes, A.memptr(), codes, true);
  }
  if (!finite.all()) return finite;

  mirror_lower(A);
  solve_nodes(A, Bt.t(), out.nodes_t);
  write_centroids(out.nodes_t, out.weights_t, 0, units, out.centroids_t);
  return finite;
}

}  // namespace

FiniteInputs fit_nodes(const NodeFitPlan& plan, const arma::mat& line_weights_t,
                       const arma::mat& points_t, NodeFitOutput out) {
  const NodeLayout& layout = plan.layout;
  const arma::uword units = line_weights_t.n_cols, codes = layout.n_codes;
  // the dimensions asked for; plan.result_dims of them are returned
  const arma::uword num_dims = static_cast<arma::uword>(plan.num_dims);
  require_storage("fit_nodes", out.weights_t, codes, units);
  require_storage("fit_nodes", out.nodes_t, plan.result_dims, codes);
  require_storage("fit_nodes", out.centroids_t, plan.result_dims, units);
  require_storage("fit_nodes", out.points_t, points_t.n_rows, points_t.n_cols);

  if (!plan.combine_pairs && num_dims != 0 && num_dims <= points_t.n_rows && codes != 0 &&
      units != 0 && units == points_t.n_cols)
    return fit_in_chunks(line_weights_t, points_t, num_dims, layout, out);

  // Everything else (combined pairs, a missing dimension, mismatched rows,
  // nothing to fit): the whole matrices, step by step, the inputs tested
  // first.
  FiniteInputs finite;
  finite.points = finite_copy(points_t.memptr(), out.points_t.memptr(), points_t.n_elem);
  finite.line_weights = finite_copy(line_weights_t.memptr(), nullptr, line_weights_t.n_elem);
  if (!finite.all()) return finite;
  node_weights(line_weights_t, layout, out.weights_t);
  if (!plan.combine_pairs) {
    solve_whole(out.weights_t, points_t, num_dims, out.nodes_t);
  } else {
    arma::mat Wc_t, Pc_t;
    combine_pairs(out.weights_t, points_t, num_dims, Wc_t, Pc_t);
    solve_whole(Wc_t, Pc_t, num_dims, out.nodes_t);
  }
  // the nodes' solvable columns are all of them once the solve returned
  if (plan.result_dims == 0 || units == 0) {
    out.centroids_t.zeros();
    return finite;
  }
  out.centroids_t = out.nodes_t * out.weights_t;
  return finite;
}

}  // namespace lumo
