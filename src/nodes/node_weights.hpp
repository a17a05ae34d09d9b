// Pieces of the node-weight builders that the position and centroid fits
// share: the validation of a caller-given key and the row normalisation.
#pragma once

#include <lumo/lumo.hpp>

namespace lumo {

// The three checks of node_weights_by_key, in its order, with its messages.
void check_key_weights(const arma::mat& line_weights, const ConnectionKey& key,
                       int n_codes, double self_weight);

// Divides every row by the larger of 0.0001 and its L1 norm (NaN stays NaN).
void normalise_rows(arma::mat& weights);

}  // namespace lumo
