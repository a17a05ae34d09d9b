#include <lumo/lumo.hpp>

#include <cmath>
#include <vector>

namespace lumo {

arma::mat pivoted_cholesky_solve(const arma::mat& A, const arma::mat& B,
                                 double tol) {
  const arma::uword na = A.n_rows;
  arma::mat X(na, B.n_cols, arma::fill::zeros);
  if (na == 0) return X;
  if (A.n_cols != na || B.n_rows != na)
    throw std::invalid_argument(
        "pivoted_cholesky_solve: A must be square with as many rows as B");

  arma::vec d = A.diag();
  const double dmax = d.max();
  arma::mat L(na, na, arma::fill::zeros);
  std::vector<char> open(na, 1);
  std::vector<arma::uword> piv;
  piv.reserve(na);

  // All indices below are < na, the side of A, L and d (checked above).
  for (;;) {
    bool found = false;
    arma::uword best = 0;
    double bestd = 0.0;
    for (arma::uword j = 0; j < na; ++j) {
      if (!open[j] || !(d[j] > 0.0)) continue;
      if (!found || d[j] > bestd) {
        found = true;
        best = j;
        bestd = d[j];
      }
    }
    if (!found || bestd <= tol * dmax) break;
    open[best] = 0;
    const arma::uword k = piv.size();
    piv.push_back(best);
    const double sk = std::sqrt(bestd);
    for (arma::uword j = 0; j < na; ++j) {
      if (!open[j] && j != best) continue;
      if (j == best) {
        L.at(j, k) = sk;
        continue;
      }
      double v = A.at(j, best);
      for (arma::uword h = 0; h < k; ++h) v -= L.at(j, h) * L.at(best, h);
      L.at(j, k) = v / sk;
    }
    bool any_open = false;
    for (arma::uword j = 0; j < na; ++j) {
      if (!open[j]) continue;
      d[j] -= L.at(j, k) * L.at(j, k);
      any_open = true;
    }
    if (!any_open) break;
  }

  const arma::uword r = piv.size();
  if (r == 0) return X;
  arma::mat R(r, r);
  for (arma::uword a = 0; a < r; ++a)
    for (arma::uword c = 0; c < r; ++c) R.at(a, c) = L.at(piv[a], c);

  arma::vec y(r), x(r);
  for (arma::uword c = 0; c < B.n_cols; ++c) {
    for (arma::uword a = 0; a < r; ++a) {
      double v = B.at(piv[a], c);
      for (arma::uword h = 0; h < a; ++h) v -= R.at(a, h) * y[h];
      y[a] = v / R.at(a, a);
    }
    for (arma::uword a = r; a-- > 0;) {
      double v = y[a];
      for (arma::uword h = a + 1; h < r; ++h) v -= R.at(h, a) * x[h];
      x[a] = v / R.at(a, a);
    }
    for (arma::uword a = 0; a < r; ++a) X.at(piv[a], c) = x[a];
  }
  return X;
}

LassoProblem make_lasso_problem(const arma::mat& G, const arma::mat& C,
                                const arma::vec& w, double n_obs) {
  LassoProblem pb;
  pb.shrunk = arma::find(w >= 1e-12);
  pb.free = arma::find(w < 1e-12);
  pb.shrunk_weights = w.elem(pb.shrunk);
  pb.n_obs = n_obs;
  const arma::uword s = pb.shrunk.n_elem, u = pb.free.n_elem, q = C.n_cols;

  if (u == 0) {
    pb.gram = G.submat(pb.shrunk, pb.shrunk);
    pb.cross = C.rows(pb.shrunk);
    pb.free_map.set_size(0, s);
    pb.free_base.set_size(0, q);
    return pb;
  }
  const arma::mat Gff = G.submat(pb.free, pb.free);
  if (s == 0) {
    pb.gram.set_size(0, 0);
    pb.cross.set_size(0, q);
    pb.free_map.set_size(u, 0);
    pb.free_base = pivoted_cholesky_solve(Gff, C.rows(pb.free), 1e-10);
    return pb;
  }

  // Free coefficients solved exactly as a function of the shrunk ones;
  // what remains is a Lasso in the shrunk columns alone.
  const arma::mat A = G.submat(pb.free, pb.shrunk);
  const arma::mat S =
      pivoted_cholesky_solve(Gff, arma::join_rows(A, C.rows(pb.free)), 1e-10);
  pb.free_map = S.cols(0, s - 1);
  pb.free_base = S.cols(s, s + q - 1);
  pb.gram = G.submat(pb.shrunk, pb.shrunk) - A.t() * pb.free_map;
  pb.gram = (pb.gram + pb.gram.t()) * 0.5;
  pb.cross = C.rows(pb.shrunk) - A.t() * pb.free_base;

  // A shrunk column that the free columns already explain has no variance
  // left; it drops out of the descent and keeps its start value.
  for (arma::uword m = 0; m < s; ++m) {
    if (pb.gram(m, m) <= 1e-10 * G(pb.shrunk[m], pb.shrunk[m])) {
      pb.gram.row(m).zeros();
      pb.gram.col(m).zeros();
      pb.cross.row(m).zeros();
    }
  }
  return pb;
}

}  // namespace lumo
