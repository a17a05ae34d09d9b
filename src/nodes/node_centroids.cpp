#include <lumo/lumo.hpp>

#include "common/transpose_copy.hpp"
#include "nodes/node_weights.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// centroids_t = nodes^T W^T: the centroids W * nodes, transposed.
void centroids_of(const arma::mat& line_weights_t, const arma::mat& nodes,
                  const NodeLayout& layout, arma::mat& centroids_t) {
  const arma::mat W_t = node_weights_t(line_weights_t, layout);
  if (centroids_t.is_empty()) return;
  centroids_t = nodes.t() * W_t;
}

}  // namespace

void node_centroids_by_key(const arma::mat& line_weights_t, const arma::mat& nodes,
                           const ConnectionKey& key, double self_weight,
                           arma::mat& centroids_t) {
  require_storage("node_centroids_by_key", centroids_t, nodes.n_cols, line_weights_t.n_cols);
  // both inputs share one message; a non-finite value comes before the
  // key's checks
  if (!nodes.is_finite() ||
      !finite_copy(line_weights_t.memptr(), nullptr, line_weights_t.n_elem))
    throw std::invalid_argument(
        "node_centroids_by_key: input matrices must not contain NaN or Inf");
  // One code per row of the nodes; a row count beyond 32 bits saturates
  // and then fails the key's range check instead of wrapping.
  const arma::uword rows = nodes.n_rows;
  const int n_codes = rows > static_cast<arma::uword>(std::numeric_limits<int>::max())
                          ? std::numeric_limits<int>::max()
                          : static_cast<int>(rows);
  centroids_of(line_weights_t, nodes,
               key_layout(line_weights_t.n_rows, key, n_codes, self_weight), centroids_t);
}

void node_centroids(const arma::mat& line_weights_t, const arma::mat& nodes, bool directed,
                    double self_weight, arma::mat& centroids_t) {
  require_storage("node_centroids", centroids_t, nodes.n_cols, line_weights_t.n_cols);
  const std::uint64_t c = nodes.n_rows;
  if (!directed && c <= 1)
    throw std::invalid_argument("node_centroids: undirected networks need at least 2 codes");
  const std::uint64_t need = directed ? c * c : c * (c - 1) / 2;
  const arma::uword columns = line_weights_t.n_rows;
  if (static_cast<std::uint64_t>(columns) != need)
    throw std::invalid_argument(
        "node_centroids: line_weights has " + std::to_string(columns) + " columns; " +
        std::to_string(c) + " nodes need " + std::to_string(need) +
        (directed ? " (n_codes², directed)" : " (choose(n_codes, 2), undirected)"));
  if (!nodes.is_finite() ||
      !finite_copy(line_weights_t.memptr(), nullptr, line_weights_t.n_elem))
    throw std::invalid_argument("node_centroids: input matrices must not contain NaN or Inf");
  centroids_of(line_weights_t, nodes,
               directed ? directed_layout(columns, self_weight) : undirected_layout(columns),
               centroids_t);
}

}  // namespace lumo
