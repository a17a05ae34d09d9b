// The one order of the node functions' errors: a non-finite input comes
// before every error of the checks that follow it.
#pragma once

#include <lumo/lumo.hpp>

#include "common/transpose_copy.hpp"

namespace lumo {

// Whether every value of `m` is finite.
inline bool all_finite(const arma::mat& m) { return finite_copy(m.memptr(), nullptr, m.n_elem); }

// Runs `checks`. When they throw, the line weights, and the points where
// given, are tested for finite values, and a non-finite one comes back in
// place of the error, which otherwise passes on. When the checks pass,
// both count as finite here: the caller tests them as it reads them.
template <typename Checks>
FitInputs finite_first(const arma::mat& line_weights_t, const arma::mat* points_t,
                       Checks&& checks) {
  try {
    checks();
  } catch (...) {
    FitInputs inputs;
    inputs.line_weights_finite = all_finite(line_weights_t);
    if (points_t != nullptr) inputs.points_finite = all_finite(*points_t);
    if (!inputs.finite()) return inputs;
    throw;
  }
  return {};
}

}  // namespace lumo
