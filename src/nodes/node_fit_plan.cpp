// A node fit's checks and sizes, in their one order, before anything is
// allocated for it (docs/node-positions.md).
#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"
#include "nodes/finite_first.hpp"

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
  plan.inputs = finite_first(line_weights_t, &points_t, [&] {
    plan.layout = make_layout(choice, line_weights_t.n_rows);
    plan.dims = fitted_dims(fn, num_dims, line_weights_t, points_t, combine_pairs);
    // the four results, in the order they are allocated
    const arma::uword units = line_weights_t.n_cols, codes = plan.layout.n_codes;
    require_allocatable(codes, plan.dims, 1);
    require_allocatable(units, plan.dims, 1);
    require_allocatable(units, codes, 1);
    require_allocatable(points_t.n_cols, points_t.n_rows, 1);
  });
  return plan;
}

FitInputs test_fit_inputs(const arma::mat& line_weights_t, const arma::mat& points_t) {
  FitInputs inputs;
  inputs.line_weights_finite = all_finite(line_weights_t);
  inputs.points_finite = all_finite(points_t);
  return inputs;
}

}  // namespace lumo
