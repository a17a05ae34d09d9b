// A node fit's checks and sizes, in their one order, before anything is
// allocated for it (docs/node-positions.md).
#include "nodes/node_fit.hpp"

#include "common/memory_guard.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lumo {

arma::uword fitted_dims(const char* fn, int num_dims, const arma::mat& line_weights_t,
                        const arma::mat& points_t, bool combine) {
  if (num_dims < 0)
    throw std::invalid_argument(std::string(fn) + ": num_dims must be >= 0");
  const arma::uword dims = static_cast<arma::uword>(num_dims);
  // combined pairs of no rows are fitted to num_dims columns of no rows
  if (combine && line_weights_t.n_cols == 0) return dims;
  return std::min<arma::uword>(dims, points_t.n_rows);
}

NodeFitPlan plan_node_fit(const char* fn, const arma::mat& line_weights_t,
                          const arma::mat& points_t, int num_dims, bool combine_pairs,
                          const LayoutChoice& choice) {
  NodeFitPlan plan;
  plan.num_dims = num_dims;
  plan.combine_pairs = combine_pairs;
  plan.layout = make_layout(choice, line_weights_t.n_rows);
  plan.result_dims = fitted_dims(fn, num_dims, line_weights_t, points_t, combine_pairs);
  // the four results, in the order they are allocated, then the normal
  // matrix that the fit allocates
  const arma::uword units = line_weights_t.n_cols, codes = plan.layout.n_codes;
  require_allocatable(codes, plan.result_dims, 1);
  require_allocatable(units, plan.result_dims, 1);
  require_allocatable(units, codes, 1);
  require_allocatable(points_t.n_cols, points_t.n_rows, 1);
  require_allocatable(codes, codes);
  return plan;
}

}  // namespace lumo
