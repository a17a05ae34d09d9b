// The bindings of the rotations and deflate (docs/rotations.md).
#include "module/bindings.hpp"

#include <utility>

namespace zelm_module {

nb::dict zelm_svd(const InMat& points) {
  // Filled in by to_mat during the conversion, so finiteness is known before the core starts and p
  // is given away.
  bool finite = false;
  arma::mat p = to_mat(points, &finite);
  require_finite(finite, "points");
  // the converted copy is the core's work matrix: no second copy
  return to_dict(without_lock([&] { return lumo::zelm_svd(std::move(p)); }));
}

OutMat deflate(const InMat& data, const InVec& axis) {
  // Input and output are both handled transposed, one data row per column, so the table is read
  // and the result written without an intermediate matrix; the result has the shape of data.
  const arma::mat d = view_transposed(data);
  const arma::vec a = to_vec(axis);
  ResultBuffer out(data.shape(0), data.shape(1));
  without_lock([&] { lumo::deflate_transposed(d, a, out.transposed()); });
  return out.release();
}

nb::dict orthogonal_svd(const InMat& data, const InMat& weights,
                        const std::vector<std::string>& named_labels) {
  // Both matrices are converted while the lock is held; the lambda then works on these locals and
  // the labels by reference.
  const arma::mat d = to_mat(data);
  const arma::mat w = to_mat(weights);
  return to_dict(without_lock([&] { return lumo::orthogonal_svd(d, w, named_labels); }));
}

nb::dict complete_rotation(const InMat& data, const InMat& named_axes,
                           const std::vector<std::string>& named_labels) {
  const arma::mat d = to_mat(data);
  const arma::mat a = to_mat(named_axes);
  return to_dict(without_lock([&] { return lumo::complete_rotation(d, a, named_labels); }));
}

nb::dict means_rotation(const InMat& points, const nb::list& group_pairs) {
  // The pairs come out of a Python list, so they are read before the lock is dropped, and a bad
  // list fails before the points are converted.
  const std::vector<lumo::GroupPair> pairs = read_group_pairs(group_pairs);
  // the converted copy is centred and deflated in place: no second copy
  arma::mat p = to_mat(points);
  // p is moved from here and must not be read afterwards.
  return to_dict(without_lock([&] { return lumo::means_rotation(std::move(p), pairs); }));
}

nb::dict generalized_means_rotation(
    const InMat& V, const InMat& x_model, const InVec& x_target,
    const IndexSequence& x1_cols, bool x_categorical, int x_n_groups,
    const IndexSequence& x_subset, bool has_y, const InMat& y_model,
    const InVec& y_target, const IndexSequence& y1_cols, bool y_categorical,
    int y_n_groups, int n_lambda, int k_folds, double lasso_eps) {
  constexpr const char* name = "generalized_means_rotation";
  // The three index lists are read before any matrix is converted, so their errors come first and
  // name the argument concerned.
  const std::vector<int>& x1 = index_values(x1_cols, name, "x1_cols", "column");
  const std::vector<int>& xs = index_values(x_subset, name, "x_subset", "row");
  const std::vector<int>& y1 = index_values(y1_cols, name, "y1_cols", "column");
  const arma::mat v = to_mat(V);
  lumo::GmrConfig cfg;
  cfg.x_model = to_mat(x_model);
  cfg.x_target = to_vec(x_target);
  cfg.x1_cols = to_uvec(x1);
  cfg.x_categorical = x_categorical;
  cfg.x_n_groups = x_n_groups;
  cfg.x_subset = to_uvec(xs);
  // The y arguments are converted whatever has_y says, so callers without a y must still pass
  // values that convert.
  cfg.has_y = has_y;
  cfg.y_model = to_mat(y_model);
  cfg.y_target = to_vec(y_target);
  cfg.y1_cols = to_uvec(y1);
  cfg.y_categorical = y_categorical;
  cfg.y_n_groups = y_n_groups;
  cfg.n_lambda = n_lambda;
  cfg.k_folds = k_folds;
  cfg.lasso_eps = lasso_eps;
  // cfg is complete before the lock is dropped, and the core reads only these local objects.
  return to_dict(without_lock([&] { return lumo::generalized_means_rotation(v, cfg); }));
}

}  // namespace zelm_module
