#include <lumo/lumo.hpp>

#include "common/memory_guard.hpp"
#include "nodes/node_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

constexpr double normalisation_floor = 0.0001;
constexpr std::int64_t max_columns = std::numeric_limits<std::int32_t>::max();

bool valid_self_weight(double self_weight) {
  return std::isfinite(self_weight) && !(self_weight < 0.0);
}

// Column counts are 32-bit values throughout the module; a wider count can
// only come from an empty matrix and has no layout.
void require_int_columns(const char* fn, const arma::mat& line_weights) {
  if (static_cast<std::uint64_t>(line_weights.n_cols) > static_cast<std::uint64_t>(max_columns))
    throw std::invalid_argument(std::string(fn) + ": line_weights has " +
                                std::to_string(line_weights.n_cols) +
                                " columns, more than 2147483647");
}

// w[u] += a * v[u] for u < n. The body is unrolled by four so that the
// compiler turns it into vector instructions; every element still gets
// exactly one product and one sum, as in the plain loop.
void add_scaled(double* __restrict w, const double* __restrict v, double a,
                arma::uword n) {
  arma::uword u = 0;
  for (; u + 4 <= n; u += 4) {
    w[u] += a * v[u];
    w[u + 1] += a * v[u + 1];
    w[u + 2] += a * v[u + 2];
    w[u + 3] += a * v[u + 3];
  }
  for (; u < n; ++u) w[u] += a * v[u];
}

// w1[u] += a * v[u] and w2[u] += a * v[u] for u < n (w1, w2 distinct).
void add_scaled_twice(double* __restrict w1, double* __restrict w2,
                      const double* __restrict v, double a, arma::uword n) {
  arma::uword u = 0;
  for (; u + 4 <= n; u += 4) {
    const double x0 = a * v[u], x1 = a * v[u + 1], x2 = a * v[u + 2], x3 = a * v[u + 3];
    w1[u] += x0;
    w1[u + 1] += x1;
    w1[u + 2] += x2;
    w1[u + 3] += x3;
    w2[u] += x0;
    w2[u + 1] += x1;
    w2[u + 2] += x2;
    w2[u + 3] += x3;
  }
  for (; u < n; ++u) {
    const double x = a * v[u];
    w1[u] += x;
    w2[u] += x;
  }
}

// Node weights before normalisation: column k of the line weights counts
// toward codes from[k] and to[k], `pair_factor` times each, or
// `self_factor` times when it is a self-connection. Columns are added
// whole and in key order, so every entry receives its terms in the same
// order as a unit-by-unit reading of the layout.
// Every index of `key` must be below n_codes and key.from.n_elem must
// equal line_weights.n_cols (checked by every caller).
arma::mat accumulate(const arma::mat& line_weights, const ConnectionKey& key,
                     arma::uword n_codes, double pair_factor, double self_factor) {
  const arma::uword units = line_weights.n_rows;
  require_allocatable(units, n_codes);
  arma::mat W(units, n_codes, arma::fill::zeros);
  if (units == 0) return W;
  // Units are taken in blocks so that the block of W being added to stays
  // in cache while every column of the line weights passes over it.
  constexpr arma::uword block = 256;
  for (arma::uword u0 = 0; u0 < units; u0 += block) {
    const arma::uword len = std::min(block, units - u0);
    for (arma::uword k = 0; k < key.from.n_elem; ++k) {
      // k < n_cols, from[k], to[k] < n_codes and u0 + len <= units: the
      // raw pointers below stay inside their columns
      const double* v = line_weights.colptr(k) + u0;
      const arma::uword f = key.from[k], t = key.to[k];
      if (f == t)
        add_scaled(W.colptr(f) + u0, v, self_factor, len);
      else
        add_scaled_twice(W.colptr(f) + u0, W.colptr(t) + u0, v, pair_factor, len);
    }
  }
  return W;
}

}  // namespace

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

void check_key_weights(const arma::mat& line_weights, const ConnectionKey& key,
                       int n_codes, double self_weight) {
  if (key.from.n_elem != line_weights.n_cols || key.from.n_elem != key.to.n_elem)
    throw std::invalid_argument("node_weights_by_key: the key has " +
                                std::to_string(key.from.n_elem) +
                                " columns; line_weights has " +
                                std::to_string(line_weights.n_cols));
  if (n_codes < 1 ||
      (!key.from.is_empty() &&
       (key.from.max() >= static_cast<arma::uword>(n_codes) ||
        key.to.max() >= static_cast<arma::uword>(n_codes))))
    throw std::invalid_argument("node_weights_by_key: key index out of range for n_codes");
  if (!valid_self_weight(self_weight))
    throw std::invalid_argument("node_weights_by_key: self_weight must be finite and >= 0");
}

arma::mat undirected_node_weights(const arma::mat& line_weights) {
  require_int_columns("undirected_node_weights", line_weights);
  // n from m = n(n-1)/2 columns: ceil(sqrt(2m))^2 - 2m, which is n for
  // every such m; any other count cannot be read as a layout.
  const std::int64_t m = static_cast<std::int64_t>(line_weights.n_cols);
  const double root = std::ceil(std::sqrt(2.0 * static_cast<double>(m)));
  const std::int64_t n = static_cast<std::int64_t>(root * root) - 2 * m;
  if (n * (n - 1) / 2 != m)
    throw std::invalid_argument("undirected_node_weights: line_weights has " +
                                std::to_string(m) +
                                " columns, which is not n(n-1)/2 for any whole n");

  const ConnectionKey key = undirected_connection_key(static_cast<int>(n), false);
  arma::mat W = accumulate(line_weights, key, static_cast<arma::uword>(n), 0.5, 0.0);
  normalise_rows(W);
  return W;
}

arma::mat directed_node_weights(const arma::mat& line_weights, double self_weight) {
  if (!valid_self_weight(self_weight))
    throw std::invalid_argument("directed_node_weights: self_weight must be finite and >= 0");
  require_int_columns("directed_node_weights", line_weights);
  const std::int64_t m = static_cast<std::int64_t>(line_weights.n_cols);
  const std::int64_t n =
      static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
  if (n * n != m)
    throw std::invalid_argument("directed_node_weights: line_weights has " +
                                std::to_string(m) +
                                " columns, which is not n^2 for any whole n");

  const ConnectionKey key = directed_connection_key(static_cast<int>(n));
  arma::mat W =
      accumulate(line_weights, key, static_cast<arma::uword>(n), 1.0, self_weight);
  normalise_rows(W);
  return W;
}

arma::mat node_weights_by_key(const arma::mat& line_weights, const ConnectionKey& key,
                              int n_codes, double self_weight) {
  check_key_weights(line_weights, key, n_codes, self_weight);
  arma::mat W = accumulate(line_weights, key, static_cast<arma::uword>(n_codes), 1.0,
                           self_weight);
  normalise_rows(W);
  return W;
}

}  // namespace lumo
