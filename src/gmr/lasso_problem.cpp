// The Lasso reduced to its shrunk columns, free columns eliminated (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "gmr/constants.hpp"

namespace lumo {

// With f the free and s the shrunk columns, G = Z^T Z and C = Z^T Y, the
// free coefficients minimise the objective exactly for any shrunk ones:
//   G_ff b_f = C_f - G_fs b_s  =>  b_f = free_base - free_map * b_s,
//   free_base = G_ff^-1 C_f,  free_map = G_ff^-1 G_fs,
// where G_ff^-1 is pivoted_cholesky_solve (a free column that depends on
// the others gets coefficient 0).
// Substituted back, what remains is a Lasso in b_s with
//   gram  = G_ss - G_sf * free_map,  cross = C_s - G_sf * free_base.
LassoProblem make_lasso_problem(const arma::mat& G, const arma::mat& C,
                                const arma::vec& w, double n_obs) {
  LassoProblem pb;
  pb.shrunk = arma::find(w >= free_weight_limit);
  pb.free = arma::find(w < free_weight_limit);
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
    // free_base = G_ff^-1 C_f: ordinary least squares
    pb.gram.set_size(0, 0);
    pb.cross.set_size(0, q);
    pb.free_map.set_size(u, 0);
    pb.free_base = pivoted_cholesky_solve(Gff, C.rows(pb.free), pivot_tolerance);
    return pb;
  }

  // [free_map free_base] = G_ff^-1 [G_fs C_f], one factorisation
  const arma::mat A = G.submat(pb.free, pb.shrunk);
  const arma::mat S = pivoted_cholesky_solve(Gff, arma::join_rows(A, C.rows(pb.free)),
                                             pivot_tolerance);
  pb.free_map = S.cols(0, s - 1);
  pb.free_base = S.cols(s, s + q - 1);
  // gram = G_ss - A^T free_map, made exactly symmetric
  pb.gram = G.submat(pb.shrunk, pb.shrunk) - A.t() * pb.free_map;
  pb.gram = (pb.gram + pb.gram.t()) * 0.5;
  // cross = C_s - A^T free_base
  pb.cross = C.rows(pb.shrunk) - A.t() * pb.free_base;

  // A shrunk column that the free columns already explain has no variance
  // left; it drops out of the descent and keeps its start value.
  for (arma::uword m = 0; m < s; ++m) {
    if (pb.gram(m, m) <= explained_tolerance * G(pb.shrunk[m], pb.shrunk[m])) {
      pb.gram.row(m).zeros();
      pb.gram.col(m).zeros();
      pb.cross.row(m).zeros();
    }
  }
  return pb;
}

}  // namespace lumo
