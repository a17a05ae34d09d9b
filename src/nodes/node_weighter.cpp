// The node weights of a layout, block of units by block (docs/node-positions.md).
#include "nodes/node_weighter.hpp"

#include "common/avx2_kernels.hpp"
#include "common/cpu_dispatch.hpp"
#include "common/storage_check.hpp"
#include "common/transpose_copy.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// Units per block: a block's line weights (units x columns) and node
// weights stay in the core's own cache while every column passes over
// them. Measured, the size matters little at the bench's tables: 256
// units gave the same times as 64 within 3% (node_positions 5,000 x 190
// and directed_node_positions 5,000 x 400; python bench/compare_builds.py
// --only node_positions, a build with 256 against this one, both ways
// round).
constexpr arma::uword block_units = 64;

// Node weights before normalisation of a block of units (units x columns,
// column-major) into W (units x codes, zeroed): columns are added whole
// and in key order, so every entry receives its terms in the same order as
// a unit-by-unit reading of the layout. The layout's key has one entry per
// column, each below n_codes (checked where the layout is made).
void accumulate(const arma::mat& lines, const NodeLayout& layout, arma::mat& W) {
  const arma::uword units = lines.n_rows;
  const ConnectionKey& key = layout.key;
  for (arma::uword k = 0; k < key.from.n_elem; ++k) {
    // k < lines.n_cols and from[k], to[k] < W.n_cols: the raw pointers
    // below stay inside their columns of `units` entries
    const double* __restrict v = lines.colptr(k);
    const arma::uword f = key.from[k], t = key.to[k];
    if (f == t) {
      double* __restrict w = W.colptr(f);
      const double a = layout.self_factor;
      for (arma::uword u = 0; u < units; ++u) w[u] += a * v[u];
    } else {
      double* __restrict w1 = W.colptr(f);
      double* __restrict w2 = W.colptr(t);
      const double a = layout.pair_factor;
      for (arma::uword u = 0; u < units; ++u) {
        const double x = a * v[u];
        w1[u] += x;
        w2[u] += x;
      }
    }
  }
}

// Divides every row by the larger of normalisation_floor and its L1 norm
// (NaN stays NaN).
void normalise_rows(arma::mat& weights) {
  const arma::uword units = weights.n_rows, codes = weights.n_cols;
  if (units == 0 || codes == 0) return;
  arma::vec divisor(units, arma::fill::zeros);
  double* __restrict d = divisor.memptr();
  // L1 norms accumulated column by column: per row the terms still come in
  // column order. All indices run inside the matrix's own extents.
  for (arma::uword c = 0; c < codes; ++c) {
    const double* __restrict w = weights.colptr(c);
    for (arma::uword u = 0; u < units; ++u) d[u] += std::abs(w[u]);
  }
  // a NaN norm fails the comparison and stays the divisor
  for (arma::uword u = 0; u < units; ++u)
    if (d[u] < normalisation_floor) d[u] = normalisation_floor;
  for (arma::uword c = 0; c < codes; ++c) {
    double* __restrict w = weights.colptr(c);
    for (arma::uword u = 0; u < units; ++u) w[u] /= d[u];
  }
}

}  // namespace

NodeWeighter::NodeWeighter(const NodeLayout& layout, arma::uword columns)
    : layout_(layout), lines_(0, columns) {
  if (layout.key.from.n_elem != columns)
    throw std::invalid_argument("node_weights: the layout has " +
                                std::to_string(layout.key.from.n_elem) +
                                " columns; line_weights has " + std::to_string(columns));
}

void NodeWeighter::prepare_targets() {
  const ConnectionKey& key = layout_.key;
  targets_.resize(key.from.n_elem);
  for (arma::uword k = 0; k < key.from.n_elem; ++k) {
    const arma::uword f = key.from[k], t = key.to[k];
    targets_[k] = {f, t, f == t ? layout_.self_factor : layout_.pair_factor};
  }
}

bool NodeWeighter::weigh(const arma::mat& line_weights_t, arma::uword u0, arma::uword len,
                         arma::mat& weights_t, bool check_finite) {
  const arma::uword columns = lines_.n_cols, codes = layout_.n_codes;
  if (line_weights_t.n_rows != columns || weights_t.n_rows != codes ||
      u0 + len > line_weights_t.n_cols || line_weights_t.n_cols != weights_t.n_cols)
    throw std::logic_error("NodeWeighter::weigh: a block outside its matrices");
  if (len == 0 || codes == 0)
    return !check_finite ||
           finite_copy(line_weights_t.colptr(u0), nullptr, columns * len);
  bool finite = true;
#if LUMO_HAVE_AVX2_KERNELS
  // Eight units at a time, straight from the line weights, where the
  // processor has AVX2; the last len % 8 units as below.
  if (len >= 8 && use_avx2()) {
    const arma::uword groups = len / 8;
    sums_.resize(8 * codes);
    if (targets_.size() != columns) prepare_targets();
    // columns u0 .. u0 + 8 * groups - 1 of both matrices lie inside them
    const bool read_finite =
        avx2::node_weights(line_weights_t.colptr(u0), columns, groups, targets_.data(), codes,
                           sums_.data(), weights_t.colptr(u0));
    finite = read_finite || !check_finite;
    u0 += 8 * groups;
    len -= 8 * groups;
  }
#endif
  // Each block of units is turned unit-by-row in cache, weighted as a
  // whole and written back unit-by-column into the result.
  for (arma::uword b0 = u0; b0 < u0 + len; b0 += block_units) {
    const arma::uword rows = std::min(block_units, u0 + len - b0);
    if (lines_.n_rows != rows) lines_.set_size(rows, columns);
    // columns b0 .. b0 + rows - 1 of line_weights_t are contiguous
    finite &= transpose_copy(line_weights_t.colptr(b0), lines_.memptr(), rows, columns,
                             check_finite);
    W_.zeros(rows, codes);
    accumulate(lines_, layout_, W_);
    normalise_rows(W_);
    // W (rows x codes, column-major) is row-major codes x rows
    transpose_copy(W_.memptr(), weights_t.colptr(b0), codes, rows, false);
  }
  return finite;
}

void node_weights(const arma::mat& line_weights_t, const NodeLayout& layout,
                  arma::mat& weights_t) {
  require_storage("node_weights", weights_t, layout.n_codes, line_weights_t.n_cols);
  NodeWeighter weighter(layout, line_weights_t.n_rows);
  weighter.weigh(line_weights_t, 0, line_weights_t.n_cols, weights_t, false);
}

}  // namespace lumo
