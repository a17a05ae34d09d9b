// The node weights of a layout as the fits and centroids read them: block
// of units by block, tested for finite values on the same reading.
#pragma once

#include <lumo/lumo.hpp>

#include <vector>

namespace lumo {

// Rows of node weights whose L1 norm is below this are divided by it.
constexpr double normalisation_floor = 0.0001;

// Units per chunk of the fits: a chunk's line weights (400 columns: 800
// KB) are tested and weighed in one reading, and its points (190
// dimensions: 380 KB) stay in the core's cache from their copy to the
// product that reads them; its centroids are written before the next.
constexpr arma::uword chunk_units = 256;

// Where one line-weight column goes: factor times its value to code
// `first`, and to code `second` too unless they are the same code.
struct ColumnTarget {
  arma::uword first = 0, second = 0;
  double factor = 1.0;
};

// Node weights of a layout, block of units by block of units: the fits
// weigh a block while its line weights are in cache, and test them for
// finite values on the same reading.
class NodeWeighter {
 public:
  // Throws std::invalid_argument "node_weights: the layout has ..." unless
  // the layout has `columns` columns.
  NodeWeighter(const NodeLayout& layout, arma::uword columns);

  // The node weights of units u0 .. u0 + len - 1 (columns of
  // line_weights_t) into the same columns of weights_t (n_codes x units).
  // With check_finite, returns whether every line weight read is finite
  // (true without).
  bool weigh(const arma::mat& line_weights_t, arma::uword u0, arma::uword len,
             arma::mat& weights_t, bool check_finite);

 private:
  void prepare_targets();

  const NodeLayout& layout_;
  arma::mat lines_;  // a block of units, unit by row
  arma::mat W_;      // its node weights, unit by row
  std::vector<ColumnTarget> targets_;  // the layout, column by column
  std::vector<double> sums_;           // eight units' sums per code
};

}  // namespace lumo
