// Pieces of the cross-validated Lasso path, declared for the testing module
// (tests/core/testing_module.cpp), which tests them one by one.
#pragma once

#include <lumo/lumo.hpp>

#include <vector>

namespace lumo {

// Number of folds for n rows: max(2, min(k_folds, n / 2)).
int lasso_fold_count(arma::uword n, int k_folds);

// Columns of `model` that survive screening, ascending: constant columns
// and exact duplicates of a column kept earlier (visited by weight,
// stably) are dropped.
arma::uvec lasso_screen_columns(const arma::mat& model,
                                const arma::vec& shrink_weights);

// Log-spaced path from lambda_max down to lasso_eps * lambda_max.
arma::vec lasso_lambda_path(double lambda_max, double lasso_eps, int n_lambda);

// Largest index whose coarse error is within shortlist_factor (5 %) of the
// smallest one (NaN ignored); 0 when none qualifies.
arma::uword lasso_shortlist(const arma::vec& cv);

// Index of the first smallest error among cv(0) ... cv(last), NaN skipped;
// 0 when all are NaN.
arma::uword lasso_first_minimum(const arma::vec& cv, arma::uword last);

// Everything the cross-validation reads, formed once per path.
struct LassoFold {
  arma::mat Zt;  // test rows of the standardized columns
  arma::mat Yt;  // test rows of the centred responses
  LassoProblem problem;  // training problem (test rows subtracted)
};

struct LassoPath {
  arma::uword p_k = 0;
  arma::uword q = 0;
  arma::uword n_shrunk = 0;
  arma::vec lambda;
  std::vector<LassoFold> folds;
};

// Mean cross-validation error of lambda(0) ... lambda(last), warm-started
// along the path within each fold; entries after `last` are 0.
arma::vec lasso_cv_errors(const LassoPath& path, int last, double tol);

// What the path chose: the kept columns, the lambdas, the coarse and fine
// errors, the end of the shortlist and the chosen lambda's index.
struct LassoTrace {
  arma::uvec kept;
  arma::vec lambda;
  arma::vec cv1, cv2;
  arma::uword best = 0, chosen = 0;
  bool fitted = false;  // false when screening or lambda_max gave zeros
};

// lasso_target_effect, recording its choices in `trace` when given.
arma::mat lasso_target_effect_traced(const arma::mat& model,
                                     const arma::mat& response,
                                     const arma::uvec& target_cols,
                                     const arma::vec& shrink_weights,
                                     int n_lambda, double lasso_eps,
                                     int k_folds, LassoTrace* trace);

}  // namespace lumo
