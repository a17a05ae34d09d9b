// The means rotation of pairs of groups (docs/rotations.md).
#include <lumo/lumo.hpp>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace lumo {

RotationResult means_rotation(const arma::mat& points,
                              const std::vector<GroupPair>& pairs) {
  if (pairs.empty()) throw std::runtime_error("Unable to rotate without 2 groups.");
  return means_rotation(arma::mat(points), pairs);
}

RotationResult means_rotation(arma::mat&& points, const std::vector<GroupPair>& pairs) {
  if (pairs.empty()) throw std::runtime_error("Unable to rotate without 2 groups.");

  // Column-centred data, in the points' own storage; with no rows the mean
  // is 0 x p and each_row() reports the mismatch.
  arma::mat D = std::move(points);
  const arma::mat mean = arma::mean(D, 0);  // 1 x p, or 0 x p for no rows
  D.each_row() -= mean;

  const arma::uword p = D.n_cols, k = pairs.size();
  arma::mat W(p, k, arma::fill::zeros);
  std::vector<std::string> labels;
  labels.reserve(k);

  for (arma::uword i = 0; i < k; ++i) {
    // Means of the current, already deflated data, so that each pair's axis
    // is orthogonal to the earlier ones. An index past the last row fails
    // in rows(); an empty group gives a 0 x p mean that cannot become a row.
    const arma::rowvec ma = arma::mean(D.rows(pairs[i].a), 0);
    const arma::rowvec mb = arma::mean(D.rows(pairs[i].b), 0);
    const arma::vec d = (ma - mb).t();
    // Equal means are not guarded: the axis becomes 0/0 = NaN everywhere,
    // as callers of this rotation have always seen it.
    const double x = std::sqrt(arma::dot(d, d));
    const arma::vec axis = d / x;
    D = deflate(std::move(D), axis);
    // with no dimensions there is nothing to store (and no storage to
    // point into)
    if (p > 0) W.col(i) = axis;
    labels.push_back("MR" + std::to_string(i + 1));
  }

  return orthogonal_svd(D, W, labels);
}

}  // namespace lumo
