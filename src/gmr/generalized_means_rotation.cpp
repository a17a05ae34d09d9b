// The generalized means rotation and its axes (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "gmr/constants.hpp"
#include "rotations/complete_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumo {

namespace {

// Group labels as unsigned integers: non-negative finite values truncated
// toward zero, anything negative or non-finite in group 0. Values beyond
// the index range saturate; they lie above every group either way.
arma::uvec group_labels(const arma::vec& target) {
  arma::uvec labels(target.n_elem);
  constexpr double limit = 18446744073709551616.0;  // 2^64
  for (arma::uword i = 0; i < target.n_elem; ++i) {
    const double v = target[i];
    if (!std::isfinite(v) || v < 0.0)
      labels[i] = 0;
    else if (v >= limit)
      labels[i] = std::numeric_limits<arma::uword>::max();
    else
      labels[i] = static_cast<arma::uword>(v);
  }
  return labels;
}

}  // namespace

arma::mat group_scatter(const arma::mat& effect, const arma::uvec& labels,
                        std::int64_t n_groups) {
  const arma::uword d = effect.n_cols;
  arma::mat S(d, d, arma::fill::zeros);
  if (labels.n_elem != effect.n_rows)
    throw std::invalid_argument(
        "group_scatter: labels must have one entry per row of effect");
  if (n_groups <= 0 || effect.n_rows == 0) return S;

  // Rows of every group that occurs, in ascending group order: the same
  // groups, in the same order, as a scan of 0 ... n_groups - 1, without a
  // pass over the rows for every possible label.
  const arma::uword ng = static_cast<arma::uword>(n_groups);
  std::map<arma::uword, std::vector<arma::uword>> groups;
  for (arma::uword i = 0; i < labels.n_elem; ++i)
    if (labels[i] < ng) groups[labels[i]].push_back(i);

  const arma::rowvec mu = arma::mean(effect, 0);
  for (const auto& g : groups) {
    const arma::uvec rows(g.second);
    const arma::vec delta = (arma::mean(effect.rows(rows), 0) - mu).t();
    // the outer product first, so that S stays exactly symmetric
    S += static_cast<double>(rows.n_elem) * (delta * delta.t());
  }
  return S;
}

arma::vec gmr_direction(const arma::mat& effect, const arma::vec& target,
                        bool categorical, std::int64_t n_groups) {
  arma::vec direction;
  if (categorical) {
    if (n_groups < 2)
      throw std::runtime_error(
          "gmr_direction: x_n_groups must be >= 2 for categorical target");
    const arma::mat S = group_scatter(effect, group_labels(target), n_groups);
    arma::vec eigval;
    arma::mat eigvec;
    arma::eig_sym(eigval, eigvec, S);
    // largest eigenvalue last; an empty result fails here with the
    // library's bounds error
    direction = eigvec.col(eigvec.n_cols - 1);
  } else {
    const arma::vec tc = target - arma::mean(target);
    const double ss = arma::dot(tc, tc);
    if (ss < min_target_variance)
      throw std::runtime_error(
          "gmr_direction: target has zero variance after centering");
    direction = effect.t() * tc / ss;
  }
  if (direction.is_empty() || arma::norm(direction) < min_direction_norm)
    throw std::runtime_error("gmr_direction: resulting direction has zero norm");
  return direction / arma::norm(direction);
}

arma::vec gmr_axis(const arma::mat& points, const arma::mat& model,
                   const arma::vec& target, const arma::uvec& target_cols,
                   bool categorical, std::int64_t n_groups,
                   const arma::uvec& subset, int n_lambda, int k_folds,
                   double lasso_eps) {
  const arma::uword n = points.n_rows, p = model.n_cols;
  const arma::uvec rows =
      subset.is_empty()
          ? (n > 0 ? arma::regspace<arma::uvec>(0, 1, n - 1) : arma::uvec())
          : subset;
  const arma::mat Vs = points.rows(rows);
  const arma::mat Xs = model.rows(rows);
  const arma::vec ts = target.elem(rows);

  arma::mat effect;
  if (target_cols.n_elem >= p) {
    // Nothing to adjust for: the least-squares fit on the centred target.
    const arma::vec tc = ts - arma::mean(ts);
    const double ss = arma::dot(tc, tc);
    if (ss > min_target_variance)
      effect = tc * (tc.t() * Vs / ss);
    else
      effect.zeros(Vs.n_rows, Vs.n_cols);
  } else {
    arma::vec w(p, arma::fill::ones);
    for (arma::uword j = 0; j < target_cols.n_elem; ++j) w(target_cols[j]) = 0.0;
    effect = lasso_target_effect(Xs, Vs, target_cols, w, n_lambda, lasso_eps,
                                 k_folds);
  }
  return gmr_direction(effect, ts, categorical, n_groups);
}

RotationResult generalized_means_rotation(const arma::mat& V,
                                          const GmrConfig& config) {
  const arma::vec u1 =
      gmr_axis(V, config.x_model, config.x_target, config.x1_cols,
               config.x_categorical, config.x_n_groups, config.x_subset,
               config.n_lambda, config.k_folds, config.lasso_eps);
  arma::mat Vx = V - (V * u1) * u1.t();

  // Group-mean axis of groups 0 and 1 over every row of V.
  arma::vec group_axis;
  if (config.x_categorical && config.x_n_groups > 1) {
    const arma::uvec labels = group_labels(config.x_target);
    const arma::uvec rows0 = arma::find(labels == 0);
    const arma::uvec rows1 = arma::find(labels == 1);
    if (!rows0.is_empty() && !rows1.is_empty()) {
      const arma::vec g =
          (arma::mean(V.rows(rows0), 0) - arma::mean(V.rows(rows1), 0)).t();
      const double gn = arma::norm(g);
      if (gn > min_group_axis_norm) group_axis = g / gn;
    }
  }

  arma::vec u2;
  std::string label2;
  if (config.has_y) {
    u2 = gmr_axis(Vx, config.y_model, config.y_target, config.y1_cols,
                  config.y_categorical, config.y_n_groups, arma::uvec(),
                  config.n_lambda, config.k_folds, config.lasso_eps);
    label2 = "GMR2";
  } else {
    // Vx is not needed again: factorised in its own storage
    const RotationResult svd = zelm_svd(std::move(Vx));
    u2 = svd.rotation.col(0);
    label2 = "SVD2";
  }

  u2 = u2 - arma::dot(u2, u1) * u1;
  if (!group_axis.is_empty()) u2 = u2 - arma::dot(u2, group_axis) * group_axis;
  if (u2.is_empty() || arma::norm(u2) < min_direction_norm)
    throw std::runtime_error(
        "generalized_means_rotation: y_vector has zero norm after orthogonalization");
  u2 = u2 / arma::norm(u2);

  const arma::mat defA = V - (V * u1) * u1.t() - (V * u2) * u2.t();
  // defA is already deflated: what carries no variance is judged against V
  return complete_rotation(defA, arma::join_rows(u1, u2), {"GMR1", label2},
                           total_variance(V));
}

}  // namespace lumo
