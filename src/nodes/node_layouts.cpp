// The layouts of the node weights, with their checks (docs/node-positions.md).
#include "nodes/node_fit.hpp"

#include "common/column_limit.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace lumo {

namespace {

// NaN and both infinities fail the first test, so the second only has to turn away negative
// values; zero passes, and lines from a code to itself then add nothing.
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

}  // namespace

NodeLayout undirected_layout(arma::uword columns) {
  require_int_columns("undirected_node_weights", columns);
  // n from m = n(n-1)/2 columns: ceil(sqrt(2m))^2 - 2m, which is n for
  // every such m; any other count cannot be read as a layout.
  const std::int64_t m = static_cast<std::int64_t>(columns);
  // For n >= 2, 2m = n^2 - n lies strictly above (n-1)^2 and below n^2, so the rounded-up root is
  // n itself. With m = 6, sqrt(12) rounds up to 4 and 16 - 12 gives n = 4. No columns give n = 0,
  // a layout without codes.
  const double root = std::ceil(std::sqrt(2.0 * static_cast<double>(m)));
  const std::int64_t n = static_cast<std::int64_t>(root * root) - 2 * m;
  // Multiplying back rejects the other counts: m = 5 gives 16 - 10 = 6, but 6 * 5 / 2 is 15.
  if (n * (n - 1) / 2 != m)
    throw std::invalid_argument("undirected_node_weights: line_weights has " +
                                std::to_string(m) +
                                " columns, which is not n(n-1)/2 for any whole n");
  NodeLayout layout;
  layout.key = undirected_connection_key(static_cast<int>(n), false);
  layout.n_codes = static_cast<arma::uword>(n);
  // Each line adds half its weight to both of its codes. normalise_rows divides by the row's L1
  // norm, so this common factor cancels unless the norm is below normalisation_floor.
  layout.pair_factor = 0.5;
  layout.self_factor = 0.0;
  return layout;
}

NodeLayout directed_layout(arma::uword columns, double self_weight) {
  // Tested before the columns, so a bad self_weight is the error reported when both are wrong.
  if (!valid_self_weight(self_weight))
    throw std::invalid_argument("directed_node_weights: self_weight must be finite and >= 0");
  require_int_columns("directed_node_weights", columns);
  const std::int64_t m = static_cast<std::int64_t>(columns);
  const std::int64_t n =
      static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
  // A count between squares is rounded up and fails here: 5 gives n = 3, and 9 is not 5.
  if (n * n != m)
    throw std::invalid_argument("directed_node_weights: line_weights has " +
                                std::to_string(m) +
                                " columns, which is not n^2 for any whole n");
  NodeLayout layout;
  layout.key = directed_connection_key(static_cast<int>(n));
  layout.n_codes = static_cast<arma::uword>(n);
  layout.pair_factor = 1.0;
  // A self line reaches one code once, a pair line two codes. With self_weight 2, a self line of 3
  // adds 6 to its code, and a pair line of 3 adds 3 to each end, the same total.
  layout.self_factor = self_weight;
  return layout;
}

NodeLayout key_layout(arma::uword columns, const ConnectionKey& key, int n_codes,
                      double self_weight) {
  // accumulate walks from, to and the line columns with one index, so all three lengths must
  // agree.
  if (key.from.n_elem != columns || key.from.n_elem != key.to.n_elem)
    throw std::invalid_argument("node_weights_by_key: the key has " +
                                std::to_string(key.from.n_elem) +
                                " columns; line_weights has " + std::to_string(columns));
  // n_codes < 1 comes first, so the casts below never see a negative value. Armadillo's max()
  // throws on an empty vector, hence the is_empty test. Indices count from zero: n_codes = 4
  // admits 0 to 3.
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

NodeLayout make_layout(const LayoutChoice& choice, arma::uword columns) {
  switch (choice.kind) {
    case LayoutChoice::Kind::directed:
      return directed_layout(columns, choice.self_weight);
    case LayoutChoice::Kind::by_key:
      // connection_key runs while the arguments are evaluated, so its errors precede those of
      // key_layout.
      return key_layout(columns, connection_key(choice.from, choice.to), choice.n_codes,
                        choice.self_weight);
    case LayoutChoice::Kind::undirected:
      break;
  }
  return undirected_layout(columns);
}

}  // namespace lumo
