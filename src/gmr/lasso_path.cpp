// The cross-validated Lasso path of the target effect (docs/rotations.md).
#include "gmr/lasso_path.hpp"

#include "common/memory_guard.hpp"
#include "gmr/constants.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace lumo {

namespace {

// Entry-by-entry equality (+0.0 equals -0.0, NaN equals nothing).
bool same_column(const double* a, const double* b, arma::uword n) {
  for (arma::uword i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

int lasso_fold_count(arma::uword n, int k_folds) {
  const std::int64_t half = static_cast<std::int64_t>(n / 2);
  const std::int64_t k = std::min<std::int64_t>(k_folds, half);
  return static_cast<int>(std::max<std::int64_t>(2, k));
}

arma::uvec lasso_screen_columns(const arma::mat& model,
                                const arma::vec& shrink_weights) {
  const arma::uword n = model.n_rows, p = model.n_cols;
  if (shrink_weights.n_elem != p)
    throw std::invalid_argument(
        "lasso_target_effect: shrink_weights must have one entry per model column");

  // Free (weight 0) columns are visited first, so a covariate equal to a
  // target column is the one that goes.
  std::vector<arma::uword> order(p);
  std::iota(order.begin(), order.end(), arma::uword(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](arma::uword a, arma::uword b) {
                     return shrink_weights[a] < shrink_weights[b];
                   });

  std::vector<arma::uword> kept;
  for (const arma::uword j : order) {
    const double* col = model.colptr(j);  // j < p
    if (n <= 1) continue;
    bool constant = true;
    for (arma::uword i = 1; i < n && constant; ++i) constant = (col[i] == col[0]);
    if (constant) continue;
    // Every kept column is compared; a comparison ends at the first entry
    // that differs. A hashed lookup of the columns was tried and removed:
    // at the rotation's sizes (tens of columns) the scan is the faster, the
    // generalized_means_rotation rows of `python bench/bench.py gmr` did
    // not move beyond their noise, and only at thousands of columns did the
    // hash gain a tenth of a second, on a fit whose Gram matrix alone costs
    // far more.
    bool duplicate = false;
    for (const arma::uword k : kept)
      if (same_column(col, model.colptr(k), n)) {
        duplicate = true;
        break;
      }
    if (!duplicate) kept.push_back(j);
  }
  std::sort(kept.begin(), kept.end());
  return arma::uvec(kept);
}

arma::vec lasso_lambda_path(double lambda_max, double lasso_eps, int n_lambda) {
  // A negative length would be a request for an impossible allocation.
  if (n_lambda < 0)
    throw std::invalid_argument("lasso_target_effect: n_lambda must be >= 0");
  const double a = std::log(lasso_eps * lambda_max);
  const double b = std::log(lambda_max);
  // The path and its two error vectors live together; a path longer than
  // memory is a MemoryError rather than an out-of-memory kill.
  require_allocatable(static_cast<std::uint64_t>(n_lambda), 3);
  arma::vec lambda(static_cast<arma::uword>(n_lambda));
  if (n_lambda == 1) {
    lambda[0] = std::exp(a);
  } else if (n_lambda >= 2) {
    for (int k = 0; k < n_lambda - 1; ++k)
      lambda[k] = std::exp(b + static_cast<double>(k) * (a - b) /
                                   static_cast<double>(n_lambda - 1));
    lambda[n_lambda - 1] = std::exp(a);
  }
  return lambda;
}

arma::uword lasso_shortlist(const arma::vec& cv) {
  double m = arma::datum::nan;
  for (const double e : cv)
    if (!std::isnan(e) && (std::isnan(m) || e < m)) m = e;
  const double threshold = shortlist_factor * m;
  arma::uword best = 0;
  for (arma::uword l = 0; l < cv.n_elem; ++l)
    if (cv[l] <= threshold) best = l;  // NaN never qualifies
  return best;
}

arma::uword lasso_first_minimum(const arma::vec& cv, arma::uword last) {
  arma::uword chosen = 0;
  double m = arma::datum::nan;
  for (arma::uword l = 0; l <= last && l < cv.n_elem; ++l) {
    const double e = cv[l];
    if (std::isnan(e)) continue;
    if (std::isnan(m) || e < m) {  // strict: the larger lambda wins a tie
      m = e;
      chosen = l;
    }
  }
  return chosen;
}

arma::vec lasso_cv_errors(const LassoPath& path, int last, double tol) {
  arma::vec err(path.lambda.n_elem, arma::fill::zeros);
  for (const LassoFold& fold : path.folds) {
    const double nt = static_cast<double>(fold.Zt.n_rows);
    // warm start carried along the path, fresh for every fold
    arma::mat B(path.n_shrunk, path.q, arma::fill::zeros);
    for (int l = 0; l <= last; ++l) {
      const double lam = path.lambda(static_cast<arma::uword>(l));
      const arma::mat W = lasso_solve(fold.problem, path.p_k, B, max_sweeps, lam, tol);
      const arma::uvec active = arma::find(arma::any(W != 0.0, 1));
      double sse;
      if (active.is_empty())
        sse = arma::accu(arma::square(fold.Yt));
      else
        sse = arma::accu(arma::square(
            fold.Yt - fold.Zt.cols(active) * W.rows(active)));
      err(static_cast<arma::uword>(l)) += sse / (nt * static_cast<double>(path.q));
    }
  }
  return err / static_cast<double>(path.folds.size());
}

arma::mat lasso_target_effect(const arma::mat& model, const arma::mat& response,
                              const arma::uvec& target_cols,
                              const arma::vec& shrink_weights, int n_lambda,
                              double lasso_eps, int k_folds) {
  return lasso_target_effect_traced(model, response, target_cols, shrink_weights,
                                    n_lambda, lasso_eps, k_folds, nullptr);
}

arma::mat lasso_target_effect_traced(const arma::mat& model,
                                     const arma::mat& response,
                                     const arma::uvec& target_cols,
                                     const arma::vec& shrink_weights,
                                     int n_lambda, double lasso_eps,
                                     int k_folds, LassoTrace* trace) {
  const arma::uword n = model.n_rows, q = response.n_cols;
  if (response.n_rows != n)
    throw std::invalid_argument(
        "lasso_target_effect: model and response must have the same rows");

  // The steps are numbered as in the description of the adjustment in
  // docs/rotations.md. Per response column k and lambda, the Lasso minimises
  //   1/(2n) ||y_k - Z b||^2 + lambda * sum_{shrunk j} |b_j|
  // over the standardized kept columns Z (free columns unpenalised).

  // 1. Screening: constant columns and repeats of a kept column go
  const arma::uvec kept = lasso_screen_columns(model, shrink_weights);
  if (trace) trace->kept = kept;
  if (kept.is_empty()) return arma::mat(n, q, arma::fill::zeros);
  const arma::uword pk = kept.n_elem;

  // Z = (P - mu) / sd over all rows, sd with n - 1; Yc = responses centred
  const arma::mat P = model.cols(kept);
  const arma::vec wk = shrink_weights.elem(kept);
  const arma::rowvec mu = arma::mean(P, 0);
  arma::rowvec sd = arma::stddev(P, 0, 0);
  sd.transform([](double v) { return (v < min_column_sd) ? 1.0 : v; });
  arma::mat Z = P;
  Z.each_row() -= mu;
  Z.each_row() /= sd;
  arma::mat Yc = response;
  if (n > 0) Yc.each_row() -= arma::mean(response, 0);

  // 2. The lambda path: lambda_max = max over shrunk j and all k of
  // |Z_j^T y_k| / n (free columns take no part), then n_lambda values down
  // to lasso_eps * lambda_max, evenly spaced in the logarithm
  const double nd = static_cast<double>(n);
  double lambda_max = 0.0;
  for (arma::uword j = 0; j < pk; ++j) {
    if (!(wk[j] >= free_weight_limit)) continue;
    for (arma::uword k = 0; k < q; ++k) {
      const double v = std::abs(arma::dot(Z.col(j), Yc.col(k))) / nd;
      if (v > lambda_max) lambda_max = v;  // NaN leaves it unchanged
    }
  }
  if (lambda_max < min_lambda_max) return arma::mat(n, q, arma::fill::zeros);
  LassoPath path;
  path.p_k = pk;
  path.q = q;
  path.lambda = lasso_lambda_path(lambda_max, lasso_eps, n_lambda);

  // 3. Folds by position: row i is in fold i mod K
  const int K = lasso_fold_count(n, k_folds);

  // 4. Cross-validation error, prepared: J = Z^T Z and C = Z^T Yc over all
  // rows (mostly-zero raw columns summed over their non-zeros), ...
  std::vector<arma::uword> sparse, dense;
  for (arma::uword j = 0; j < pk; ++j) {
    const double* col = P.colptr(j);  // j < pk
    arma::uword nnz = 0;
    for (arma::uword i = 0; i < n; ++i) nnz += (col[i] != 0.0);
    (sparse_divisor * nnz <= n ? sparse : dense).push_back(j);
  }
  const arma::uvec sparse_cols(sparse), dense_cols(dense);
  // screening left at least one non-constant column, so n >= 2 here
  const arma::uvec all_rows = arma::regspace<arma::uvec>(0, 1, n - 1);
  const arma::mat J =
      standardized_gram(P, Z, mu, sd, sparse_cols, dense_cols, all_rows);
  const arma::mat C = Z.t() * Yc;

  // ... and per fold the training problem, J and C less the test rows'
  // share, built once and shared by both passes of step 5
  path.folds.resize(static_cast<std::size_t>(K));
  for (int f = 0; f < K; ++f) {
    LassoFold& fold = path.folds[static_cast<std::size_t>(f)];
    const arma::uvec test =
        arma::regspace<arma::uvec>(static_cast<arma::uword>(f),
                                   static_cast<arma::uword>(K), n - 1);
    fold.Zt = Z.rows(test);
    fold.Yt = Yc.rows(test);
    const arma::mat Gtr =
        J - standardized_gram(P, Z, mu, sd, sparse_cols, dense_cols, test);
    const arma::mat Ctr = C - fold.Zt.t() * fold.Yt;
    fold.problem = make_lasso_problem(
        Gtr, Ctr, wk, static_cast<double>(n - test.n_elem));
  }
  path.n_shrunk = path.folds.front().problem.shrunk.n_elem;

  // 5. Two-stage choice: a coarse pass over the whole path, the shortlist
  // up to the smallest lambda within 5 % of its minimum, a fine pass over
  // the shortlist, whose first minimum is the chosen lambda
  const arma::vec cv1 = lasso_cv_errors(path, n_lambda - 1, coarse_tolerance);
  const arma::uword best = lasso_shortlist(cv1);
  const arma::vec cv2 = lasso_cv_errors(path, static_cast<int>(best), fine_tolerance);
  const arma::uword chosen = lasso_first_minimum(cv2, best);
  if (trace) {
    trace->lambda = path.lambda;
    trace->cv1 = cv1;
    trace->cv2 = cv2;
    trace->best = best;
    trace->chosen = chosen;
    trace->fitted = true;
  }

  // 6. Final fit on all rows, warm-started along the path down to the
  // chosen lambda, ...
  const LassoProblem full = make_lasso_problem(J, C, wk, nd);
  arma::mat B(full.shrunk.n_elem, q, arma::fill::zeros);
  arma::mat W;
  for (arma::uword l = 0; l <= chosen; ++l)
    W = lasso_solve(full, pk, B, max_sweeps, path.lambda(l), fine_tolerance);

  // ... mapped back to the raw scale, b_raw = b / sd; screened-out columns
  // keep zero coefficients
  W.each_col() /= sd.t();
  arma::mat B_full(model.n_cols, q, arma::fill::zeros);
  B_full.rows(kept) = W;

  // The target effect: the raw target columns times their coefficients
  return model.cols(target_cols) * B_full.rows(target_cols);
}

}  // namespace lumo
