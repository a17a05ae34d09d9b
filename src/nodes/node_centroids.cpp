// The centroids of given nodes, chunk of units by chunk (docs/node-positions.md).
#include "nodes/node_fit.hpp"

#include "common/memory_guard.hpp"
#include "common/storage_check.hpp"
#include "nodes/centroid_product.hpp"
#include "nodes/node_weighter.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// centroids_t = nodes^T W^T (the centroids W * nodes, transposed), chunk
// of units by chunk: each chunk's line weights are tested for finite
// values and weighed, then its centroids written straight into the result.
// Returns, with the nodes known finite, whether the line weights were: it
// stops at the first chunk holding a non-finite line weight (the
// centroids are then incomplete).
FiniteInputs centroids_of(const arma::mat& line_weights_t, const arma::mat& nodes,
                  const NodeLayout& layout, arma::mat& centroids_t) {
  const arma::uword units = line_weights_t.n_cols;
  require_allocatable(layout.n_codes, units);
  arma::mat W_t(layout.n_codes, units, arma::fill::none);
  const arma::mat nodes_t = nodes.t();
  NodeWeighter weighter(layout, line_weights_t.n_rows);
  // one pass over no units still tests the (empty) line weights
  for (arma::uword u0 = 0; u0 < std::max<arma::uword>(units, 1); u0 += chunk_units) {
    const arma::uword len = std::min(chunk_units, units - u0);
    FiniteInputs finite;
    finite.line_weights = weighter.weigh(line_weights_t, u0, len, W_t, true);
    if (!finite.line_weights) return finite;
    write_centroids(nodes_t, W_t, u0, len, centroids_t);
  }
  return {};
}

}  // namespace

void throw_not_finite(const char* fn) {
  throw std::invalid_argument(std::string(fn) + ": input matrices must not contain NaN or Inf");
}

void require_centroid_columns(arma::uword columns, arma::uword n_nodes, bool directed) {
  const std::uint64_t c = n_nodes;
  if (!directed && c <= 1)
    throw std::invalid_argument("node_centroids: undirected networks need at least 2 codes");
  const std::uint64_t need = directed ? c * c : c * (c - 1) / 2;
  if (static_cast<std::uint64_t>(columns) != need)
    throw std::invalid_argument(
        "node_centroids: line_weights has " + std::to_string(columns) + " columns; " +
        std::to_string(c) + " nodes need " + std::to_string(need) +
        (directed ? " (n_codes², directed)" : " (choose(n_codes, 2), undirected)"));
}

void node_centroids_by_key(const arma::mat& line_weights_t, const arma::mat& nodes,
                           const ConnectionKey& key, double self_weight,
                           arma::mat& centroids_t) {
  require_storage("node_centroids_by_key", centroids_t, nodes.n_cols, line_weights_t.n_cols);
  // One code per row of the nodes; a row count beyond 32 bits saturates
  // and then fails the key's range check instead of wrapping.
  const arma::uword rows = nodes.n_rows;
  const int n_codes = rows > static_cast<arma::uword>(std::numeric_limits<int>::max())
                          ? std::numeric_limits<int>::max()
                          : static_cast<int>(rows);
  // a non-finite value in either input comes before the key's checks
  if (!finite_first(line_weights_t, &nodes, [&] {
         if (!nodes.is_finite()) return FiniteInputs{true, false};
         const NodeLayout layout = key_layout(line_weights_t.n_rows, key, n_codes, self_weight);
         return centroids_of(line_weights_t, nodes, layout, centroids_t);
       }).all())
    throw_not_finite("node_centroids_by_key");
}

void node_centroids(const arma::mat& line_weights_t, const arma::mat& nodes, bool directed,
                    double self_weight, arma::mat& centroids_t) {
  require_storage("node_centroids", centroids_t, nodes.n_cols, line_weights_t.n_cols);
  const arma::uword columns = line_weights_t.n_rows;
  require_centroid_columns(columns, nodes.n_rows, directed);
  // then a non-finite value in either input, before the layout's checks
  if (!finite_first(line_weights_t, &nodes, [&] {
         if (!nodes.is_finite()) return FiniteInputs{true, false};
         const NodeLayout layout =
             directed ? directed_layout(columns, self_weight) : undirected_layout(columns);
         return centroids_of(line_weights_t, nodes, layout, centroids_t);
       }).all())
    throw_not_finite("node_centroids");
}

}  // namespace lumo
