// Node weights of the layouts and the pieces the node fits share (docs/node-positions.md).
#include <lumo/lumo.hpp>

#include "common/column_limit.hpp"
#include "common/cpu_dispatch.hpp"
#include "common/gemm.hpp"
#include "common/transpose_copy.hpp"
#include "nodes/node_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// Units per block: a block's line weights (units x columns) and node
// weights stay in the core's own cache while every column passes over
// them. 64 rather than 256 units took the directed weights of 5,000 x 400
// from 9.5 to 5.6 ms (one BLAS thread, busy 2-core machine); 32 gave no
// more.
constexpr arma::uword block_units = 64;

bool valid_self_weight(double self_weight) {
  return std::isfinite(self_weight) && !(self_weight < 0.0);
}

// A wider column count can only come from an empty matrix and has no
// layout.
void require_int_columns(const char* fn, arma::uword columns) {
  if (static_cast<std::uint64_t>(columns) > static_cast<std::uint64_t>(max_columns))
    throw std::invalid_argument(std::string(fn) + ": line_weights has " +
                                std::to_string(columns) + " columns, " + more_than_max_columns);
}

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

void require_storage(const char* fn, const arma::mat& out, arma::uword rows,
                     arma::uword cols) {
  if (out.n_rows != rows || out.n_cols != cols)
    throw std::invalid_argument(std::string(fn) + ": the result storage is " +
                                std::to_string(out.n_rows) + "x" +
                                std::to_string(out.n_cols) + ", not " +
                                std::to_string(rows) + "x" + std::to_string(cols));
}

NodeLayout undirected_layout(arma::uword columns) {
  require_int_columns("undirected_node_weights", columns);
  // n from m = n(n-1)/2 columns: ceil(sqrt(2m))^2 - 2m, which is n for
  // every such m; any other count cannot be read as a layout.
  const std::int64_t m = static_cast<std::int64_t>(columns);
  const double root = std::ceil(std::sqrt(2.0 * static_cast<double>(m)));
  const std::int64_t n = static_cast<std::int64_t>(root * root) - 2 * m;
  if (n * (n - 1) / 2 != m)
    throw std::invalid_argument("undirected_node_weights: line_weights has " +
                                std::to_string(m) +
                                " columns, which is not n(n-1)/2 for any whole n");
  NodeLayout layout;
  layout.key = undirected_connection_key(static_cast<int>(n), false);
  layout.n_codes = static_cast<arma::uword>(n);
  layout.pair_factor = 0.5;
  layout.self_factor = 0.0;
  return layout;
}

NodeLayout directed_layout(arma::uword columns, double self_weight) {
  if (!valid_self_weight(self_weight))
    throw std::invalid_argument("directed_node_weights: self_weight must be finite and >= 0");
  require_int_columns("directed_node_weights", columns);
  const std::int64_t m = static_cast<std::int64_t>(columns);
  const std::int64_t n =
      static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
  if (n * n != m)
    throw std::invalid_argument("directed_node_weights: line_weights has " +
                                std::to_string(m) +
                                " columns, which is not n^2 for any whole n");
  NodeLayout layout;
  layout.key = directed_connection_key(static_cast<int>(n));
  layout.n_codes = static_cast<arma::uword>(n);
  layout.pair_factor = 1.0;
  layout.self_factor = self_weight;
  return layout;
}

NodeLayout key_layout(arma::uword columns, const ConnectionKey& key, int n_codes,
                      double self_weight) {
  if (key.from.n_elem != columns || key.from.n_elem != key.to.n_elem)
    throw std::invalid_argument("node_weights_by_key: the key has " +
                                std::to_string(key.from.n_elem) +
                                " columns; line_weights has " + std::to_string(columns));
  if (n_codes < 1 ||
      (!key.from.is_empty() &&
       (key.from.max() >= static_cast<arma::uword>(n_codes) ||
        key.to.max() >= static_cast<arma::uword>(n_codes))))
    throw std::invalid_argument("node_weights_by_key: key index out of range for n_codes");
  if (!valid_self_weight(self_weight))
    throw std::invalid_argument("node_weights_by_key: self_weight must be finite and >= 0");
  NodeLayout layout;
  layout.key = key;
  layout.n_codes = static_cast<arma::uword>(n_codes);
  layout.pair_factor = 1.0;
  layout.self_factor = self_weight;
  return layout;
}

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
        node_weights_avx2(line_weights_t.colptr(u0), columns, groups, targets_.data(), codes,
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

FitInputs finite_before(const arma::mat& line_weights_t, const arma::mat* points_t,
                        const std::function<void()>& checks) {
  try {
    checks();
  } catch (...) {
    FitInputs inputs;
    inputs.line_weights_finite =
        finite_copy(line_weights_t.memptr(), nullptr, line_weights_t.n_elem);
    if (points_t != nullptr)
      inputs.points_finite = finite_copy(points_t->memptr(), nullptr, points_t->n_elem);
    if (!inputs.finite()) return inputs;
    throw;
  }
  return {};
}

void write_centroids(const arma::mat& nodes_t, const arma::mat& weights_t, arma::uword u0,
                     arma::uword len, arma::mat& centroids_t) {
  const arma::uword dims = nodes_t.n_rows, codes = nodes_t.n_cols;
  if (weights_t.n_rows != codes || centroids_t.n_rows != dims ||
      weights_t.n_cols != centroids_t.n_cols || u0 + len > weights_t.n_cols)
    throw std::logic_error("write_centroids: a block outside its matrices");
  if (dims == 0 || len == 0) return;
  if (codes == 0) {  // no node: every centroid at the origin
    std::fill_n(centroids_t.colptr(u0), dims * len, 0.0);
    return;
  }
  // blocks of 32 units measured fastest
  constexpr arma::uword block = 32;
  for (arma::uword b0 = u0; b0 < u0 + len; b0 += block)
    gemm(false, false, dims, std::min(block, u0 + len - b0), codes, 1.0, nodes_t.memptr(), dims,
         weights_t.colptr(b0), codes, 0.0, centroids_t.colptr(b0), dims);
}

}  // namespace lumo
