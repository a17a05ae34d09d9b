#include <lumo/lumo.hpp>

#include "nodes/node_weights.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

arma::mat node_centroids_by_key(const arma::mat& line_weights, const arma::mat& nodes,
                                const ConnectionKey& key, double self_weight) {
  const char* finite = "node_centroids_by_key: input matrices must not contain NaN or Inf";
  if (!nodes.is_finite()) throw std::invalid_argument(finite);
  // One code per row of the nodes; a row count beyond 32 bits saturates
  // and then fails the product's size check instead of wrapping.
  const arma::uword rows = nodes.n_rows;
  const int n_codes = rows > static_cast<arma::uword>(std::numeric_limits<int>::max())
                          ? std::numeric_limits<int>::max()
                          : static_cast<int>(rows);
  return weights_of_finite_lines(line_weights, finite, [&] {
           return node_weights_by_key(line_weights, key, n_codes, self_weight);
         }) *
         nodes;
}

arma::mat node_centroids(const arma::mat& line_weights, const arma::mat& nodes,
                         bool directed, double self_weight) {
  const std::uint64_t c = nodes.n_rows;
  if (!directed && c <= 1)
    throw std::invalid_argument("node_centroids: undirected networks need at least 2 codes");
  const std::uint64_t need = directed ? c * c : c * (c - 1) / 2;
  if (static_cast<std::uint64_t>(line_weights.n_cols) != need)
    throw std::invalid_argument(
        "node_centroids: line_weights has " + std::to_string(line_weights.n_cols) +
        " columns; " + std::to_string(c) + " nodes need " + std::to_string(need) +
        (directed ? " (n_codes², directed)" : " (choose(n_codes, 2), undirected)"));
  const char* finite = "node_centroids: input matrices must not contain NaN or Inf";
  if (!nodes.is_finite()) throw std::invalid_argument(finite);
  return weights_of_finite_lines(line_weights, finite, [&] {
           return directed ? directed_node_weights(line_weights, self_weight)
                           : undirected_node_weights(line_weights);
         }) *
         nodes;
}

}  // namespace lumo
