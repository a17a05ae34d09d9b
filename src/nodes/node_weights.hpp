// Pieces of the node-weight builders that the position and centroid fits
// share: the validation of a caller-given key and the row normalisation.
#pragma once

#include <lumo/lumo.hpp>

#include <stdexcept>
#include <string>

namespace lumo {

// The three checks of node_weights_by_key, in its order, with its messages.
void check_key_weights(const arma::mat& line_weights, const ConnectionKey& key,
                       int n_codes, double self_weight);

// Divides every row by the larger of 0.0001 and its L1 norm (NaN stays NaN).
void normalise_rows(arma::mat& weights);

// Node weights from build(), for callers whose first check is that the line
// weights hold only finite values (failing with `finite_message`), before
// any check of the builder. The separate pass over the line weights is
// saved: every column enters the weights with a finite non-negative
// factor and normalisation keeps a non-finite entry non-finite, so finite
// weights prove finite line weights. Only when the builder throws or the
// weights are not finite are the line weights themselves scanned, and a
// non-finite entry then takes precedence, as if tested first.
template <typename Build>
arma::mat weights_of_finite_lines(const arma::mat& line_weights,
                                  const char* finite_message, Build build) {
  arma::mat W;
  try {
    W = build();
  } catch (...) {
    if (!line_weights.is_finite()) throw std::invalid_argument(finite_message);
    throw;
  }
  if (!W.is_finite() && !line_weights.is_finite())
    throw std::invalid_argument(finite_message);
  return W;
}

}  // namespace lumo
