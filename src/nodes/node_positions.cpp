#include <lumo/lumo.hpp>

#include "common/library_errors.hpp"
#include "common/memory_guard.hpp"
#include "nodes/node_weights.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// Both inputs share one message, so the points are tested first and the
// line weights while their node weights are built.
template <typename Build>
arma::mat finite_weights(const char* fn, const arma::mat& line_weights,
                         const arma::mat& points, Build build) {
  const std::string message = std::string(fn) + ": input matrices must not contain NaN or Inf";
  if (!points.is_finite()) throw std::invalid_argument(message);
  return weights_of_finite_lines(line_weights, message.c_str(), build);
}

void require_num_dims(const char* fn, int num_dims) {
  if (num_dims < 0)
    throw std::invalid_argument(std::string(fn) + ": num_dims must be >= 0");
}

// design^T * targets.col(d), with Armadillo's bounds and size errors. With
// an empty operand the product is formed here (zeros), since Armadillo's
// column view of an empty matrix addresses its null buffer.
arma::vec cross_column(const arma::mat& design, const arma::mat& targets, arma::uword d) {
  if (design.n_elem != 0 && targets.n_rows != 0) return design.t() * targets.col(d);
  if (d >= targets.n_cols) bounds_error(Access::col);
  if (design.n_rows != targets.n_rows)
    size_error("matrix multiplication", design.n_cols, design.n_rows, targets.n_rows, 1);
  return arma::vec(design.n_cols, arma::fill::zeros);
}

// Least-squares nodes for `design` (rows x codes) against the first
// num_dims columns of `targets`, one objective per dimension. The normal
// matrix is formed once (one symmetric rank-k update); each dimension is
// then its own single right-hand-side solve, so that a singular system
// warns and falls back to the minimum-norm solution dimension by
// dimension. Returns codes x num_dims.
arma::mat least_squares_nodes(const arma::mat& design, const arma::mat& targets,
                              int num_dims) {
  const arma::uword n = design.n_cols;
  const arma::uword dims = static_cast<arma::uword>(num_dims);
  require_allocatable(n, n);
  // A dimension past the targets' last column fails in cross_column, so
  // only the columns that can be solved are allocated up front: a huge
  // num_dims then meets its bounds error instead of a huge zero fill. The
  // nodes of a call that returns have all `dims` columns.
  const arma::uword solvable = std::min<arma::uword>(dims, targets.n_cols);
  require_allocatable(n, solvable);
  // column d of the result is row d of the per-dimension solutions
  arma::mat nodes(n, solvable, arma::fill::zeros);
  const arma::mat A = design.t() * design;
  for (arma::uword d = 0; d < dims; ++d) {
    const arma::vec b = cross_column(design, targets, d);  // d < targets.n_cols from here
    const arma::vec x = arma::solve(A, b, arma::solve_opts::fast);
    // an empty column is left alone: Armadillo would address its null buffer
    if (n != 0) nodes.col(d) = x;
  }
  return nodes;
}

// The record of a fit: centroids are the node weights of every row times
// the fitted nodes.
NodePositions record(arma::mat nodes, arma::mat W, const arma::mat& points) {
  NodePositions out;
  out.centroids = W * nodes;
  out.nodes = std::move(nodes);
  out.weights = std::move(W);
  out.points = points;
  return out;
}

NodePositions fit(arma::mat W, const arma::mat& points, int num_dims) {
  arma::mat nodes = least_squares_nodes(W, points, num_dims);
  return record(std::move(nodes), std::move(W), points);
}

}  // namespace

NodePositions node_positions(const arma::mat& line_weights, const arma::mat& points,
                             int num_dims) {
  arma::mat W = finite_weights("node_positions", line_weights, points,
                               [&] { return undirected_node_weights(line_weights); });
  require_num_dims("node_positions", num_dims);
  return fit(std::move(W), points, num_dims);
}

NodePositions directed_node_positions(const arma::mat& line_weights,
                                      const arma::mat& points, int num_dims,
                                      bool combine_pairs, double self_weight) {
  arma::mat W = finite_weights("directed_node_positions", line_weights, points, [&] {
    return directed_node_weights(line_weights, self_weight);
  });
  require_num_dims("directed_node_positions", num_dims);
  if (!combine_pairs) return fit(std::move(W), points, num_dims);

  // A ground row and a response row of the same unit are added; the sums
  // are not renormalised. Rows are taken with bounds checks, so an
  // unpaired last row, or points with too few rows, fails at that row and
  // points with other than num_dims columns fail at the first pair.
  const arma::uword r = line_weights.n_rows;
  const arma::uword p = r / 2;
  const arma::uword dims = static_cast<arma::uword>(num_dims);
  if (p != 0 && dims != points.n_cols) {
    // The first pair's row sums fail on points with other than num_dims
    // columns: fail there before a p x num_dims matrix is allocated for
    // nothing, with the bounds checks of that pair first, as in the loop.
    require_row(W, 0);
    require_row(W, 1);
    require_row(points, 0);
    require_row(points, 1);
    size_error("copy into submatrix", 1, dims, 1, points.n_cols);
  }
  require_allocatable(p, W.n_cols);
  require_allocatable(p, dims);
  arma::mat Wc(p, W.n_cols, arma::fill::zeros);
  arma::mat Pc(p, dims, arma::fill::zeros);
  for (arma::uword i = 0; i < r; i += 2) {
    const arma::uword k = i / 2;
    // With no codes, or no dimensions in both, the rows are empty: they
    // are still taken (their bounds checks stand) but not assigned, since
    // Armadillo would address the empty matrices' null buffers.
    if (W.n_cols != 0) {
      Wc.row(k) = W.row(i) + W.row(i + 1);
    } else {
      require_row(W, i);
      require_row(W, i + 1);
    }
    if (dims != 0 || points.n_cols != 0) {
      Pc.row(k) = points.row(i) + points.row(i + 1);
    } else {
      require_row(points, i);
      require_row(points, i + 1);
    }
  }

  arma::mat nodes = least_squares_nodes(Wc, Pc, num_dims);
  return record(std::move(nodes), std::move(W), points);
}

NodePositions node_positions_by_key(const arma::mat& line_weights,
                                    const arma::mat& points, int num_dims,
                                    const ConnectionKey& key, int n_codes,
                                    double self_weight) {
  arma::mat W = finite_weights("node_positions_by_key", line_weights, points, [&] {
    // the key's checks run before anything of n_codes' size is allocated
    check_key_weights(line_weights, key, n_codes, self_weight);
    require_allocatable(static_cast<arma::uword>(n_codes), static_cast<arma::uword>(n_codes));
    return node_weights_by_key(line_weights, key, n_codes, self_weight);
  });
  require_num_dims("node_positions_by_key", num_dims);
  return fit(std::move(W), points, num_dims);
}

}  // namespace lumo
