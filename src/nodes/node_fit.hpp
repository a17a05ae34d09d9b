// The steps of a node fit as the bindings take them, and the one rule of
// the node fits and centroid functions: a non-finite input is reported
// before every error that follows its test (docs/node-positions.md).
#pragma once

#include <lumo/lumo.hpp>

#include "common/transpose_copy.hpp"

#include <exception>
#include <vector>

namespace lumo {

// Which inputs of a node fit or centroid call hold only finite values.
struct FiniteInputs {
  bool line_weights = true;
  bool points = true;  // the points of a fit, the nodes of a centroid call
  bool all() const { return line_weights && points; }
};

// line_weights_t, and points_t where given, tested for NaN and Inf.
inline FiniteInputs finiteness_of(const arma::mat& line_weights_t, const arma::mat* points_t) {
  FiniteInputs finite;
  finite.line_weights =
      finite_copy(line_weights_t.memptr(), nullptr, line_weights_t.n_elem);
  if (points_t != nullptr) finite.points = finite_copy(points_t->memptr(), nullptr, points_t->n_elem);
  return finite;
}

// Runs `step`, which returns what it found of the inputs as it read them
// (the fits and centroids test their inputs on the same reading that
// uses them). Whatever the step throws, a check's error or
// std::bad_alloc, gives way to a non-finite input: the inputs are then
// tested, and a non-finite one comes back in place of the error.
template <typename Step>
FiniteInputs finite_first(const arma::mat& line_weights_t, const arma::mat* points_t,
                          Step&& step) {
  try {
    return step();
  } catch (const std::exception&) {
    const FiniteInputs finite = finiteness_of(line_weights_t, points_t);
    if (!finite.all()) return finite;
    throw;
  }
}

// Which layout a fit reads its line weights in, before its checks.
struct LayoutChoice {
  enum class Kind { undirected, directed, by_key };
  Kind kind = Kind::undirected;
  double self_weight = 2.0;   // directed and by key
  std::vector<int> from, to;  // by key: the key as given
  int n_codes = 0;            // by key
};

// The layout of `choice` for line weights of `columns` columns, with the
// checks and messages of undirected_layout, directed_layout or, by key,
// connection_key then key_layout.
NodeLayout make_layout(const LayoutChoice& choice, arma::uword columns);

// The dimensions a fit returns: num_dims, or the point columns when fewer
// (the fit then fails at the first missing column), except for combined
// pairs of no rows. Throws std::invalid_argument "<fn>: num_dims must be
// >= 0".
arma::uword fitted_dims(const char* fn, int num_dims, const arma::mat& line_weights_t,
                        const arma::mat& points_t, bool combine_pairs);

// A fit checked and sized before anything is allocated for it.
struct NodeFitPlan {
  NodeLayout layout;
  int num_dims = 0;             // as asked
  arma::uword result_dims = 0;  // columns of the nodes and centroids (fitted_dims)
  bool combine_pairs = false;
};

// Plans a fit, its errors in one order: the layout (make_layout), then
// fitted_dims(fn, ...), then std::bad_alloc when the normal matrix or one
// of the fit's four results (nodes n_codes x dims, centroids units x
// dims, weights units x n_codes, the points' copy) could never fit in
// memory. Run it under finite_first: a non-finite input comes first.
NodeFitPlan plan_node_fit(const char* fn, const arma::mat& line_weights_t,
                          const arma::mat& points_t, int num_dims, bool combine_pairs,
                          const LayoutChoice& choice);

// Where a fit writes its results, transposed.
struct NodeFitOutput {
  arma::mat& nodes_t;      // dims x n_codes
  arma::mat& centroids_t;  // dims x n_units: the transpose of weights * nodes
  arma::mat& weights_t;    // n_codes x n_units: the node weights of the fit
  arma::mat& points_t;     // point columns x n_units: a copy of the points
};

// The least-squares fit of a plan: the node weights W of its layout; nodes
// minimising |W nodes - points(:, d)| for each d < num_dims, from the
// normal equations (nodes/normal_equations.hpp); centroids W nodes. With
// combine_pairs, rows 2k and 2k+1 of W and of the points are added before
// solving. The points are copied into out.points_t. Both inputs are
// tested for finite values as they are read: when either holds NaN or
// Inf, nothing is fitted and what was found comes back (the results are
// then unspecified). Throws std::invalid_argument "fit_nodes: the result
// storage is ..." unless `out` is sized as the plan says; Armadillo's
// errors for a missing dimension or an unpaired row.
FiniteInputs fit_nodes(const NodeFitPlan& plan, const arma::mat& line_weights_t,
                       const arma::mat& points_t, NodeFitOutput out);

// The centroid functions' own checks of the line weights' columns against
// the nodes' rows, before their finite test ("node_centroids: undirected
// networks need at least 2 codes", "node_centroids: line_weights has M
// columns; N nodes need ..."), for a binding to make before it allocates.
void require_centroid_columns(arma::uword columns, arma::uword n_nodes, bool directed);

// Throws the centroid functions' std::invalid_argument "<fn>: input
// matrices must not contain NaN or Inf".
[[noreturn]] void throw_not_finite(const char* fn);

}  // namespace lumo
