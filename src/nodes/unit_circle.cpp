// Nodes moved onto the unit circle of two dimensions (docs/node-positions.md).
#include <lumo/lumo.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo {

UnitCircleMode unit_circle_mode(const std::string& mode) {
  if (mode == "equal") return UnitCircleMode::equal;
  if (mode == "radial") return UnitCircleMode::radial;
  throw std::invalid_argument(
      "unit_circle_mode: mode must be \"equal\" or \"radial\", got \"" + mode + "\"");
}

arma::mat unit_circle_nodes(const arma::mat& nodes, arma::uword dim_x, arma::uword dim_y,
                            UnitCircleMode mode) {
  if (std::max(dim_x, dim_y) >= nodes.n_cols)
    throw std::invalid_argument("unit_circle_nodes: dimension index out of range (nodes have " +
                                std::to_string(nodes.n_cols) + " columns)");
  if (dim_x == dim_y)
    throw std::invalid_argument("unit_circle_nodes: the two dimensions must differ");
  if (!nodes.is_finite())
    throw std::invalid_argument("unit_circle_nodes: nodes must not contain NaN or Inf");

  arma::mat out = nodes;
  if (nodes.n_rows == 0) return out;  // no node to place
  // every read below uses the input's plane coordinates
  const arma::vec x = nodes.col(dim_x);
  const arma::vec y = nodes.col(dim_y);
  const arma::uword n = nodes.n_rows;

  arma::vec length(n);
  double radius = 0.0;
  std::vector<arma::uword> placed;
  placed.reserve(n);
  for (arma::uword c = 0; c < n; ++c) {
    length[c] = std::sqrt(x[c] * x[c] + y[c] * y[c]);
    radius = std::max(radius, length[c]);
    if (length[c] != 0.0) placed.push_back(c);
  }
  if (placed.empty()) return out;

  // dim_x, dim_y < n_cols and every c < n_rows: unchecked access is safe
  if (mode == UnitCircleMode::radial) {
    for (const arma::uword c : placed) {
      const double s = radius / length[c];
      out.at(c, dim_x) = x[c] * s;
      out.at(c, dim_y) = y[c] * s;
    }
    return out;
  }

  // Order around the origin: the upper half (y >= 0, -0.0 included) by x
  // descending, then the lower half by x ascending; ties keep index order.
  std::vector<arma::uword> upper, lower;
  for (const arma::uword c : placed) (y[c] >= 0.0 ? upper : lower).push_back(c);
  std::stable_sort(upper.begin(), upper.end(),
                   [&x](arma::uword a, arma::uword b) { return x[a] > x[b]; });
  std::stable_sort(lower.begin(), lower.end(),
                   [&x](arma::uword a, arma::uword b) { return x[a] < x[b]; });
  std::vector<arma::uword> cycle(upper);
  cycle.insert(cycle.end(), lower.begin(), lower.end());
  const std::size_t m = cycle.size();

  // the anchor: the lowest-index node of maximal length, which stays put
  arma::uword anchor = placed.front();
  for (const arma::uword c : placed)
    if (length[c] == radius) {
      anchor = c;
      break;
    }
  const double x0 = x[anchor], y0 = y[anchor];
  const std::size_t p =
      static_cast<std::size_t>(std::find(cycle.begin(), cycle.end(), anchor) - cycle.begin());

  const double step = 6.283185307179586 / static_cast<double>(m);
  for (std::size_t j = 0; j < m; ++j) {
    const arma::uword k = cycle[(p + j) % m];
    const double theta = static_cast<double>(j) * step;
    double sin_t, cos_t;
#if defined(__GLIBC__)
    ::sincos(theta, &sin_t, &cos_t);
#else
    // sincos is glibc's; elsewhere the two calls
    sin_t = std::sin(theta);
    cos_t = std::cos(theta);
#endif
    out.at(k, dim_x) = x0 * cos_t - y0 * sin_t;
    out.at(k, dim_y) = x0 * sin_t + y0 * cos_t;
  }
  return out;
}

}  // namespace lumo
