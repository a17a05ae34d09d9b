// Pieces of the node-weight builders that the position and centroid fits
// share.
#pragma once

#include <lumo/lumo.hpp>

namespace lumo {

// The node weights of the layout as a new codes x units matrix.
arma::mat node_weights_t(const arma::mat& line_weights_t, const NodeLayout& layout);

// Throws std::invalid_argument "<fn>: the result storage is ..." unless
// `out` is rows x cols.
void require_storage(const char* fn, const arma::mat& out, arma::uword rows, arma::uword cols);

}  // namespace lumo
